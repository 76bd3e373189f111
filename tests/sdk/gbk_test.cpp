// Conversions between UTF-8 and GBK: the exact bytes, and what happens to bad input.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sdk/simulator/simulator.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

// Pins toGbk and toUtf8 with tables of exact bytes. Well-formed texts share one table that is run
// in both directions. Bad input is treated differently on each side: toGbk throws, while toUtf8
// puts a replacement character in the result and carries on with the rest.
struct Conversion {
    const char* what;
    std::string utf8;
    std::string gbk;
};

// The embedded zero needs an explicit length of 3, or both strings would end after the first
// letter.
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
    EXPECT_EQ(sdtsim::toGbk(GetParam().utf8), GetParam().gbk);
}

TEST_P(ConversionTest, GbkToUtf8) {
    EXPECT_EQ(sdtsim::toUtf8(GetParam().gbk), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest, ::testing::ValuesIn(kConversions), RowName());

struct BadUtf8 {
    const char* what;
    std::string utf8;
};

// The emoji is valid UTF-8 and fails only because GBK has no code for it, unlike the two malformed
// rows.
const BadUtf8 kBadUtf8[] = {
    {"InvalidByte", "ab\xFF"},
    {"TruncatedSequence", "\xE6\x9C"},
    {"CharacterGbkLacks", "\xF0\x9F\x98\x80" /* an emoji */},
};

class BadUtf8Test : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(BadUtf8Test, ToGbkThrows) {
    EXPECT_THROW(sdtsim::toGbk(GetParam().utf8), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadUtf8Test, ::testing::ValuesIn(kBadUtf8), RowName());

// In these rows gbk is the input and utf8 the expected result. A lead byte without its trail costs
// one replacement character, and the space after it survives.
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
    EXPECT_EQ(sdtsim::toUtf8(GetParam().gbk), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadGbkTest, ::testing::ValuesIn(kBadGbk), RowName());

}  // namespace
}  // namespace sdktest
