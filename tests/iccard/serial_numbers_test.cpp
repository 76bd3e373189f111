// Tests of the serial-number texts: the worked examples, hostile IC buffers and result codes.
#include "iccard/serial_numbers.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/full_match.h"
#include "tests/support/guarded_buffer.h"

namespace {

using serialnumbers::IcSerialBuffer;
using serialnumbers::ManagementInfo;

// Guarded, since the SDK may leave the text without a terminator.
GuardedBuffer<IcSerialBuffer> icBuffer(const std::string& text) {
    GuardedBuffer<IcSerialBuffer> buffer;
    // Copies text.size() bytes and adds no terminator, so a zero byte inside the text is carried
    // over too; the text must not be longer than the buffer.
    std::memcpy(buffer->data(), text.data(), text.size());
    return buffer;
}

GuardedBuffer<ManagementInfo> managementInfo(const unsigned char (&number)[4],
                                             unsigned char elsewhere = 0) {
    GuardedBuffer<ManagementInfo> info;
    // Filled before the number is copied in; the other way round the fill would overwrite bytes 4
    // to 7.
    info->fill(elsewhere);
    std::memcpy(info->data() + 4, number, 4);
    return info;
}

struct IcCase {
    const char* name;
    const char* text;
    const char* expected;
};

// Failures name the row, not its bytes.
void PrintTo(const IcCase& row, std::ostream* out) {
    *out << row.name;
}

class IcSerial : public ::testing::TestWithParam<IcCase> {};

// The first eight hexadecimal digits are read as one number, its four bytes are reversed and the
// result is written in decimal, padded to ten digits. "1A2B3C4D" becomes 0x4D3C2B1A, which is
// 1295788826.
TEST_P(IcSerial, GivesTheTextOfTheReversedNumber) {
    EXPECT_EQ(serialnumbers::icSerialText(*icBuffer(GetParam().text)), GetParam().expected);
}

// Short texts count as small numbers: "ABCD" is 0x0000ABCD, reversed 0xCDAB0000, so 3450535936. Of
// fourteen digits only 04A1B2C3 counts, reversed 0xC3B2A104, so 3283263748. An empty text stays
// empty instead of becoming ten zeros.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, IcSerial,
                         ::testing::Values(IcCase{"EightDigits", "1A2B3C4D", "1295788826"},
                                           IcCase{"LowerCase", "1a2b3c4d", "1295788826"},
                                           IcCase{"One", "00000001", "0016777216"},
                                           IcCase{"FourDigits", "ABCD", "3450535936"},
                                           IcCase{"FourteenDigits", "04A1B2C3D4E5F6", "3283263748"},
                                           IcCase{"Largest", "FFFFFFFF", "4294967295"},
                                           IcCase{"None", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is read as sscanf's "%08X" reads it.
INSTANTIATE_TEST_SUITE_P(
    AsScanfReads, IcSerial,
    ::testing::Values(IcCase{"PrefixCountsInTheWidth", "0x1A2B3C4D", "1009457664"},
                      IcCase{"LeadingBlanksSkipped", " \t1A2B3C4D", "1295788826"},
                      IcCase{"SevenDigits", "1A2B3C4", "3300106753"},
                      IcCase{"StopsAtNonDigit", "1A2B-3C4D", "0723124224"},
                      IcCase{"NotHexadecimalGivesZeros", "XYZ", "0000000000"},
                      IcCase{"BlanksOnlyGiveZeros", "   ", "0000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcSerialBuffer, TextWithoutAnyZeroByteIsReadWithinTheBuffer) {
    std::string text = "1A2B3C4D";
    // Sevens take up the rest of the buffer, so a reader that looks for a terminator would run
    // past its end. The result is still that of the first eight digits.
    text.resize(serialnumbers::IcSerialBuffer().size(), '7');
    EXPECT_EQ(serialnumbers::icSerialText(*icBuffer(text)), "1295788826");
}

TEST(IcSerialBuffer, EmptyFirstByteGivesEmptyWhateverFollows) {
    // The length 9 is passed because a plain C string would end at the zero byte. The literal is
    // split because "\01" in one piece would be read as a single octal escape.
    EXPECT_EQ(serialnumbers::icSerialText(*icBuffer(std::string("\0"
                                                                "1A2B3C4D",
                                                                9))),
              "");
}

struct IdentityCase {
    const char* name;
    unsigned char number[4];
    const char* expected;
};

// Failures name the row, not its bytes.
void PrintTo(const IdentityCase& row, std::ostream* out) {
    *out << row.name;
}

class IdentitySerial : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentitySerial, GivesBytesFourToSevenMostSignificantFirst) {
    // 144 is the result code that lets the number through. Bytes 0x00 0x12 0xD6 0x87 make
    // 0x0012D687, which is 1234567 and is padded to "0001234567".
    EXPECT_EQ(serialnumbers::identitySerialText(144, *managementInfo(GetParam().number)),
              GetParam().expected);
}

TEST_P(IdentitySerial, IgnoresEveryOtherByte) {
    // With 0xA5 in each byte outside 4 to 7, a read at a wrong offset would change the number.
    EXPECT_EQ(serialnumbers::identitySerialText(144, *managementInfo(GetParam().number, 0xA5)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, IdentitySerial,
    ::testing::Values(IdentityCase{"Ascending", {0x12, 0x34, 0x56, 0x78}, "0305419896"},
                      IdentityCase{"Padded", {0x00, 0x12, 0xD6, 0x87}, "0001234567"},
                      IdentityCase{"Largest", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
                      IdentityCase{"Zero", {0x00, 0x00, 0x00, 0x00}, "0000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

class IdentityResult : public ::testing::TestWithParam<int> {};

TEST_P(IdentityResult, AnythingButOkGivesEmptyWhateverTheBuffer) {
    const unsigned char number[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(serialnumbers::identitySerialText(GetParam(), *managementInfo(number)), "");
    EXPECT_EQ(serialnumbers::identitySerialText(GetParam(), *managementInfo(number, 0xFF)), "");
}

// Covers the neighbours 143 and 145, the negated code, and 0x190, which is 256 + 144 and would
// pass if only the low byte were compared.
INSTANTIATE_TEST_SUITE_P(NotOk, IdentityResult,
                         ::testing::Values(0, 1, -1, 143, 145, -144, 0x190, 0x9000));

// Each bit alone and all bits below it, so small and large numbers alike keep ten digits.
TEST(SerialText, EveryNonEmptyResultIsExactlyTenDigits) {
    for (int bit = 0; bit < 32; ++bit) {
        // Bit 0 gives 1 and 0, bit 31 gives 2147483648 and 2147483647.
        for (const unsigned int value : {1u << bit, (1u << bit) - 1u}) {
            const unsigned char number[4] = {
                static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
            // Eight digits and the terminator.
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", value);
            EXPECT_THAT(serialnumbers::identitySerialText(144, *managementInfo(number)),
                        FullyMatches("[0-9]{10}"))
                << value;
            EXPECT_THAT(serialnumbers::icSerialText(*icBuffer(hex)), FullyMatches("[0-9]{10}"))
                << hex;
        }
    }
}

}  // namespace
