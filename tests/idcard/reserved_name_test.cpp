// A card number whose portrait name would be a device's name on Windows: escaped like any byte
// that cannot stand in a file name, so the portrait lands in a file of its own.
#include <gtest/gtest.h>

#include <string>

#include "idcard/portrait_file.h"

namespace {

struct ReservedCase {
    const char* name;
    std::string number;
    std::string expected;
};

void PrintTo(const ReservedCase& row, std::ostream* out) {
    *out << row.name;
}

const ReservedCase kReserved[] = {
    {"PrinterInCapitals", "RN", "img\\P_52N.bmp"},
    {"PrinterInSmallLetters", "rn", "img\\P_72n.bmp"},
    {"PrinterMixed", "rN", "img\\P_72N.bmp"},
    // Longer or other names are no device's.
    {"LongerThanTheDevice", "RN1", "img\\PRN1.bmp"},
    {"OtherTwoLetters", "RM", "img\\PRM.bmp"},
    {"OneLetter", "R", "img\\PR.bmp"},
    // The escape's own text as a number is escaped again, so the two never meet.
    {"TheEscapeAsANumber", "_52N", "img\\P_5F52N.bmp"},
};

class ReservedName : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedName, IsEscaped) {
    EXPECT_EQ(portrait::portraitPath(GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Portraits, ReservedName, ::testing::ValuesIn(kReserved),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
