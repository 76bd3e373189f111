// The head's field names compared, and the heads Boost.Beast's parser refuses, without a socket:
// each answered with the parser's reason, which the refusal's text carries.
#include "tools/serve/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CaseCase {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
};

const CaseCase kCaseCases[] = {
    {"FirstAndLastCapital", "AZ", "az", true},
    // The characters beside the capitals and beside the small letters are no letters.
    {"BesideTheLetters", "@[", "`{", false},
    {"OtherLetter", "Host", "Hosu", false},
    {"Longer", "Host", "Hosts", false},
};

class NamesIgnoringCase : public ::testing::TestWithParam<CaseCase> {};

TEST_P(NamesIgnoringCase, AreEqualButForAsciiCase) {
    EXPECT_EQ(serve::equalIgnoringCase(GetParam().a, GetParam().b), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Serve, NamesIgnoringCase, ::testing::ValuesIn(kCaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* head;
};

// Heads the scanner lets through, whose lines the parser refuses.
const RefusedCase kRefusedCases[] = {
    {"SpaceInAName", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n"},
    {"NoVersion", "GET /\r\n\r\n"},
    {"LineWithoutAColon", "GET / HTTP/1.1\r\nHost\r\n\r\n"},
};

class RefusedHeads : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHeads, SayWhy) {
    std::string why;
    EXPECT_FALSE(serve::parseHead(GetParam().head, why));
    EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Serve, RefusedHeads, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
