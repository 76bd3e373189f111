// GBK text: conversions to and from UTF-8 with their exact bytes and what happens to bad input,
// and the cut of a text that never halves a character.
#include "gbk/gbk.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Failures name the row, not its bytes.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.what;
    }
};

struct Conversion {
    const char* what;
    std::string utf8;
    std::string gbk;
};

const Conversion kConversions[] = {
    {"TwoCharacters", "\xE6\x9C\xAA\xE7\x9F\xA5" /* 未知 */, "\xCE\xB4\xD6\xAA" /* 未知 */},
    {"OneCharacter", "\xE7\x94\xB7" /* 男 */, "\xC4\xD0" /* 男 */},
    {"AsciiUnchanged", "ID 110105199003071239", "ID 110105199003071239"},
    {"MixedAsciiAndChinese",
     "A\xE7\x94\xB7"
     "1" /* A男1 */,
     "A\xC4\xD0"
     "1" /* A男1 */},
    {"Empty", "", ""},
    {"EmbeddedZero", std::string("a\0b", 3), std::string("a\0b", 3)},
};

class ConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConversionTest, Utf8ToGbk) {
    EXPECT_EQ(gbk::fromUtf8(GetParam().utf8), GetParam().gbk);
}

TEST_P(ConversionTest, GbkToUtf8) {
    EXPECT_EQ(gbk::toUtf8(GetParam().gbk), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest, ::testing::ValuesIn(kConversions), RowName());

struct BadUtf8 {
    const char* what;
    std::string utf8;
};

const BadUtf8 kBadUtf8[] = {
    {"InvalidByte", "ab\xFF"},
    {"TruncatedSequence", "\xE6\x9C"},
    {"CharacterGbkLacks", "\xF0\x9F\x98\x80" /* an emoji */},
};

class BadUtf8Test : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(BadUtf8Test, ToGbkThrows) {
    EXPECT_THROW(gbk::fromUtf8(GetParam().utf8), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadUtf8Test, ::testing::ValuesIn(kBadUtf8), RowName());

const Conversion kBadGbk[] = {
    {"InvalidByte",
     "a\xEF\xBF\xBD"
     "b" /* a�b */,
     "a\xFF"
     "b"},
    {"LeadByteAtTheEnd", "A\xEF\xBF\xBD" /* A� */, "A\xC4"},
    {"LeadByteWithoutTrail", "\xEF\xBF\xBD x" /* � x */, "\xC4 x"},
};

class BadGbkTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(BadGbkTest, ToUtf8ReplacesAndGoesOn) {
    EXPECT_EQ(gbk::toUtf8(GetParam().gbk), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadGbkTest, ::testing::ValuesIn(kBadGbk), RowName());

struct Cut {
    const char* what;
    std::string text;
    std::size_t maxBytes;
    std::size_t length;
};

const Cut kCuts[] = {
    {"WholeTextFits", "A\xC4\xD0" /* A男 */, 3, 3},
    {"AsciiCutAnywhere", "ABCDEF", 4, 4},
    {"CharacterThatWouldBeHalvedStaysOut", "A\xC4\xD0" /* A男 */, 2, 1},
    {"CutRightAfterACharacter",
     "\xC4\xD0"
     "B" /* 男B */,
     2, 2},
    {"NothingFits", "\xC4\xD0" /* 男 */, 1, 0},
    {"NoRoom", "A", 0, 0},
    // A lead byte at the very end has no second byte to keep with it.
    {"LeadByteAtTheEndIsOneByte", "A\xC4", 2, 2},
    // 0x80 and 0xFF start no two-byte character.
    {"BytesThatLeadNothing", "\x80\xFF", 1, 1},
    {"LowestLeadByte", "\x81\x40", 1, 0},
    {"HighestLeadByte", "\xFE\x40", 1, 0},
};

class CutTest : public ::testing::TestWithParam<Cut> {};

TEST_P(CutTest, PrefixLengthNeverHalvesACharacter) {
    EXPECT_EQ(gbk::prefixLength(GetParam().text, GetParam().maxBytes), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Texts, CutTest, ::testing::ValuesIn(kCuts), RowName());

}  // namespace
