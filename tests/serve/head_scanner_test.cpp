// The head's bounds and line discipline, byte by byte, without a socket: each bound at its value
// and one past it, and a head that comes in pieces.
#include "tools/serve/head_scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/serve/limits.h"

namespace {

using serve::HeadScanner;

// A request line and `lines` header lines of `width` bytes each, their line ends not counted.
std::string headOf(std::size_t lines, std::size_t width) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < lines; ++i) {
        head += "X:" + std::string(width - 2, 'a') + "\r\n";
    }
    return head + "\r\n";
}

struct ScanCase {
    const char* name;
    std::string bytes;
    HeadScanner::State state;
    // Complete: the head's length; Refused: the status.
    std::size_t value;
};

const ScanCase kScanCases[] = {
    {"Whole", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadScanner::State::Complete, 27},
    {"WithWhatFollows", "GET / HTTP/1.1\r\n\r\nGET", HeadScanner::State::Complete, 18},
    {"NotYetEnded", "GET / HTTP/1.1\r\nHost: a\r\n", HeadScanner::State::Incomplete, 0},
    {"EndsInACarriageReturn", "GET / HTTP/1.1\r", HeadScanner::State::Incomplete, 0},
    {"BareLineFeed", "GET / HTTP/1.1\nHost: a\r\n\r\n", HeadScanner::State::Refused, 400},
    {"BareLineFeedEnd", "GET / HTTP/1.1\r\n\n", HeadScanner::State::Refused, 400},
    {"BareCarriageReturn", "GET / HTTP/1.1\rHost: a\r\n\r\n", HeadScanner::State::Refused, 400},
    {"CarriageReturnOpeningALine", "GET / HTTP/1.1\r\n\rX: a\r\n\r\n", HeadScanner::State::Refused,
     400},
    {"Nul", std::string("GET / HTTP/1.1\r\nX: \0\r\n\r\n", 24), HeadScanner::State::Refused, 400},
    {"FoldedBySpace", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadScanner::State::Refused, 400},
    {"FirstHeaderLineFolded", "GET / HTTP/1.1\r\n b\r\n\r\n", HeadScanner::State::Refused, 400},
    {"FoldedByTab", "GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", HeadScanner::State::Refused, 400},
    {"EmptyFirstLine", "\r\nGET / HTTP/1.1\r\n\r\n", HeadScanner::State::Refused, 400},
    {"LinesAtTheBound", headOf(serve::kMaxHeaderLines, 4), HeadScanner::State::Complete,
     headOf(serve::kMaxHeaderLines, 4).size()},
    {"LinesOverTheBound", headOf(serve::kMaxHeaderLines + 1, 4), HeadScanner::State::Refused, 431},
    // The line past the bound is refused at its first byte, however short it is.
    {"LinesOverTheBoundByAShortLine",
     headOf(serve::kMaxHeaderLines, 4)
         .insert(headOf(serve::kMaxHeaderLines, 4).size() - 2, "X\r\n"),
     HeadScanner::State::Refused, 431},
    {"LineAtTheBound", headOf(1, serve::kMaxLineBytes), HeadScanner::State::Complete,
     headOf(1, serve::kMaxLineBytes).size()},
    {"LineOverTheBound", headOf(1, serve::kMaxLineBytes + 1), HeadScanner::State::Refused, 431},
    {"RequestLineOverTheBound",
     "GET /" + std::string(serve::kMaxLineBytes - 13, 'a') + " HTTP/1.1\r\n\r\n",
     HeadScanner::State::Refused, 414},
    // The request line, two header lines and the empty line: 16 + 2 * (8181 + 2) + 2 bytes.
    {"HeadAtTheBound", headOf(2, (serve::kMaxHeadBytes - 22) / 2), HeadScanner::State::Complete,
     serve::kMaxHeadBytes},
    {"HeadOverTheBound", headOf(2, (serve::kMaxHeadBytes - 22) / 2).insert(20, "a"),
     HeadScanner::State::Refused, 431},
};

class HeadScanning : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HeadScanning, BoundsAndLineEnds) {
    const ScanCase& row = GetParam();
    HeadScanner scanner;
    const HeadScanner::Result result = scanner.scan(row.bytes);
    EXPECT_EQ(result.state, row.state);
    if (row.state == HeadScanner::State::Complete) {
        EXPECT_EQ(result.headBytes, row.value);
    } else if (row.state == HeadScanner::State::Refused) {
        EXPECT_EQ(result.status, static_cast<int>(row.value));
    }
}

INSTANTIATE_TEST_SUITE_P(Serve, HeadScanning, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte by byte as a slow client sends it: the same verdicts as in one piece.
TEST_P(HeadScanning, TheSameInPieces) {
    const ScanCase& row = GetParam();
    HeadScanner scanner;
    HeadScanner::Result result;
    for (std::size_t end = 1; end <= row.bytes.size(); ++end) {
        result = scanner.scan(std::string_view(row.bytes).substr(0, end));
        if (result.state != HeadScanner::State::Incomplete) {
            break;
        }
    }
    EXPECT_EQ(result.state, row.state);
    if (row.state == HeadScanner::State::Complete) {
        EXPECT_EQ(result.headBytes, row.value);
    }
}

// Asked again once it has decided, the scanner answers the same, whatever more came.
TEST(HeadScanner, KeepsItsVerdict) {
    const std::string complete = "GET / HTTP/1.1\r\n\r\nGET";
    HeadScanner scanner;
    ASSERT_EQ(scanner.scan(complete).state, HeadScanner::State::Complete);
    const HeadScanner::Result again = scanner.scan(complete + " / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(again.state, HeadScanner::State::Complete);
    EXPECT_EQ(again.headBytes, 18U);
    HeadScanner refusing;
    ASSERT_EQ(refusing.scan("GET /\n").state, HeadScanner::State::Refused);
    EXPECT_EQ(refusing.scan("GET /\n HTTP/1.1\r\n\r\n").status, 400);
}

}  // namespace
