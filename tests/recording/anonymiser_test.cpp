// The anonymiser's units on their own: each kind of value made up in its own form, the card's
// texts as one person, the portrait, a call's buffers by its function, the texts swept of what
// was replaced, and a recording's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "gbk/gbk.h"
#include "sdk/sdt_protocol.h"
#include "tools/anonymise/calls.h"
#include "tools/anonymise/numbers.h"
#include "tools/anonymise/portrait.h"
#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/recording.h"
#include "tools/anonymise/replacements.h"
#include "tools/anonymise/texts.h"
#include "tools/exit_codes.h"

namespace {

using anonymiser::Bytes;
using anonymiser::Replacements;
using nlohmann::ordered_json;

// Fixed, so that a failure comes back on every run.
constexpr std::uint64_t kSeed = 7;
// The seeds a made-up value's form is checked with: one out of its form shows among them.
constexpr std::uint64_t kSeeds = 100;

// The first level of GB 2312 runs from B0A1 to D7F9. The trail's limit of F9 belongs to the last
// row, D7, and is applied to all of them, so the pairs with FA to FE in the earlier rows are not
// accepted here.
bool isFirstLevelHanzi(unsigned char lead, unsigned char trail) {
    return lead >= 0xb0 && lead <= 0xd7 && trail >= 0xa1 && trail <= 0xf9;
}

// Each byte's kind, as a pattern: d a digit, U an upper-case letter, l a lower-case letter, H the
// two bytes of a first-level hanzi, "=" a byte of `original` kept, other than a letter or digit;
// with `hex`, x an upper-case hexadecimal digit where `original` has a hexadecimal digit.
std::string kindsOf(const std::string& text, const std::string& original, bool hex = false) {
    // The order of the branches decides the result. A hanzi is looked for first, so its two bytes
    // read as HH even when they equal the original's. A digit or letter equal to the original's
    // still shows its kind, never "=", so callers must check separately that a text changed.
    std::string kinds;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Positions in `text` and `original` are compared one to one, which works because
        // replacements keep the length. The cast is needed, as isxdigit is undefined for a
        // negative char.
        const bool wasHex =
            hex && i < original.size() && std::isxdigit(static_cast<unsigned char>(original[i]));
        if (i + 1 < text.size() && isFirstLevelHanzi(c, static_cast<unsigned char>(text[i + 1]))) {
            kinds += "HH";
            // The trail byte was judged together with its lead; without this step it would be
            // classified a second time on its own.
            ++i;
        } else if (wasHex) {
            // A lower-case a to f gives "?" here, because a made-up hexadecimal digit has to be
            // upper-case.
            kinds += std::isdigit(c) != 0 || (c >= 'A' && c <= 'F') ? 'x' : '?';
        } else if (i < original.size() && text[i] == original[i] && std::isalnum(c) == 0) {
            kinds += '=';
        } else if (std::isdigit(c) != 0) {
            kinds += 'd';
        } else if (std::isupper(c) != 0) {
            kinds += 'U';
        } else if (std::islower(c) != 0) {
            kinds += 'l';
        } else {
            // No expected pattern contains "?", so a byte that lands here makes the comparison
            // fail at its place.
            kinds += '?';
        }
    }
    return kinds;
}

// `hex` chooses the function under test as well as the way the result is read: madeUpHexDigits
// when set, madeUpDigits otherwise.
struct KindRow {
    const char* name;
    std::string original;
    bool hex;
    // What each byte becomes, as kindsOf writes it; "=" a byte kept.
    std::string kinds;
};

// GoogleTest prints a row through this function, so a failure shows the name and not the raw GBK
// bytes. The other row types below do the same.
void PrintTo(const KindRow& row, std::ostream* out) {
    *out << row.name;
}

// Some literals are split in two because a \x escape takes every hexadecimal digit after it, so
// "\x80" directly before "1" would read as one escape. In "05.01-2015 01" the point, hyphen and
// space are the bytes marked "=", giving dd=dd=dddd=dd.
const KindRow kKindRows[] = {
    {"DigitsBecomeDigits", "110105199003071239", false, "dddddddddddddddddd"},
    {"LettersKeepTheirCase", "ZHANGwei", false, "UUUUUlll"},
    {"GbkCharactersBecomeHanzi", "\xC0\xEE\xCB\xC4", false, "HHHH"},  // 李四
    {"PunctuationAndSpacesStay", "05.01-2015 01", false, "dd=dd=dddd=dd"},
    // 0x80 starts no GBK character; a lead byte at the end has lost its second byte.
    {"BytesOfNoWholeCharacterBecomeDigits",
     "\x80"
     "1\xC0",
     false, "ddd"},
    {"HexadecimalDigitsBecomeUpperCaseOnes", "1a2B3c4D", true, "xxxxxxxx"},
    {"OtherLettersOfASerialStayLetters", "GHIJklmn", true, "UUUUllll"},
    // One character, which a first try makes anew as itself once in ten or so.
    {"OneDigit", "5", false, "d"},
    {"OneLetter", "q", false, "l"},
    {"OneHexadecimalDigit", "F", true, "x"},
    {"TheLowestAndHighestDigits", "0909", false, "dddd"},
};

// The plain TESTs further down share this name without using this class. The suite with parameters
// is registered under the prefix Texts/, so the two do not clash.
class MadeUpKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(MadeUpKinds, EachCharacterStaysOfItsKindAndTheTextChanges) {
    const KindRow& row = GetParam();
    // A new Replacements is built at each call, so two equal results come from the seed and the
    // original alone, not from something remembered between calls.
    auto madeUp = [&](std::uint64_t seed) {
        const Replacements replacements(seed);
        return row.hex ? anonymiser::madeUpHexDigits(replacements, row.original)
                       : anonymiser::madeUpDigits(replacements, "kind", row.original);
    };
    // Whether each byte was ever made other than the original's.
    std::vector<bool> changed(row.original.size(), false);
    // Within one seed a made-up digit may happen to equal the original's, so `changed` is gathered
    // over all the seeds, whereas the text as a whole must differ with every single one.
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const std::string made = madeUp(seed);
        ASSERT_EQ(kindsOf(made, row.original, row.hex), row.kinds) << made << ", seed " << seed;
        // This is hardest for a text of one character, where a first choice can easily be the
        // original itself and has to be made again.
        ASSERT_NE(made, row.original) << "seed " << seed;
        ASSERT_EQ(madeUp(seed), made) << "the same original, the same replacement";
        for (std::size_t i = 0; i < made.size(); ++i) {
            changed[i] = changed[i] || made[i] != row.original[i];
        }
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
        // Checked both ways: a byte marked "=" must never have changed, and any other byte must
        // have changed at least once. A letter or digit that is carried over each time would pass
        // the check of kinds but fail here.
        EXPECT_EQ(changed[i], row.kinds[i] != '=') << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MadeUpKinds, ::testing::ValuesIn(kKindRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty text, punctuation and control bytes hold nothing that can be replaced. Code that tried
// again until the text differed would never come to an end on these.
TEST(MadeUpKinds, ATextOfNothingToReplaceStaysAsItIs) {
    const Replacements replacements(kSeed);
    for (const std::string& text :
         {std::string(), std::string("--.. "), std::string("\x01\x02", 2)}) {
        EXPECT_EQ(anonymiser::madeUpDigits(replacements, "kind", text), text);
        EXPECT_EQ(anonymiser::madeUpHexDigits(replacements, text), text);
    }
}

// The same digits under another kind, or with another seed, must give another replacement, so
// equal texts in different fields cannot be matched with each other in the output.
TEST(MadeUpKinds, TheKindAndTheSeedChooseTheReplacement) {
    const std::string id = "110105199003071239";
    const std::string made = anonymiser::madeUpDigits(Replacements(kSeed), "id", id);
    EXPECT_NE(anonymiser::madeUpDigits(Replacements(kSeed), "sam", id), made);
    EXPECT_NE(anonymiser::madeUpDigits(Replacements(kSeed + 1), "id", id), made);
}

// Here only the length of the original decides the form, unlike KindRow, where each character
// keeps its kind.
struct HanziRow {
    const char* name;
    std::string original;
    // First-level hanzi, then a digit when the length is odd.
    std::string kinds;
};

void PrintTo(const HanziRow& row, std::ostream* out) {
    *out << row.name;
}

// Two bytes make one hanzi: four bytes become two of them, and a fifth byte becomes a digit. The
// literal before "8" is split, since "\xB08" would be read as one escape.
const HanziRow kHanziRows[] = {
    {"AName", "\xD5\xC5\xCE\xB0", "HHHH"},  // 张伟
    {"AnOddLengthEndsInADigit",
     "\xD5\xC5\xCE\xB0"
     "8",
     "HHHHd"},
    {"AsciiBecomesHanzi", "abcd", "HHHH"},
    {"EmptyStaysEmpty", "", ""},
};

class MadeUpHanzi : public ::testing::TestWithParam<HanziRow> {};

TEST_P(MadeUpHanzi, AreFirstLevelHanziOfTheSameLength) {
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const std::string made =
            anonymiser::madeUpHanzi(Replacements(seed), "name", GetParam().original);
        // With an empty original kindsOf cannot give "=", so each byte has to earn its H or d by
        // its own value.
        ASSERT_EQ(kindsOf(made, ""), GetParam().kinds) << "seed " << seed;
        // Only an odd length leaves room for the digit, and that digit is never '0'.
        if (made.size() % 2 == 1) {
            ASSERT_NE(made.back(), '0') << "digits 1 to 9";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MadeUpHanzi, ::testing::ValuesIn(kHanziRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A row is checked in one of two ways: with `fromYear` set, as a real date in a span of years;
// with 0, by its form alone through `kinds`.
struct DateRow {
    const char* name;
    std::string original;
    // Eight digits of a real date from this year on, twenty years long; or, when 0, the
    // original's form as kindsOf writes it.
    int fromYear;
    // Read only when `fromYear` is 0, and left empty otherwise.
    std::string kinds;
};

void PrintTo(const DateRow& row, std::ostream* out) {
    *out << row.name;
}

// Any eight digits count as a date, real or not: 19901399 has month 13 and day 99 and still
// becomes a real date from 1950 on. Seven digits, separators or letters make it a text that keeps
// its form instead.
const DateRow kDateRows[] = {
    {"ADateIsARealOne", "20150101", 2005, ""},
    {"ADayPastAnyMonthsEndStill", "19901399", 1950, ""},
    {"SevenDigitsKeepTheirForm", "2015010", 0, "ddddddd"},
    {"SeparatorsStay", "2015-01-01", 0, "dddd=dd=dd"},
    {"LettersStayLetters", "ABCDEFGH", 0, "UUUUUUUU"},
    {"NothingStaysNothing", "", 0, ""},
};

class MadeUpDate : public ::testing::TestWithParam<DateRow> {};

TEST_P(MadeUpDate, HasTheOriginalsForm) {
    const DateRow& row = GetParam();
    // The function needs a first year even when the original is no date. 2005 merely fills the
    // argument there, as the form is all that is checked.
    const int from = row.fromYear != 0 ? row.fromYear : 2005;
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const std::string made =
            anonymiser::madeUpDate(Replacements(seed), "valid", row.original, from);
        if (row.fromYear == 0) {
            ASSERT_EQ(kindsOf(made, row.original), row.kinds) << made;
            continue;
        }
        ASSERT_EQ(made.size(), 8u);
        // Checked before std::stoi, which throws on a text without digits and silently stops at
        // the first other character.
        ASSERT_TRUE(anonymiser::allDigits(made)) << made;
        const int year = std::stoi(made.substr(0, 4));
        const int month = std::stoi(made.substr(4, 2));
        const int day = std::stoi(made.substr(6, 2));
        // The upper end is excluded: from 2005 on, the years 2005 to 2024 are allowed.
        ASSERT_TRUE(year >= from && year < from + 20) << made;
        ASSERT_TRUE(month >= 1 && month <= 12) << made;
        // Every month has a 28th, so a date within this limit is real in any month and any year.
        ASSERT_TRUE(day >= 1 && day <= 28) << made;
        ASSERT_NE(made, row.original);
    }
}

INSTANTIATE_TEST_SUITE_P(Dates, MadeUpDate, ::testing::ValuesIn(kDateRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty text must count as no number, since a year read from it would throw. The last case is
// made of bytes above 0x7F, which must not pass for digits.
TEST(AllDigits, IsOneOrMoreDigitsAlone) {
    EXPECT_TRUE(anonymiser::allDigits("0123456789"));
    EXPECT_FALSE(anonymiser::allDigits(""));
    EXPECT_FALSE(anonymiser::allDigits("2015-01"));
    EXPECT_FALSE(anonymiser::allDigits("长期"));
}

// A text buffer holding `texts` at their offsets, zero elsewhere.
Bytes textBuffer(const std::vector<std::pair<std::size_t, std::string>>& texts) {
    // The buffer has its full size even when few texts are given, as the offsets of the fields
    // reach across all of it.
    Bytes whole(sdt::kTextBufferSize, 0);
    for (const auto& [at, text] : texts) {
        // Nothing checks the bounds here, so a text must end within the buffer. Texts are copied
        // in the order given, and a later one overwrites an earlier one where they overlap.
        std::copy(text.begin(), text.end(), whole.begin() + static_cast<long>(at));
    }
    return whole;
}

// Reading stops at the first zero byte or at the end of the field's room, whichever comes first. A
// field without a zero byte gives exactly `room` bytes, and anything behind a zero byte is not
// seen, so tests of leftover bytes look at the buffer itself.
std::string fieldOf(const Bytes& whole, const sdt::TextField& field) {
    std::string text;
    for (std::size_t i = field.offset; i < field.offset + field.room && whole[i] != 0; ++i) {
        text += static_cast<char>(whole[i]);
    }
    return text;
}

// The first 17 characters must be digits, which keeps the sum from going negative and the index
// within 0 to 10. For 110101197103077924 the weighted sum is 239, its remainder by 11 is 8, and
// the character at index 8 is '4', the last of the number.
bool validIdNumber(const std::string& id) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18 || !anonymiser::allDigits(id.substr(0, 17))) {
        return false;
    }
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        sum += (id[i] - '0') * weights[i];
    }
    return id[17] == "10X98765432"[sum % 11];
}

// These card texts are in GBK, two bytes to a hanzi, so a made-up text of the same length shows
// one H for each byte of the original.
const std::string kName = "\xD5\xC5\xCE\xB0";                                     // 张伟
const std::string kMan = "\xC4\xD0";                                              // 男
const std::string kWoman = "\xC5\xAE";                                            // 女
const std::string kNation = "\xBA\xBA";                                           // 汉
const std::string kAddress = "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8";  // 北京市朝阳区
const std::string kAuthority = "\xB1\xB1\xBE\xA9\xCA\xD0\xB9\xAB\xB0\xB2\xBE\xD6";  // 北京市公安局
const std::string kId = "110105199003071239";
// Stands in the place of an end date on a card without one. It is the same for every such card and
// is kept, as the validity rows below check.
const std::string kForLife = "\xB3\xA4\xC6\xDA";  // 长期

// All nine fields are filled, and the start and end lie exactly twenty years apart, which is what
// lets the made-up end be checked against the made-up start.
Bytes sampleCard(const std::string& validTo = "20350101") {
    return textBuffer({{sdt::kNameField.offset, kName},
                       {sdt::kSexField.offset, kMan},
                       {sdt::kNationField.offset, kNation},
                       {sdt::kBirthDateField.offset, "19900307"},
                       {sdt::kAddressField.offset, kAddress},
                       {sdt::kIdNumberField.offset, kId},
                       {sdt::kIssuingAuthorityField.offset, kAuthority},
                       {sdt::kValidFromField.offset, "20150101"},
                       {sdt::kValidToField.offset, validTo}});
}

// Over many seeds, as a made-up person shows a fault of its date or sequence only now and then.
TEST(CardTexts, BecomeOnePersonOfTheSameForm) {
    // Set once any seed gives a woman, so the test can tell whether both branches of the sex check
    // were really taken.
    bool women = false;
    for (std::uint64_t seed = 0; seed < 50 * kSeeds; ++seed) {
        // Made anew for each seed, so no card's texts are remembered from the person before.
        Replacements replacements(seed);
        Bytes whole = sampleCard();
        anonymiser::replaceCardTexts(replacements, whole, 0);
        const std::string id = fieldOf(whole, sdt::kIdNumberField);
        // The check comes before the parts are cut out: it assures 18 characters, so the birth
        // date at index 6 and the sex digit at index 16 are there.
        ASSERT_TRUE(validIdNumber(id)) << id;
        ASSERT_NE(id, kId);
        const std::string birth = id.substr(6, 8);
        ASSERT_EQ(fieldOf(whole, sdt::kBirthDateField), birth);
        ASSERT_TRUE(birth.substr(4, 2) >= "01" && birth.substr(4, 2) <= "12") << id;
        ASSERT_TRUE(birth.substr(6, 2) >= "01" && birth.substr(6, 2) <= "28") << id;
        // The 17th character of the number carries the sex, odd for a man and even for a woman.
        // The sex field has to follow the made-up number, not the original card.
        const bool man = (id[16] - '0') % 2 == 1;
        women = women || !man;
        ASSERT_EQ(fieldOf(whole, sdt::kSexField), man ? kMan : kWoman) << id;
        // The first element names its type so that the loop can deduce it; the plain braces after
        // it are then converted to the same pair.
        for (const auto& [field, original] : {std::pair{sdt::kNameField, kName},
                                              {sdt::kNationField, kNation},
                                              {sdt::kAddressField, kAddress},
                                              {sdt::kIssuingAuthorityField, kAuthority}}) {
            const std::string made = fieldOf(whole, field);
            // A name of four bytes must read HHHH and an address of twelve must read twelve H, so
            // the length is checked together with the kind.
            ASSERT_EQ(kindsOf(made, ""), std::string(original.size(), 'H')) << gbk::toUtf8(made);
            ASSERT_NE(made, original);
        }
        const std::string from = fieldOf(whole, sdt::kValidFromField);
        ASSERT_EQ(from.size(), 8u);
        ASSERT_NE(from, "20150101");
        ASSERT_GE(std::stoi(from.substr(0, 4)), 2005);
        // The original validity lasted twenty years, so the made-up end keeps the month and day of
        // the made-up start and adds twenty to its year.
        ASSERT_EQ(fieldOf(whole, sdt::kValidToField),
                  std::to_string(std::stoi(from.substr(0, 4)) + 20) + from.substr(4));
    }
    EXPECT_TRUE(women) << "some made-up people are women";
}

// Every field filled to its room's end, with no zero byte anywhere, as a hostile reader could.
TEST(CardTexts, FieldsThatFillTheirRoomsAreReplacedWithinThem) {
    Replacements replacements(kSeed);
    // With no zero byte in the buffer, just the known room of each field can stop a text. Code
    // that looked for the end alone would run on into the next field.
    Bytes whole(sdt::kTextBufferSize, 'A');
    anonymiser::replaceCardTexts(replacements, whole, 0);
    for (const sdt::TextField& field : sdt::kTextFields) {
        const std::string made = fieldOf(whole, field);
        // fieldOf gives the full room only if no zero byte was put into it, so this shows that the
        // replacement fills the field exactly.
        ASSERT_EQ(made.size(), field.room) << field.offset;
        // A single 'A' can be made up by chance; a run of four is taken to be left from the
        // original.
        EXPECT_EQ(made.find("AAAA"), std::string::npos) << field.offset << ": " << made;
    }
}

// One Replacements serves all three cards, as it does for the calls of one recording, and a
// repeated card has to come out equal in every byte of the buffer.
TEST(CardTexts, TheSameCardIsTheSamePersonAndAnotherIsAnother) {
    Replacements replacements(kSeed);
    Bytes first = sampleCard();
    Bytes again = sampleCard();
    anonymiser::replaceCardTexts(replacements, first, 0);
    anonymiser::replaceCardTexts(replacements, again, 0);
    EXPECT_EQ(first, again);
    Bytes other = textBuffer({{sdt::kIdNumberField.offset, "310115198511200241"}});
    anonymiser::replaceCardTexts(replacements, other, 0);
    EXPECT_NE(fieldOf(other, sdt::kIdNumberField), fieldOf(first, sdt::kIdNumberField));
}

// `kinds` has two special words, "same" and "span". Neither can be mistaken for a pattern, as
// kindsOf writes none of the letters s, a, m, e, p or n.
struct ValidityRow {
    const char* name;
    std::string validFrom;
    std::string validTo;
    // The end's form, as kindsOf writes it; "same" when it is kept, "span" twenty years after
    // the start.
    std::string kinds;
};

void PrintTo(const ValidityRow& row, std::ostream* out) {
    *out << row.name;
}

// The twenty years can be carried over only when both ends are dates. In the last row the start is
// just "2015", so the end becomes eight digits with no tie to the start.
const ValidityRow kValidityRows[] = {
    {"TwentyYears", "20150101", "20350101", "span"},
    {"ForLifeStays", "20150101", kForLife, "same"},
    {"AnEndThatIsNoDate", "20150101", "ZHANGWEI", "UUUUUUUU"},
    {"AnEndOfSevenDigits", "20150101", "2035010", "ddddddd"},
    {"AStartThatIsNoDate", "2015", "20350101", "dddddddd"},
};

class Validity : public ::testing::TestWithParam<ValidityRow> {};

TEST_P(Validity, EndsInTheFormOfTheOriginal) {
    const ValidityRow& row = GetParam();
    Replacements replacements(kSeed);
    // The ID number is filled in beside the two dates, and the remaining fields stay empty.
    Bytes whole = textBuffer({{sdt::kIdNumberField.offset, kId},
                              {sdt::kValidFromField.offset, row.validFrom},
                              {sdt::kValidToField.offset, row.validTo}});
    anonymiser::replaceCardTexts(replacements, whole, 0);
    const std::string from = fieldOf(whole, sdt::kValidFromField);
    const std::string to = fieldOf(whole, sdt::kValidToField);
    if (row.kinds == "same") {
        EXPECT_EQ(to, row.validTo);
    } else if (row.kinds == "span") {
        EXPECT_EQ(to, std::to_string(std::stoi(from.substr(0, 4)) + 20) + from.substr(4));
    } else {
        // The form is compared with the original end and not with the start, because here the end
        // is made up on its own.
        EXPECT_EQ(kindsOf(to, row.validTo), row.kinds) << to;
        EXPECT_NE(to, row.validTo);
    }
}

INSTANTIATE_TEST_SUITE_P(Dates, Validity, ::testing::ValuesIn(kValidityRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten digits are no full ID number, so no birth date or sex can be taken from it. The number keeps
// its form, the birth date becomes a real one of its own, and the sex of three bytes becomes one
// hanzi and a digit.
TEST(CardTexts, AnIdNumberOfAnotherLengthKeepsItsFormAndTheBirthDateIsAnyRealOne) {
    Replacements replacements(kSeed);
    Bytes whole = textBuffer({{sdt::kSexField.offset,
                               "\xC4\xD0"
                               "1"},
                              {sdt::kBirthDateField.offset, "19900307"},
                              {sdt::kIdNumberField.offset, "1101051990"}});
    anonymiser::replaceCardTexts(replacements, whole, 0);
    EXPECT_EQ(kindsOf(fieldOf(whole, sdt::kIdNumberField), ""), "dddddddddd");
    const std::string birth = fieldOf(whole, sdt::kBirthDateField);
    ASSERT_EQ(birth.size(), 8u);
    // Compared as texts: "19690101" sorts before "1970" and "1950..." not before "1950", so this
    // allows the years 1950 to 1969.
    EXPECT_TRUE(birth >= "1950" && birth < "1970") << birth;
    EXPECT_EQ(kindsOf(fieldOf(whole, sdt::kSexField), ""), "HHd") << "a sex of three bytes";
}

// A birth date of another form than the ID number's keeps its own form.
TEST(CardTexts, ABirthDateOfAnotherFormKeepsIt) {
    // The number holds a full birth date, but the field has only seven digits. Copying eight
    // digits over them would change the field's length.
    Replacements replacements(kSeed);
    Bytes whole =
        textBuffer({{sdt::kBirthDateField.offset, "1990037"}, {sdt::kIdNumberField.offset, kId}});
    anonymiser::replaceCardTexts(replacements, whole, 0);
    EXPECT_EQ(kindsOf(fieldOf(whole, sdt::kBirthDateField), ""), "ddddddd");
}

// Behind the name's zero byte stands a second name, as an earlier, longer text would leave it. A
// reader that stops at the zero never shows it, but the recording would still carry its bytes.
TEST(CardTexts, EveryByteOfAFieldsRoomAfterItsTextIsCleared) {
    Replacements replacements(kSeed);
    Bytes whole = textBuffer({{sdt::kNameField.offset, kName},
                              {sdt::kNameField.offset + 5, "\xC0\xEE\xCB\xC4"},
                              {sdt::kIdNumberField.offset, kId},
                              {sdt::kValidToField.offset + 10, "ZHANGWEI"}});
    anonymiser::replaceCardTexts(replacements, whole, 0);
    // Starts at the byte after the name's text, so the zero that ends it is checked as well.
    for (std::size_t i = sdt::kNameField.offset + kName.size();
         i < sdt::kNameField.offset + sdt::kNameField.room; ++i) {
        EXPECT_EQ(whole[i], 0) << "name's room at " << i;
    }
    // The end date's field starts with a zero byte, so its text is empty and nothing is made up
    // for it. All from there to the end of the buffer must be zero, including the letters placed
    // ten bytes further on.
    for (std::size_t i = sdt::kValidToField.offset; i < sdt::kTextBufferSize; ++i) {
        EXPECT_EQ(whole[i], 0) << "the end's room at " << i;
    }
}

// The SDK wrote the buffer from byte 2 on: the name's first character is not the card's, and
// stays as it was; the rest of the name is replaced.
TEST(CardTexts, ATextTheSdkWroteFromItsMiddleIsReplacedFromThere) {
    Replacements replacements(kSeed);
    Bytes whole = textBuffer(
        {{sdt::kNameField.offset, "\xC5\xB7\xD1\xF4\xCE\xB0"}, {sdt::kIdNumberField.offset, kId}});
    // The last argument is the place where the SDK's writing starts. It falls inside the name's
    // field, so bytes 0 and 1 are kept and the replacement begins at byte 2.
    anonymiser::replaceCardTexts(replacements, whole, 2);
    EXPECT_EQ(whole[0], 0xC5);
    EXPECT_EQ(whole[1], 0xB7);
    const std::string rest = fieldOf(whole, sdt::kNameField).substr(2);
    EXPECT_EQ(kindsOf(rest, ""), "HHHH");
    EXPECT_NE(rest, "\xD1\xF4\xCE\xB0");
}

// A bitmap's file header and information header.
Bytes bitmap(std::uint32_t pixelOffset, std::uint32_t infoSize, std::size_t size) {
    // The filling 0x11 is 17, below the range of 96 to 231 that made-up pixels have, so a pixel
    // byte left as it was shows at once.
    Bytes file(size, 0x11);
    file[0] = 'B';
    file[1] = 'M';
    // Both numbers are written with the low byte first, the pixel offset at bytes 10 to 13 and the
    // information header's size at 14 to 17. `size` must therefore be at least 18. 0x10000 becomes
    // 00 00 01 00.
    for (int k = 0; k < 4; ++k) {
        file[10 + k] = static_cast<unsigned char>(pixelOffset >> (8 * k));
        file[14 + k] = static_cast<unsigned char>(infoSize >> (8 * k));
    }
    return file;
}

struct PortraitRow {
    const char* name;
    Bytes original;
    // The bytes kept as they are, from the start.
    std::size_t kept;
};

void PrintTo(const PortraitRow& row, std::ostream* out) {
    *out << row.name;
}

// For a bitmap, `kept` is the smaller of the pixel offset and 14 plus the information header's
// size, with that size counted as 124 at most. Claims of 2000 and 1000 thus keep 14 + 124 = 138
// bytes, and an offset of 20 keeps 20. A file without "BM" or shorter than 54 bytes keeps nothing.
const PortraitRow kPortraitRows[] = {
    {"ABitmapKeepsItsHeaders", bitmap(54, 40, 300), 54},
    {"TheLargestInformationHeader", bitmap(138, 124, 300), 138},
    {"AnInformationHeaderClaimingMore", bitmap(2000, 1000, 300), 138},
    {"PixelsBeforeTheHeadersEnd", bitmap(20, 40, 300), 20},
    {"APixelOffsetPastTheFile", bitmap(5000, 40, 40 + 14), 54},
    // 65536: its third byte alone is not zero.
    {"AnInformationHeaderSizeOfThreeBytes", bitmap(54, 0x10000, 300), 54},
    {"APixelOffsetOfThreeBytes", bitmap(0x10000, 40, 300), 54},
    // Its fourth byte's top bit alone, which a shift one too far loses from a 32-bit size.
    {"APixelOffsetOfItsTopBitAndAFewBytes", bitmap(0x80000014, 40, 300), 54},
    {"NoBitmap", Bytes(300, 'G'), 0},
    {"ShorterThanABitmapsHeaders", bitmap(54, 40, 53), 0},
};

class Portrait : public ::testing::TestWithParam<PortraitRow> {};

// The headers in these files cannot be believed, so each row states how far they are followed.
// Everything behind that point must lie in the range of made-up pixels, whatever the file claims.
TEST_P(Portrait, KeepsTheHeadersAndNothingOfThePixels) {
    const PortraitRow& row = GetParam();
    const Bytes made = anonymiser::madeUpPortrait(Replacements(kSeed), row.original);
    ASSERT_EQ(made.size(), row.original.size());
    EXPECT_TRUE(
        std::equal(made.begin(), made.begin() + static_cast<long>(row.kept), row.original.begin()));
    for (std::size_t i = row.kept; i < made.size(); ++i) {
        ASSERT_TRUE(made[i] >= 96 && made[i] < 96 + 64 + 64 + 8) << "at " << i;
    }
    // When the headers fill the whole file, as in the row of 54 bytes, there is no pixel to look
    // at, and the index would lie past the end.
    if (row.kept < made.size()) {
        EXPECT_NE(made[row.kept], row.original[row.kept]);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Portrait, ::testing::ValuesIn(kPortraitRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The call is put together as text, so `function` and `buffer` must need no JSON escapes. `bytes`
// may hold anything, zero bytes too, since it goes in as hexadecimal digits.
ordered_json callOf(const std::string& function, const std::string& buffer,
                    const std::string& bytes, std::size_t offset = 0) {
    return ordered_json::parse(R"({"call":1,"function":")" + function +
                               R"(","arguments":{},"result":1,"buffers":{")" + buffer +
                               R"(":{"offset":)" + std::to_string(offset) + R"(,"hex":")" +
                               anonymiser::toHex(Bytes(bytes.begin(), bytes.end())) + R"("}}})");
}

// The second argument of fromHex is the name it gives the value when it refuses the digits. The
// result is a std::string, so zero bytes in it count towards its length.
std::string bytesOf(const ordered_json& call, const std::string& buffer) {
    const Bytes bytes = anonymiser::fromHex(call["buffers"][buffer]["hex"], buffer);
    return std::string(bytes.begin(), bytes.end());
}

// A buffer whose layout is not known is cleared as a whole. Its length and offset stay, so the
// call still has the shape it was recorded with.
TEST(Calls, AFunctionNotKnownKeepsNoneOfItsBuffersBytes) {
    Replacements replacements(kSeed);
    ordered_json call = callOf("ReadBaseInfos", "raw", "110105199003071239", 3);
    anonymiser::anonymiseCall(replacements, call);
    EXPECT_EQ(bytesOf(call, "raw"), std::string(18, '\0'));
    EXPECT_EQ(call["buffers"]["raw"]["offset"], 3);
}

// The serial number is bytes 4 to 7. It must become another value but not zero, while the four
// bytes before it and everything after it are cleared.
TEST(Calls, TheManagementInformationKeepsAMadeUpSerialAlone) {
    Replacements replacements(kSeed);
    const std::string info = "\xA0\xA1\xA2\xA3\x12\x34\x56\x78\xA8\xA9";
    ordered_json call = callOf("SDT_ReadMngInfo", "info", info);
    anonymiser::anonymiseCall(replacements, call);
    const std::string made = bytesOf(call, "info");
    ASSERT_EQ(made.size(), info.size());
    EXPECT_EQ(made.substr(0, 4), std::string(4, '\0'));
    EXPECT_NE(made.substr(4, 4), info.substr(4, 4));
    EXPECT_NE(made.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(made.substr(8), std::string(2, '\0'));
}

// These functions write one text and nothing else worth keeping, so one row names the call, its
// buffer and what the text should become.
struct OneTextRow {
    const char* name;
    const char* function;
    const char* buffer;
    std::string text;
    bool hex;
    // The made-up text's kinds, as kindsOf writes them.
    std::string kinds;
};

void PrintTo(const OneTextRow& row, std::ostream* out) {
    *out << row.name;
}

const OneTextRow kOneTextRows[] = {
    {"NewAddress", "ReadNewAppMsg", "message", kAddress, false, "HHHHHHHHHHHH"},
    {"SamIdentifier", "SDT_GetSAMIDToStr", "samId", "05.01-2015", false, "dd=dd=dddd"},
    {"IcSerial", "Routon_IC_HL_ReadCardSN", "serial", "1a2b", true, "xxxx"},
};

class OneText : public ::testing::TestWithParam<OneTextRow> {};

// The text from where the SDK's writing starts is replaced, and every byte after it cleared.
TEST_P(OneText, IsReplacedAndWhatFollowsItCleared) {
    const OneTextRow& row = GetParam();
    Replacements replacements(kSeed);
    const std::string after = "\xC0\xEE\xCB\xC4 110105199003071239";
    // Adding '\0' to a std::string appends a real zero byte, which ends the text; `after` then
    // stands for old bytes behind it. The offset of 2 means that the text starts at the first byte
    // recorded, not at the buffer's start.
    ordered_json call = callOf(row.function, row.buffer, row.text + '\0' + after, 2);
    anonymiser::anonymiseCall(replacements, call);
    const std::string made = bytesOf(call, row.buffer);
    ASSERT_EQ(made.size(), row.text.size() + 1 + after.size());
    EXPECT_EQ(kindsOf(made.substr(0, row.text.size()), row.text, row.hex), row.kinds) << made;
    EXPECT_NE(made.substr(0, row.text.size()), row.text);
    // The ending zero and all that followed are zero now, and the length of the digits is
    // unchanged.
    EXPECT_EQ(made.substr(row.text.size()), std::string(1 + after.size(), '\0'));
}

INSTANTIATE_TEST_SUITE_P(Functions, OneText, ::testing::ValuesIn(kOneTextRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A text without an end, to the buffer's last byte, is read no further than the buffer (as the
// AddressSanitizer build checks).
TEST(Calls, ATextToTheBuffersLastByteEndsThere) {
    // Each buffer is filled to its own size with no zero byte. The first tuple names its type so
    // that the braced ones after it take the same.
    for (const auto& [function, buffer, size] :
         {std::tuple{"ReadNewAppMsg", "message", sdt::kTextBufferSize},
          {"SDT_GetSAMIDToStr", "samId", sdt::kSamIdBufferSize},
          {"Routon_IC_HL_ReadCardSN", "serial", sdt::kIcSerialBufferSize}}) {
        Replacements replacements(kSeed);
        ordered_json call = callOf(function, buffer, std::string(size, '7'));
        anonymiser::anonymiseCall(replacements, call);
        const std::string made = bytesOf(call, buffer);
        // The length must stay that of the buffer: no ending zero is added, and no byte is
        // dropped.
        EXPECT_EQ(made.size(), size) << function;
        EXPECT_NE(made, std::string(size, '7')) << function;
    }
}

// Only known keys go into the copy, at each level: "note" goes from the call, "raw" from the
// buffer and "owner" from the file. ordered_json keeps the order of the keys, so comparing the
// dumped text also checks that the others stay in place.
TEST(Calls, KeysNotKnownAreLeftOut) {
    Replacements replacements(kSeed);
    ordered_json call = ordered_json::parse(
        R"({"call":1,"function":"ReadBaseMsgPhoto","arguments":{"index":0},"duration_us":5,)"
        R"("result":1,"outputs":{},"crash":"x","problem":"y","note":"z",)"
        R"("buffers":{"text":{"offset":0,"hex":"","raw":"d5c5"}},)"
        R"("files":[{"name":"photo.bmp","place":"current","size":0,"hex":"","owner":"a"}]})");
    anonymiser::anonymiseCall(replacements, call);
    EXPECT_EQ(call.dump(),
              R"({"call":1,"function":"ReadBaseMsgPhoto","arguments":{"index":0},"duration_us":5,)"
              R"("result":1,"outputs":{},"crash":"x","problem":"y",)"
              R"("buffers":{"text":{"offset":0,"hex":""}},)"
              R"("files":[{"name":"photo.bmp","place":"current","size":0,"hex":""}]})");
    ordered_json header = ordered_json::parse(
        R"({"recording":"r","version":1,"command":[],"directory":"d","real_sdk":"s",)"
        R"("problem":"p","operator":"o"})");
    // The header has its own list of known keys; "operator" is not on it and goes, even though its
    // value might be harmless.
    anonymiser::anonymiseHeader(header);
    EXPECT_EQ(header.dump(),
              R"({"recording":"r","version":1,"command":[],"directory":"d","real_sdk":"s",)"
              R"("problem":"p"})");
}

struct MalformedCallRow {
    const char* name;
    std::string line;
    // Compared as a whole, so it has to be the exact wording of the refusal.
    std::string problem;
};

void PrintTo(const MalformedCallRow& row, std::ostream* out) {
    *out << row.name;
}

// The limit is on offset plus length: 1025 + 0 is refused for a buffer of 1024 bytes, and 511 + 2
// = 513 for one of 512. A missing "hex" gives the same message as an odd number of digits. For
// "004g00" the message names just the pair at fault, "4g", and '/' is the character directly
// before '0' in ASCII.
const MalformedCallRow kMalformedCalls[] = {
    {"AFunctionThatIsANumber", R"({"function":7})", R"("function" must be a text)"},
    {"BuffersThatAreAList", R"({"function":"ReadBaseMsg","buffers":[]})",
     R"("buffers" must be an object)"},
    {"ABufferWithoutOffset", R"({"function":"ReadBaseMsg","buffers":{"text":{"hex":""}}})",
     R"(buffers.text needs an "offset", a whole number from 0)"},
    {"ANegativeOffset", R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":-1,"hex":""}}})",
     R"(buffers.text needs an "offset", a whole number from 0)"},
    {"ABufferThatIsANumber", R"({"function":"ReadBaseMsg","buffers":{"text":5}})",
     R"(buffers.text needs an "offset", a whole number from 0)"},
    {"AnOffsetPastTheText",
     R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":1025,"hex":""}}})",
     "buffers.text reaches past the buffer's 1024 bytes"},
    {"BytesPastTheSerial",
     R"({"function":"Routon_IC_HL_ReadCardSN","buffers":{"serial":{"offset":511,"hex":"4142"}}})",
     "buffers.serial reaches past the buffer's 512 bytes"},
    {"BytesPastTheManagementInformation",
     R"({"function":"SDT_ReadMngInfo","buffers":{"info":{"offset":1023,"hex":"4142"}}})",
     "buffers.info reaches past the buffer's 1024 bytes"},
    {"BytesPastTheSamIdentifier",
     R"({"function":"SDT_GetSAMIDToStr","buffers":{"samId":{"offset":1023,"hex":"4142"}}})",
     "buffers.samId reaches past the buffer's 1024 bytes"},
    {"AnOddNumberOfDigits",
     R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0,"hex":"414"}}})",
     "buffers.text must be an even number of hexadecimal digits"},
    {"NoDigitsAtAll", R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0}}})",
     "buffers.text must be an even number of hexadecimal digits"},
    {"ADigitPastF", R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0,"hex":"004g00"}}})",
     "buffers.text: not a hexadecimal digit in 4g"},
    {"ADigitBeforeZero", R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0,"hex":"/1"}}})",
     "buffers.text: not a hexadecimal digit in /1"},
    {"FilesThatAreAnObject", R"({"function":"ReadBaseMsgPhoto","files":{}})",
     R"("files" must be a list)"},
    {"AFileThatIsAText", R"({"function":"ReadBaseMsgPhoto","files":["424d"]})",
     R"(each of "files" must be an object)"},
    {"AFileWithoutBytes", R"({"function":"ReadBaseMsgPhoto","files":[{"place":"current"}]})",
     "a file must be an even number of hexadecimal digits"},
};

// Nothing written at the very end of a buffer, or bytes to its last one, are in it.
TEST(Calls, ABufferMayReachItsLastByte) {
    Replacements replacements(kSeed);
    // Both cases end at exactly 512 of 512 bytes, as 512 + 0 and 510 + 2, one byte short of what
    // the malformed rows show to be refused.
    for (const auto& [at, bytes] :
         {std::pair<std::size_t, std::size_t>{sdt::kIcSerialBufferSize, 0},
          {sdt::kIcSerialBufferSize - 2, 2}}) {
        ordered_json call =
            callOf("Routon_IC_HL_ReadCardSN", "serial", std::string(bytes, '7'), at);
        EXPECT_NO_THROW(anonymiser::anonymiseCall(replacements, call)) << at;
    }
}

class MalformedCall : public ::testing::TestWithParam<MalformedCallRow> {};

TEST_P(MalformedCall, IsRefusedSayingWhy) {
    Replacements replacements(kSeed);
    ordered_json call = ordered_json::parse(GetParam().line);
    try {
        anonymiser::anonymiseCall(replacements, call);
        // Reached only when nothing was thrown. An exception of any other type is not caught here
        // and fails the test as well.
        FAIL() << "accepted";
    } catch (const anonymiser::Malformed& malformed) {
        EXPECT_EQ(malformed.problem, GetParam().problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, MalformedCall, ::testing::ValuesIn(kMalformedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// Input may be in either case, but output has a single form, so digits read in upper case are not
// written back unchanged.
TEST(Hex, TakesEitherCaseAndWritesLowerCase) {
    const Bytes bytes = anonymiser::fromHex("09afAF", "x");
    EXPECT_EQ(bytes, (Bytes{0x09, 0xaf, 0xaf}));
    EXPECT_EQ(anonymiser::toHex(bytes), "09afaf");
}

// A text and its replacement in every form the sweep looks for.
struct SweepRow {
    const char* name;
    std::string text;
    std::string swept;
};

void PrintTo(const SweepRow& row, std::ostream* out) {
    *out << row.name;
}

// 张伟 replaced by 李四, 1234567 by 7654321, abcde by vwxyz.
const SweepRow kSweepRows[] = {
    {"Utf8", "/home/\xE5\xBC\xA0\xE4\xBC\x9F/dev", "/home/\xE6\x9D\x8E\xE5\x9B\x9B/dev"},
    {"HexLowerCase", "at d5c5ceb0.", "at c0eecbc4."},
    {"HexUpperCase", "D5C5CEB0", "C0EECBC4"},
    {"Base64", "1cXOsA==", "wO7LsA=="},
    {"Base64FromTheSecondByte", "xc6w", "7svE"},
    {"Base64FromTheThirdByte", "zrA", "zrA"},
    {"AsciiAsItIs", "id 1234567 end", "id 7654321 end"},
    {"EveryTime", "12345671234567", "76543217654321"},
    // "abcde"'s one whole group.
    {"Base64OfAWholeGroupAlone", "(YWJj)", "(dnd4)"},
};

class Sweep : public ::testing::TestWithParam<SweepRow> {};

TEST_P(Sweep, ReplacesEachForm) {
    // The pairs are remembered in GBK, as a card holds them; the sweep works out the other forms
    // itself. In base64 it looks for whole groups: C5 CE B0, the name from its second byte, is
    // "xc6w" and becomes "7svE". From the third byte just two bytes are left, which is no group,
    // so "zrA" stays.
    Replacements replacements(kSeed);
    replacements.remember("\xD5\xC5\xCE\xB0", "\xC0\xEE\xCB\xC4");
    replacements.remember("1234567", "7654321");
    replacements.remember("abcde", "vwxyz");
    ordered_json line = {{"problem", GetParam().text}};
    replacements.sweep(line);
    EXPECT_EQ(line["problem"], GetParam().swept);
}

INSTANTIATE_TEST_SUITE_P(Forms, Sweep, ::testing::ValuesIn(kSweepRows),
                         [](const auto& info) { return std::string(info.param.name); });

// GBK bytes that happen to be UTF-8 as well, as a folder's name in GBK would stand in a header
// written as UTF-8: swept as they stand; bytes that are no UTF-8 are not looked for, not even
// inside a text whose bytes they are part of.
struct RawFormRow {
    const char* name;
    std::string original;
    std::string text;
    // Whether the text holds the original as it stands, to be replaced.
    bool swept;
};

void PrintTo(const RawFormRow& row, std::ostream* out) {
    *out << row.name;
}

// An original is looked for as it stands only if its bytes are whole UTF-8 characters. "ab" with
// E4 BD is cut short: replacing it inside "ab" E4 BD A0 would leave the byte A0 alone and the text
// no longer UTF-8. Likewise 80 80 occurs in the middle of F0 90 80 80.
const RawFormRow kRawFormRows[] = {
    {"TwoBytesACharacter", "\xC4\xA1\xC4\xA1", "(\xC4\xA1\xC4\xA1)", true},
    {"TheLowestLeadOfTwo", "\xC2\xA9\xC2\xA9", "\xC2\xA9\xC2\xA9", true},
    {"ThreeBytesACharacter", "\xE4\xBD\xA0\xE5\xA5\xBD", "[\xE4\xBD\xA0\xE5\xA5\xBD]", true},
    {"TheLowestLeadOfThree", "\xE0\xA0\x80!", "\xE0\xA0\x80!", true},
    {"FourBytesACharacter", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80!", true},
    {"TheHighestLead", "\xF4\x80\x80\x80", "\xF4\x80\x80\x80", true},
    {"ContinuationBytesFirst",
     "\x80\x80"
     "ab",
     "\xF0\x90\x80\x80"
     "ab",
     false},
    {"ACharacterCutShort", "ab\xE4\xBD", "ab\xE4\xBD\xA0", false},
    {"AContinuationByteFirstAlone",
     "\x80"
     "abc",
     "\xC2\x80"
     "abc",
     false},
    {"ALeadAfterWhichNoContinuation", "\xA1\xC4\xA1\xC4", "\xC4\xA1\xC4\xA1\xC4\xA1", false},
};

class RawForm : public ::testing::TestWithParam<RawFormRow> {};

TEST_P(RawForm, IsSweptWhereItIsUtf8) {
    const RawFormRow& row = GetParam();
    Replacements replacements(kSeed);
    // The bytes B0 B0 form one GBK character, and each original has an even length, so the
    // replacement consists of whole characters and can be converted to UTF-8 for the second check.
    const std::string made(row.original.size(), '\xB0');
    replacements.remember(row.original, made);
    ordered_json line = {{"directory", row.text}};
    replacements.sweep(line);
    const std::string swept = line["directory"];
    // `swept` is compared as a truth value, so each row tests both directions: the original has to
    // be gone when it is true and still there when it is false.
    EXPECT_EQ(swept.find(row.original) == std::string::npos, row.swept) << swept;
    EXPECT_EQ(swept.find(gbk::toUtf8(made)) != std::string::npos, row.swept) << swept;
}

INSTANTIATE_TEST_SUITE_P(Texts, RawForm, ::testing::ValuesIn(kRawFormRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A "function", a file's "place" and its "hex" are left alone, while a file's "name", the command
// and arguments at any depth are swept. "abc" shows that a text of three bytes is not looked for,
// as it could too easily stand inside an unrelated one.
TEST(Sweep, LeavesWhatAReplayReadsAndShortOrUnchangedTexts) {
    Replacements replacements(kSeed);
    replacements.remember("current", "xxxxxxx");
    replacements.remember("abc", "xyz");
    replacements.remember("same", "same");
    ordered_json line = ordered_json::parse(
        R"({"function":"current","files":[{"place":"current","name":"current","hex":"current"}],)"
        R"("command":["current","abc","same"],"arguments":{"a":{"b":["current"]}}})");
    replacements.sweep(line);
    EXPECT_EQ(line.dump(), R"({"function":"current","files":[{"place":"current","name":"xxxxxxx",)"
                           R"("hex":"current"}],"command":["xxxxxxx","abc","same"],)"
                           R"("arguments":{"a":{"b":["xxxxxxx"]}}})");
}

// The longest first: a birth date inside an ID number goes with the number.
TEST(Sweep, TakesTheLongestTextFirst) {
    Replacements replacements(kSeed);
    // The shorter text is remembered first on purpose, so the order of remembering cannot give the
    // right answer. Were the date replaced first, the number would turn into 110105200001011239
    // and no longer be found, leaving its other digits in the folder's name.
    replacements.remember("19900307", "20000101");
    replacements.remember(kId, "110101197103077924");
    ordered_json line = {{"directory", "/srv/" + kId + "/19900307"}};
    replacements.sweep(line);
    EXPECT_EQ(line["directory"], "/srv/110101197103077924/20000101");
}

// Every line gets its newline. An empty string gives an empty line, which the rows below use to
// check how lines are counted.
std::string recordingOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

const std::string kHeader = R"({"recording":"idr210 SDK session","version":1})";
// Holds the card's name and no other text, so whatever is swept elsewhere because of this call
// comes from the name.
const std::string kNameCall =
    R"({"call":1,"function":"ReadBaseMsg","arguments":{"index":0},"result":1,)"
    R"("buffers":{"text":{"offset":0,"hex":"d5c5ceb0"}}})";

struct RefusedRecordingRow {
    const char* name;
    std::string text;
    // The message without its beginning, which names the file and is added in the test.
    std::string problem;
};

void PrintTo(const RefusedRecordingRow& row, std::ostream* out) {
    *out << row.name;
}

const RefusedRecordingRow kRefusedRecordings[] = {
    {"NoHeaderFirst", recordingOf({kNameCall}), "line 1: not a line of a recording"},
    {"AListOfCalls", recordingOf({kHeader, "[" + kNameCall + "]"}),
     "line 2: not a line of a recording"},
    {"NoJson", recordingOf({kHeader, "", "{"}), "line 3: not a line of a recording"},
    {"ACallMalformed", recordingOf({kHeader, R"({"function":7})"}),
     R"(line 2: "function" must be a text)"},
    {"NestedTooDeep", recordingOf({kHeader, R"({"arguments":{"a":[[[[[[[1]]]]]]]}})"}),
     "line 2: nested deeper than a recording's lines are"},
};

class RefusedRecording : public ::testing::TestWithParam<RefusedRecordingRow> {};

// A problem met in a single call reaches the caller as a Failure that carries the exit code and
// puts the file and the line before the problem's text.
TEST_P(RefusedRecording, NamesTheLine) {
    try {
        anonymiser::anonymisedRecording(GetParam().text, "in.jsonl");
        FAIL() << "accepted";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), kScenarioUnusable);
        EXPECT_EQ(std::string(failure.what()), "recording 'in.jsonl', " + GetParam().problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedRecording, ::testing::ValuesIn(kRefusedRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Recording, EachLineIsWrittenAgainAndEmptyOnesLeftOut) {
    // Four lines go in and three come out. The line without a function passes through as it was,
    // and its lists are exactly as deep as is allowed.
    const std::string copy = anonymiser::anonymisedRecording(
        recordingOf({kHeader, "", R"({"arguments":{"a":[[[[[[1]]]]]]}})", kNameCall}), "in.jsonl");
    EXPECT_THAT(copy, ::testing::StartsWith(kHeader + "\n" +
                                            R"({"arguments":{"a":[[[[[[1]]]]]]}})" + "\n"));
    EXPECT_THAT(copy, ::testing::EndsWith("}}}\n"));
    // Counts the newlines, so the last line needs its own and the empty one must have left none.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 3);
    EXPECT_EQ(copy.find("d5c5ceb0"), std::string::npos);
}

// The header's folder is swept with what the calls after it replaced, and the seed is the whole
// input's: another folder makes another person.
TEST(Recording, TheHeaderIsSweptAfterTheCallsAndTheInputSeedsIt) {
    // Left open inside the folder's text; each use below completes the folder and closes the
    // quotation mark and the brace.
    const std::string folder = R"({"recording":"idr210 SDK session","directory":"/)";
    const std::string copy = anonymiser::anonymisedRecording(
        recordingOf({folder + "\xE5\xBC\xA0\xE4\xBC\x9F\"}", kNameCall}), "in.jsonl");
    const std::string elsewhere =
        anonymiser::anonymisedRecording(recordingOf({folder + "srv\"}", kNameCall}), "in.jsonl");
    EXPECT_EQ(copy.find("\xE5\xBC\xA0\xE4\xBC\x9F"), std::string::npos) << copy;
    // The headers differ in any case, so only what follows the first newline is compared. The
    // calls were the same in both inputs, so a difference there can come from nothing but the
    // seed.
    EXPECT_NE(copy.substr(copy.find('\n')), elsewhere.substr(elsewhere.find('\n')));
}

// What a call replaced besides the card's texts is swept from the header too: the new address,
// the SAM identifier, an IC card's serial number and the card's serial number, which once were
// not; the zeros of no card's serial number are nobody's.
TEST(Recording, TheHeaderIsSweptOfEveryTextTheCallsReplaced) {
    auto call = [](const std::string& function, const std::string& buffer,
                   const std::string& bytes) {
        return R"({"function":")" + function + R"(","result":1,"buffers":{")" + buffer +
               R"(":{"offset":0,"hex":")" + anonymiser::toHex(Bytes(bytes.begin(), bytes.end())) +
               R"("}}})";
    };
    // Its four bytes stand in the header as the digits 12345678, the hexadecimal form, and not as
    // the bytes themselves.
    const std::string serial = "\x12\x34\x56\x78";
    const std::string copy = anonymiser::anonymisedRecording(
        recordingOf({R"({"recording":"idr210 SDK session","problem":")"
                     R"(/srv/\u5317\u4eac\u5e02\u671d\u9633\u533a 05.01-2015 1A2B3C4D )"
                     R"(12345678 00000000"})",
                     call("ReadNewAppMsg", "message", kAddress),
                     call("SDT_GetSAMIDToStr", "samId", "05.01-2015"),
                     call("Routon_IC_HL_ReadCardSN", "serial", "1A2B3C4D"),
                     call("SDT_ReadMngInfo", "info", "\xA0\xA1\xA2\xA3" + serial),
                     call("SDT_ReadMngInfo", "info", std::string(8, '\0'))}),
        "in.jsonl");
    const ordered_json header = ordered_json::parse(copy.substr(0, copy.find('\n')));
    const std::string problem = header["problem"];
    for (const std::string& original : {gbk::toUtf8(kAddress), std::string("05.01-2015"),
                                        std::string("1A2B3C4D"), std::string("12345678")}) {
        EXPECT_EQ(problem.find(original), std::string::npos) << original << " in " << problem;
    }
    // The second management call has a serial number of zeros. Had it been remembered like a real
    // one, every run of zeros in the recording would be replaced.
    EXPECT_THAT(problem, ::testing::EndsWith(" 00000000"));
}

// A header with no call after it is a recording too, and comes out as one line without the key
// that is not known.
TEST(Recording, TheHeaderKeepsItsKnownKeysAlone) {
    const std::string copy = anonymiser::anonymisedRecording(
        recordingOf({R"({"recording":"idr210 SDK session","version":1,"operator":"x"})"}),
        "in.jsonl");
    EXPECT_EQ(copy, R"({"recording":"idr210 SDK session","version":1})"
                    "\n");
}

}  // namespace
