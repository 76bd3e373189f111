// The identity card's checks: ISO 7064 MOD 11-2 over the ID number, the number's birth date and
// sex against the card's, the validity period against a day.
#include "tools/identity_checks.h"

#include <array>
#include <ctime>
#include <mutex>
#include <tuple>

namespace checks {

namespace {

constexpr std::string_view kMale = "\xE7\x94\xB7";                  // 男
constexpr std::string_view kFemale = "\xE5\xA5\xB3";                // 女
constexpr std::string_view kLongTerm = "\xE9\x95\xBF\xE6\x9C\x9F";  // 长期

// Offsets are zero-based: index 6 with length 8 covers the number's digits 7 to 14, and index 16
// is its 17th digit.
constexpr std::size_t kIdNumberLength = 18;
constexpr std::size_t kBirthDateStart = 6;
constexpr std::size_t kBirthDateLength = 8;
constexpr std::size_t kSexDigit = 16;

// The weights of the 17 digits, 2 to the power of their distance from the check character,
// modulo 11.
constexpr std::array<int, kIdNumberLength - 1> kWeights = {7, 9, 10, 5,  8, 4, 2, 1, 6,
                                                           3, 7, 9,  10, 5, 8, 4, 2};

// Compares ASCII values directly, so a byte of a multi-byte UTF-8 character is refused whether
// char is signed or not.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The result is a view into the caller's text, so it may be used only while that text lives.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // A text that is empty or all blanks ends here; substr would throw if given npos as its start.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A text as the card holds it, in quotes, which show an empty one too.
std::string quoted(std::string_view text) {
    return "\"" + std::string(trimmed(text)) + "\"";
}

bool isLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, since at() throws for any other; parseDate tests the month before it
// calls this.
int daysInMonth(int year, int month) {
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays.at(month - 1);
}

// Expects digits only, which the caller has checked; the longest piece passed is a four-digit
// year, so the value cannot overflow.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// The number's shape without its check character's value: 17 digits, then a digit or 'X'.
bool wellFormed(std::string_view idNumber) {
    if (idNumber.size() != kIdNumberLength) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < kIdNumberLength; ++i) {
        if (!isDigit(idNumber[i])) {
            return false;
        }
    }
    return isDigit(idNumber.back()) || idNumber.back() == 'X';
}

// Call only with a number that passed wellFormed, since the index is not checked here. The view
// returned points to a constant and so outlives the argument.
std::string_view sexOf(std::string_view idNumber) {
    return (idNumber[kSexDigit] - '0') % 2 == 1 ? kMale : kFemale;
}

}  // namespace

bool operator<(const Date& left, const Date& right) {
    return std::tie(left.year, left.month, left.day) < std::tie(right.year, right.month, right.day);
}

std::optional<Date> parseDate(std::string_view text) {
    if (text.size() != 8) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    const Date date{number(text.substr(0, 4)), number(text.substr(4, 2)),
                    number(text.substr(6, 2))};
    // The order matters: the month's range is settled before daysInMonth uses it. "20230229" fails
    // at the last test, 29 being more than the 28 days of that February.
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month)) {
        return std::nullopt;
    }
    return date;
}

Date today() {
    // std::localtime answers in one buffer the C library shares; the service's workers take
    // turns at it.
    static std::mutex shared;
    const std::time_t now = std::time(nullptr);
    const std::lock_guard<std::mutex> lock(shared);
    const std::tm* local = std::localtime(&now);
    // The date is built from the shared buffer before the lock is released. tm_year counts from
    // 1900 and tm_mon from 0, hence the additions.
    return {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

// Needs at least 17 characters, the first 17 of them digits. The loop runs over the weights, so
// anything after the 17th is ignored. The weights add up to 100, so the sum is at most 900.
char checkCharacter(std::string_view seventeenDigits) {
    int sum = 0;
    for (std::size_t i = 0; i < kWeights.size(); ++i) {
        sum += (seventeenDigits[i] - '0') * kWeights[i];
    }
    // The outer modulo brings 12 and 11 back to 1 and 0. A 1 followed by sixteen zeros sums to 7
    // and gives '5'; a remainder of 2 gives 10, written 'X'.
    const int check = (12 - sum % 11) % 11;
    return check == 10 ? 'X' : static_cast<char>('0' + check);
}

IdNumberCheck checkIdNumber(std::string_view idNumber) {
    const std::string_view number = trimmed(idNumber);
    if (!wellFormed(number)) {
        return IdNumberCheck::kMalformed;
    }
    // The whole 18-character number can be passed, as only its first 17 digits are summed.
    return checkCharacter(number) == number.back() ? IdNumberCheck::kOk
                                                   : IdNumberCheck::kWrongCheckCharacter;
}

MatchCheck checkBirthDate(std::string_view idNumber, std::string_view birthDate) {
    const std::string_view number = trimmed(idNumber);
    if (!wellFormed(number)) {
        return MatchCheck::kUnchecked;
    }
    const std::string_view card = trimmed(birthDate);
    // Equality is tested before the calendar, so kNotADate means that card and number agree on an
    // impossible day, such as "20230230" in both. An empty birth date counts as differing.
    if (card != number.substr(kBirthDateStart, kBirthDateLength)) {
        return MatchCheck::kDiffers;
    }
    return parseDate(card) ? MatchCheck::kOk : MatchCheck::kNotADate;
}

MatchCheck checkSex(std::string_view idNumber, std::string_view sex) {
    const std::string_view number = trimmed(idNumber);
    if (!wellFormed(number)) {
        return MatchCheck::kUnchecked;
    }
    // The comparison is byte for byte, so an empty sex or any other wording gives kDiffers.
    return trimmed(sex) == sexOf(number) ? MatchCheck::kOk : MatchCheck::kDiffers;
}

ValidityCheck checkValidity(std::string_view validFrom, std::string_view validTo, Date day) {
    const std::optional<Date> from = parseDate(trimmed(validFrom));
    const bool longTerm = trimmed(validTo) == kLongTerm;
    const std::optional<Date> to = longTerm ? std::nullopt : parseDate(trimmed(validTo));
    // An empty `to` is accepted only for a long-term card; otherwise it means that the end date
    // could not be parsed.
    if (!from || (!longTerm && !to)) {
        return ValidityCheck::kNotADate;
    }
    if (day < *from) {
        return ValidityCheck::kNotYetValid;
    }
    // With an end of 20300101 that day still passes and 20300102 is expired. A long-term card has
    // no `to` and never expires.
    return to && *to < day ? ValidityCheck::kExpired : ValidityCheck::kOk;
}

CardChecks checkCard(const CardTexts& card, Date day) {
    // The values fill CardChecks by position; birthDate and sex share a type, so swapping them
    // would still compile.
    return {checkIdNumber(card.idNumber), checkBirthDate(card.idNumber, card.birthDate),
            checkSex(card.idNumber, card.sex), checkValidity(card.validFrom, card.validTo, day)};
}

std::string valueOf(IdNumberCheck check) {
    switch (check) {
        case IdNumberCheck::kMalformed:
            return "malformed";
        case IdNumberCheck::kWrongCheckCharacter:
            return "wrong_check_character";
        case IdNumberCheck::kOk:
            break;
    }
    // A new enumerator without its own case would also come out as "ok"; the same holds for the
    // other two overloads.
    return "ok";
}

std::string valueOf(MatchCheck check) {
    switch (check) {
        case MatchCheck::kDiffers:
            return "differs";
        case MatchCheck::kNotADate:
            return "not_a_date";
        case MatchCheck::kUnchecked:
            return "";
        case MatchCheck::kOk:
            break;
    }
    return "ok";
}

std::string valueOf(ValidityCheck check) {
    switch (check) {
        case ValidityCheck::kExpired:
            return "expired";
        case ValidityCheck::kNotYetValid:
            return "not_yet_valid";
        case ValidityCheck::kNotADate:
            return "not_a_date";
        case ValidityCheck::kOk:
            break;
    }
    return "ok";
}

// `found` must come from checkCard on the same card: the birth date and sex messages index into
// the number, relying on kDiffers being given only for a well-formed one. Unchecked matches add
// nothing, as the malformed number is already told.
std::string failedChecksText(const CardChecks& found, const CardTexts& card) {
    std::string text;
    const auto add = [&text](const std::string& failure) {
        text += (text.empty() ? "" : "; ") + failure;
    };
    const std::string number(trimmed(card.idNumber));
    if (found.idNumber == IdNumberCheck::kMalformed) {
        add("the ID number is not 17 digits and a check character");
    } else if (found.idNumber == IdNumberCheck::kWrongCheckCharacter) {
        add("the ID number's check character does not match its other digits");
    }
    if (found.birthDate == MatchCheck::kDiffers) {
        add("the birth date differs from the ID number's " +
            number.substr(kBirthDateStart, kBirthDateLength));
    } else if (found.birthDate == MatchCheck::kNotADate) {
        add("the birth date " + quoted(card.birthDate) + " is no day of the calendar");
    }
    if (found.sex == MatchCheck::kDiffers) {
        add("the sex differs from the ID number's " + std::string(sexOf(number)));
    }
    // Used only where the start parsed as a date; for a card not valid yet, the end may be the
    // long-term text. The unparsable case quotes each text instead, so that an empty one shows.
    const std::string period =
        std::string(trimmed(card.validFrom)) + " - " + std::string(trimmed(card.validTo));
    switch (found.validity) {
        case ValidityCheck::kExpired:
            add("the card has expired: valid " + period);
            break;
        case ValidityCheck::kNotYetValid:
            add("the card is not valid yet: valid " + period);
            break;
        case ValidityCheck::kNotADate:
            add("the validity " + quoted(card.validFrom) + " - " + quoted(card.validTo) +
                " is no period of days");
            break;
        case ValidityCheck::kOk:
            break;
    }
    return text;
}

}  // namespace checks
