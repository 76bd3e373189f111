// The checks a clerk would otherwise make by eye on an identity card's texts: the ID number's
// check character, its birth date and sex against the card's, the card's validity against a day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace checks {

// A day of the calendar.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
};

bool operator<(const Date& left, const Date& right);

// "YYYYMMDD" naming a day that exists (29 February in leap years only); nothing otherwise.
std::optional<Date> parseDate(std::string_view text);

// The day on this computer's clock, in its time zone.
Date today();

// The character ISO 7064 MOD 11-2 gives 17 digits: '0' to '9' or 'X'.
char checkCharacter(std::string_view seventeenDigits);

// What each check found; the texts are the JSON values, null where a check could not be made.
enum class IdNumberCheck { kOk, kMalformed, kWrongCheckCharacter };
enum class MatchCheck { kOk, kDiffers, kNotADate, kUnchecked };
enum class ValidityCheck { kOk, kExpired, kNotYetValid, kNotADate };

struct CardChecks {
    IdNumberCheck idNumber = IdNumberCheck::kOk;
    MatchCheck birthDate = MatchCheck::kOk;
    MatchCheck sex = MatchCheck::kOk;
    ValidityCheck validity = ValidityCheck::kOk;
};

// The card's texts in UTF-8, as the record holds them; blanks around them are ignored, as the
// module's full read trims them.
struct CardTexts {
    std::string_view sex;
    std::string_view birthDate;
    std::string_view idNumber;
    std::string_view validFrom;
    std::string_view validTo;
};

// 17 digits and a check character ('0' to '9' or a capital 'X') that matches them.
IdNumberCheck checkIdNumber(std::string_view idNumber);
// The number's digits 7 to 14 against the card's birth date, which must be a day that exists;
// unchecked when the number is malformed.
MatchCheck checkBirthDate(std::string_view idNumber, std::string_view birthDate);
// The number's 17th digit, odd for 男 and even for 女, against the card's sex; unchecked when the
// number is malformed.
MatchCheck checkSex(std::string_view idNumber, std::string_view sex);
// Valid from `validFrom` to `validTo` inclusive, both "YYYYMMDD", or from `validFrom` on when
// `validTo` is 长期 (long-term).
ValidityCheck checkValidity(std::string_view validFrom, std::string_view validTo, Date day);

CardChecks checkCard(const CardTexts& card, Date day);

// The JSON values: "ok", "malformed", "wrong_check_character", "differs", "not_a_date",
// "expired", "not_yet_valid"; empty for an unchecked match, which is null.
std::string valueOf(IdNumberCheck check);
std::string valueOf(MatchCheck check);
std::string valueOf(ValidityCheck check);

// Every failed check as a clerk reads it, joined by "; "; empty when all passed.
std::string failedChecksText(const CardChecks& found, const CardTexts& card);

}  // namespace checks
