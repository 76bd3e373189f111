// The heads Boost.Beast's parser refuses, without a socket: each answered with the parser's reason,
// which the refusal's text carries.
#include "tools/serve/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
