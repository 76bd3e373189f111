// The identity card's checks as tables: the ID number's check character, its birth date and sex
// against the card's, the validity against a day, and the line that names what failed.
#include "tools/identity_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using checks::Date;
using checks::IdNumberCheck;
using checks::MatchCheck;
using checks::ValidityCheck;

// The texts are spelled out as UTF-8 bytes, so the comparisons do not depend on the encoding the
// compiler assumes for the source. The card gives the sex as a word: the Sex table expects the
// code "1" to count as a difference.
const std::string kMale = "\xE7\x94\xB7";                  // 男
const std::string kFemale = "\xE5\xA5\xB3";                // 女
// As the end of the validity this is not a date and still passes, leaving only the start to
// compare with the day. As the start it is refused as no date.
const std::string kLongTerm = "\xE9\x95\xBF\xE6\x9C\x9F";  // 长期

struct IdNumberCase {
    // Becomes the last part of the test's name through the lambda under the table. GoogleTest
    // accepts only letters, digits and underscores there and stops the program on a name used
    // twice in one table.
    const char* name;
    std::string idNumber;
    IdNumberCheck expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would show the row as raw bytes instead of its name.
void PrintTo(const IdNumberCase& row, std::ostream* out) {
    *out << row.name;
}

class IdNumber : public ::testing::TestWithParam<IdNumberCase> {};

// The shape is judged apart from the arithmetic: once blanks around it are dropped, 17 digits and
// then a digit or a capital X are needed, and anything else is kMalformed. Only a number of the
// right shape can have a wrong check character.
TEST_P(IdNumber, IsCheckedByItsCheckCharacter) {
    // Worked for the sample: the first 17 digits times their weights add up to 190, which leaves 3
    // when divided by 11, and 3 calls for the check character 9. With the 17th digit misread as 4,
    // its weight of 2 makes the sum 192, the remainder 5 and the character due 7, so the 9 no
    // longer fits.
    EXPECT_EQ(checks::checkIdNumber(GetParam().idNumber), GetParam().expected)
        << GetParam().idNumber;
}

// Numbers whose check character, computed apart from the program, is each of the eleven.
INSTANTIATE_TEST_SUITE_P(
    Table, IdNumber,
    ::testing::Values(
        IdNumberCase{"SampleCard", "110105199003071239", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter0", "110105199003071060", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter1", "110105199003071001", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter2", "110105199003071052", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter3", "110105199003071183", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter4", "110105199003071044", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter5", "110105199003071095", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter6", "110105199003071036", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter7", "110105199003071087", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter8", "110105199003071028", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacter9", "110105199003071079", IdNumberCheck::kOk},
        IdNumberCase{"CheckCharacterX", "11010519900307101X", IdNumberCheck::kOk},
        IdNumberCase{"WatchCardWithX", "31011519851120024X", IdNumberCheck::kOk},
        IdNumberCase{"AnotherRegion", "440304198501010021", IdNumberCheck::kOk},
        // Blanks around it, as a simple read keeps them.
        IdNumberCase{"BlanksAround", " 110105199003071239\t\r\n", IdNumberCheck::kOk},
        IdNumberCase{"DigitWhereXIsDue", "110105199003071010", IdNumberCheck::kWrongCheckCharacter},
        IdNumberCase{"XWhereADigitIsDue", "11010519900307123X",
                     IdNumberCheck::kWrongCheckCharacter},
        IdNumberCase{"OneDigitMisread", "110105199003071249", IdNumberCheck::kWrongCheckCharacter},
        IdNumberCase{"NeighboursSwapped", "110105199000371239",
                     IdNumberCheck::kWrongCheckCharacter},
        IdNumberCase{"FirstDigitMisread", "210105199003071239",
                     IdNumberCheck::kWrongCheckCharacter},
        IdNumberCase{"SmallX", "11010519900307101x", IdNumberCheck::kMalformed},
        IdNumberCase{"SeventeenCharacters", "11010519900307123", IdNumberCheck::kMalformed},
        IdNumberCase{"NineteenCharacters", "1101051990030712390", IdNumberCheck::kMalformed},
        IdNumberCase{"OldFifteenDigits", "110105900307123", IdNumberCheck::kMalformed},
        IdNumberCase{"LetterAmongDigits", "1101051990030712A9", IdNumberCheck::kMalformed},
        IdNumberCase{"XAmongDigits", "X10105199003071239", IdNumberCheck::kMalformed},
        IdNumberCase{"Empty", "", IdNumberCheck::kMalformed},
        IdNumberCase{"BlanksOnly", "  ", IdNumberCheck::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

// Every single digit misread changes the check character: no weight is lost.
TEST(IdNumberDigits, EveryMisreadDigitIsCaught) {
    const std::string number = "110105199003071239";
    // Positions 0 to 16 are the weighted digits. The check character at index 17 stays as it is,
    // so what is tested is the number's digits against an unchanged check character.
    for (std::size_t position = 0; position < 17; ++position) {
        for (char digit = '0'; digit <= '9'; ++digit) {
            std::string misread = number;
            misread[position] = digit;
            // The digit already there gives the sample number back, which passes. Leaving it out
            // makes 9 misreadings for each of 17 positions, 153 in all.
            if (digit != number[position]) {
                // This holds because 11 is prime and no weight is a multiple of it: a digit that
                // is off by 1 to 9 cannot shift the sum by a multiple of 11. The date is not
                // looked at here: a 9 at position 10 makes the month 93, and the answer is still
                // the wrong check character, not a malformed number.
                EXPECT_EQ(checks::checkIdNumber(misread), IdNumberCheck::kWrongCheckCharacter)
                    << misread;
            }
        }
    }
}

// Serves two tables: cardText is the card's birth date for BirthDate and its sex for Sex. Both
// expect kUnchecked when the number is malformed, since there is then nothing to compare with.
struct MatchCase {
    const char* name;
    std::string idNumber;
    std::string cardText;
    MatchCheck expected;
};

void PrintTo(const MatchCase& row, std::ostream* out) {
    *out << row.name;
}

class BirthDate : public ::testing::TestWithParam<MatchCase> {};

// The number's characters 7 to 14 are the birth date, 19900307 in the sample.
TEST_P(BirthDate, IsTheIdNumbersAndADay) {
    // A difference outranks a date that is none: "1990.03.07" and an empty text are expected as
    // kDiffers, not as kNotADate. Swapping the two steps in the check would break those rows.
    EXPECT_EQ(checks::checkBirthDate(GetParam().idNumber, GetParam().cardText),
              GetParam().expected);
}

// In the rows that expect kNotADate the number and the card carry the same eight digits, so only
// the calendar can cause the result. 1900 divides by 100 but not by 400 and has no 29 February;
// 2000 divides by 400 and has one.
INSTANTIATE_TEST_SUITE_P(
    Table, BirthDate,
    ::testing::Values(
        MatchCase{"SampleCard", "110105199003071239", "19900307", MatchCheck::kOk},
        MatchCase{"BlanksAround", "110105199003071239 ", " 19900307\t", MatchCheck::kOk},
        // A wrong check character still leaves the date to compare.
        MatchCase{"WrongCheckCharacterStillCompared", "11010519900307123X", "19900307",
                  MatchCheck::kOk},
        MatchCase{"OneDayApart", "110105199003071239", "19900308", MatchCheck::kDiffers},
        MatchCase{"Empty", "110105199003071239", "", MatchCheck::kDiffers},
        MatchCase{"WrittenWithDots", "110105199003071239", "1990.03.07", MatchCheck::kDiffers},
        MatchCase{"LeapDay", "110105199202291234", "19920229", MatchCheck::kOk},
        MatchCase{"LeapDayOfA400Year", "110105200002294567", "20000229", MatchCheck::kOk},
        MatchCase{"LeapDayOfACommonYear", "11010519930229124X", "19930229", MatchCheck::kNotADate},
        MatchCase{"LeapDayOfA100Year", "110105190002294579", "19000229", MatchCheck::kNotADate},
        MatchCase{"Month13", "110105199013071230", "19901307", MatchCheck::kNotADate},
        MatchCase{"Month0", "110105199000071230", "19900007", MatchCheck::kNotADate},
        MatchCase{"Day0", "110105199003001230", "19900300", MatchCheck::kNotADate},
        MatchCase{"April31", "110105199004311230", "19900431", MatchCheck::kNotADate},
        MatchCase{"December31", "110105199012311230", "19901231", MatchCheck::kOk},
        MatchCase{"Year0", "110105000003071230", "00000307", MatchCheck::kNotADate},
        MatchCase{"MalformedNumber", "11010519900307123", "19900307", MatchCheck::kUnchecked}),
    [](const auto& info) { return std::string(info.param.name); });

struct MonthCase {
    const char* name;
    int year;
    int month;
    int lastDay;
};

void PrintTo(const MonthCase& row, std::ostream* out) {
    *out << row.name;
}

class MonthLength : public ::testing::TestWithParam<MonthCase> {};

// The month's last day is a day, the one after it none.
TEST_P(MonthLength, EndsOnItsLastDay) {
    // Eight digits and the terminator need 9 bytes. 40 would hold even three ints at their widest,
    // 33 characters and the terminator, so neither snprintf can cut its text short.
    char last[40];
    char after[40];
    // The zero padding matters, as dates are eight digits without separators: year 1, month 1, day
    // 31 has to become "00010131".
    std::snprintf(last, sizeof last, "%04d%02d%02d", GetParam().year, GetParam().month,
                  GetParam().lastDay);
    // The day after stays in the same month, "20230229" for February 2023, and has at most the day
    // 32, so the text keeps its eight digits and can fail only for its day.
    std::snprintf(after, sizeof after, "%04d%02d%02d", GetParam().year, GetParam().month,
                  GetParam().lastDay + 1);
    const std::optional<Date> parsed = checks::parseDate(last);
    // Ends the test here when there is no value, because the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << last;
    EXPECT_EQ(parsed->year, GetParam().year);
    EXPECT_EQ(parsed->month, GetParam().month);
    EXPECT_EQ(parsed->day, GetParam().lastDay);
    // A day past the end must be refused, not carried over: "20230229" may not be read as 1 March.
    EXPECT_FALSE(checks::parseDate(after).has_value()) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonthLength,
    ::testing::Values(MonthCase{"January", 2023, 1, 31}, MonthCase{"February", 2023, 2, 28},
                      MonthCase{"FebruaryOfALeapYear", 2024, 2, 29},
                      MonthCase{"FebruaryOf2000", 2000, 2, 29},
                      MonthCase{"FebruaryOf1900", 1900, 2, 28}, MonthCase{"March", 2023, 3, 31},
                      MonthCase{"April", 2023, 4, 30}, MonthCase{"May", 2023, 5, 31},
                      MonthCase{"June", 2023, 6, 30}, MonthCase{"July", 2023, 7, 31},
                      MonthCase{"August", 2023, 8, 31}, MonthCase{"September", 2023, 9, 30},
                      MonthCase{"October", 2023, 10, 31}, MonthCase{"November", 2023, 11, 30},
                      MonthCase{"December", 2023, 12, 31},
                      // The first year there is, the one before it none.
                      MonthCase{"Year1", 1, 1, 31}),
    [](const auto& info) { return std::string(info.param.name); });

class Sex : public ::testing::TestWithParam<MatchCase> {};

// Odd is male and even is female: the sample's 17th digit is 3, and that of 31011519851120024X is
// 4.
TEST_P(Sex, IsTheIdNumbersSeventeenthDigit) {
    EXPECT_EQ(checks::checkSex(GetParam().idNumber, GetParam().cardText), GetParam().expected);
}

// In ZeroIsFemale the 17th digit is 0 and the check character 1, so a check that read the last
// character by mistake would answer male and fail the row.
INSTANTIATE_TEST_SUITE_P(
    Table, Sex,
    ::testing::Values(
        MatchCase{"OddIsMale", "110105199003071239", kMale, MatchCheck::kOk},
        MatchCase{"EvenIsFemale", "31011519851120024X", kFemale, MatchCheck::kOk},
        MatchCase{"ZeroIsFemale", "110105199003071001", kFemale, MatchCheck::kOk},
        MatchCase{"NineIsMale", "110105199003071095", kMale, MatchCheck::kOk},
        MatchCase{"BlanksAround", "110105199003071239", " " + kMale + " ", MatchCheck::kOk},
        MatchCase{"OddButFemale", "110105199003071239", kFemale, MatchCheck::kDiffers},
        MatchCase{"EvenButMale", "31011519851120024X", kMale, MatchCheck::kDiffers},
        MatchCase{"ACodeInsteadOfTheText", "110105199003071239", "1", MatchCheck::kDiffers},
        MatchCase{"Empty", "110105199003071239", "", MatchCheck::kDiffers},
        MatchCase{"MalformedNumber", "1101051990030712", kMale, MatchCheck::kUnchecked}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike TextCase, the rows own their strings, so a text put together on the spot, such as
// kLongTerm with blanks behind it, is fine here.
struct ValidityCase {
    const char* name;
    std::string validFrom;
    std::string validTo;
    ValidityCheck expected;
};

void PrintTo(const ValidityCase& row, std::ostream* out) {
    *out << row.name;
}

class Validity : public ::testing::TestWithParam<ValidityCase> {};

// A leap day as today, the day whose neighbours are easiest to get wrong.
constexpr Date kToday{2024, 2, 29};

TEST_P(Validity, HoldsOnTheDay) {
    // Both ends count as valid days. The start is judged before the end: with 20350101 to 20150101
    // the card has not begun and is also over on 20240229, and kNotYetValid is expected.
    EXPECT_EQ(checks::checkValidity(GetParam().validFrom, GetParam().validTo, kToday),
              GetParam().expected);
}

// Some rows have a month or day that points the other way from the year, to catch a comparison
// that does not go year first. 20231231 is over on 20240229 although 12 is more than 2, and
// 20250101 is not although 1 is less than 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Validity,
    ::testing::Values(
        ValidityCase{"WithinTheYears", "20150101", "20350101", ValidityCheck::kOk},
        ValidityCase{"EndsToday", "20040229", "20240229", ValidityCheck::kOk},
        ValidityCase{"StartsToday", "20240229", "20440229", ValidityCheck::kOk},
        ValidityCase{"EndedYesterday", "20040228", "20240228", ValidityCheck::kExpired},
        ValidityCase{"EndsTomorrow", "20040301", "20240301", ValidityCheck::kOk},
        ValidityCase{"EndedLastYearLaterInIt", "20031231", "20231231", ValidityCheck::kExpired},
        ValidityCase{"EndsNextYearEarlierInIt", "20050101", "20250101", ValidityCheck::kOk},
        ValidityCase{"EndedThisMonthEarlier", "20040201", "20240201", ValidityCheck::kExpired},
        ValidityCase{"StartsTomorrow", "20240301", "20440301", ValidityCheck::kNotYetValid},
        ValidityCase{"StartsNextYearEarlierInIt", "20250101", "20450101",
                     ValidityCheck::kNotYetValid},
        ValidityCase{"StartedLastYearLaterInIt", "20231231", "20431231", ValidityCheck::kOk},
        ValidityCase{"LongTerm", "20100601", kLongTerm, ValidityCheck::kOk},
        ValidityCase{"LongTermWithBlanks", " 20100601 ", kLongTerm + "  ", ValidityCheck::kOk},
        ValidityCase{"LongTermNotYetBegun", "20240301", kLongTerm, ValidityCheck::kNotYetValid},
        ValidityCase{"EndsOnALeapDayThatIsNone", "20130228", "20230229", ValidityCheck::kNotADate},
        ValidityCase{"EndWrittenWithDots", "20150101", "2035.01.01", ValidityCheck::kNotADate},
        ValidityCase{"NoEnd", "20150101", "", ValidityCheck::kNotADate},
        ValidityCase{"NoStart", "", "20350101", ValidityCheck::kNotADate},
        ValidityCase{"LongTermAsTheStart", kLongTerm, "20350101", ValidityCheck::kNotADate},
        ValidityCase{"EndsBeforeItStarts", "20350101", "20150101", ValidityCheck::kNotYetValid}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    // Holds views, not copies, so a row may use only literals and strings of namespace scope. A
    // temporary such as kMale + " " would be gone before the test body reads it.
    checks::CardTexts card;
    // Empty when every check passes; otherwise the failures in one line, joined by "; ".
    std::string expected;
};

void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.name;
}

class FailedChecks : public ::testing::TestWithParam<TextCase> {};

// Runs the whole path: checkCard judges the card on kToday, then failedChecksText turns the
// results into words. It needs the card as well, because the messages quote its texts and what the
// ID number says.
TEST_P(FailedChecks, AreNamedInOneLine) {
    const checks::CardTexts& card = GetParam().card;
    EXPECT_EQ(checks::failedChecksText(checks::checkCard(card, kToday), card), GetParam().expected);
}

// Card texts are string_views: these live as long as the table.
const std::string kSampleNumber = "110105199003071239";

// The braces give sex, birth date, ID number, start and end. All are plain texts, so two swapped
// ones would still compile. The messages come in another order: number, birth date, sex, validity.
// A malformed number is named alone even where the birth date and sex would differ, as both are
// then unchecked. Blanks around a text are left out of the quotes, as " 2035.01.01" shows.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedChecks,
    ::testing::Values(
        TextCase{"AllPass", {kMale, "19900307", kSampleNumber, "20150101", "20350101"}, ""},
        TextCase{"WrongCheckCharacter",
                 {kMale, "19900307", "11010519900307123X", "20150101", "20350101"},
                 "the ID number's check character does not match its other digits"},
        TextCase{"MalformedNumberChecksNoDateNorSex",
                 {kFemale, "19900308", "1101051990030712", "20150101", "20350101"},
                 "the ID number is not 17 digits and a check character"},
        TextCase{"BirthDateDiffers",
                 {kMale, "19900308", kSampleNumber, "20150101", "20350101"},
                 "the birth date differs from the ID number's 19900307"},
        TextCase{"BirthDateNoDay",
                 {kFemale, "19930229", "11010519930229124X", "20150101", "20350101"},
                 "the birth date \"19930229\" is no day of the calendar"},
        // 男
        TextCase{"SexDiffers",
                 {kFemale, "19900307", kSampleNumber, "20150101", "20350101"},
                 "the sex differs from the ID number's \xE7\x94\xB7"},
        TextCase{"Expired",
                 {kMale, "19900307", kSampleNumber, "20040228", "20240228"},
                 "the card has expired: valid 20040228 - 20240228"},
        TextCase{"NotYetValid",
                 {kMale, "19900307", kSampleNumber, "20240301", "20440301"},
                 "the card is not valid yet: valid 20240301 - 20440301"},
        TextCase{"ValidityNoDays",
                 {kMale, "19900307", kSampleNumber, "20150101", " 2035.01.01"},
                 "the validity \"20150101\" - \"2035.01.01\" is no period of days"},
        TextCase{"SeveralInTheCardsOrder",
                 {kFemale, "19900308", "11010519900307123X", "20040228", "20240228"},
                 "the ID number's check character does not match its other digits; the birth "
                 "date differs from the ID number's 19900307; the sex differs from the ID "
                 "number's \xE7\x94\xB7; the card has expired: valid 20040228 - 20240228"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
