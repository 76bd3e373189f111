// The byte-by-byte checks of head_scanner.h.
#include "tools/serve/head_scanner.h"

#include "tools/serve/limits.h"

namespace serve {

// Checks a request head as it arrives and settles on one lasting result. Each call goes on at
// scanned_, while lineStart_ and lines_ remember the line it is in, so a head may come in pieces
// cut anywhere. A fault goes through refuse, which stores it for the calls that follow.
HeadScanner::Result HeadScanner::refuse(int status, const char* reason) {
    result_.state = State::Refused;
    result_.status = status;
    result_.reason = reason;
    return result_;
}

HeadScanner::Result HeadScanner::scan(std::string_view bytes) {
    if (result_.state != State::Incomplete) {
        return result_;
    }
    for (; scanned_ < bytes.size(); ++scanned_) {
        if (scanned_ >= kMaxHeadBytes) {
            return refuse(431, "the request head is larger than the service takes");
        }
        const char c = bytes[scanned_];
        // The offset of c in its line: in "GET / HTTP/1.1\r\n" the CR has 14 and the LF 15.
        const std::size_t length = scanned_ - lineStart_;
        if (c == '\0') {
            return refuse(400, "the request head holds a NUL byte");
        }
        // A CR that ends one call's bytes is judged in the next call, by the byte after it.
        if (length > 0 && bytes[scanned_ - 1] == '\r' && c != '\n') {
            return refuse(400, "the request head holds a carriage return without a line feed");
        }
        if (c == '\n') {
            if (length == 0 || bytes[scanned_ - 1] != '\r') {
                return refuse(400, "the request head has a line that ends without CRLF");
            }
            // Only a CR stands before this LF, so the line is empty and ends the head.
            if (length == 1) {
                if (lines_ == 0) {
                    return refuse(400, "the request begins with an empty line");
                }
                result_.state = State::Complete;
                result_.headBytes = scanned_ + 1;
                return result_;
            }
            ++lines_;
            lineStart_ = scanned_ + 1;
            continue;
        }
        if (length == 0 && lines_ > 0 && (c == ' ' || c == '\t')) {
            return refuse(400, "the request head has a folded header line");
        }
        // lines_ counts the request line too, so exactly kMaxHeaderLines header lines still pass.
        if (length == 0 && c != '\r' && lines_ > kMaxHeaderLines) {
            return refuse(431, "the request has more header lines than the service takes");
        }
        // A line's CR is no part of its length.
        if (c != '\r' && length >= kMaxLineBytes) {
            return lines_ == 0 ? refuse(414, "the request line is longer than the service takes")
                               : refuse(431, "a header line is longer than the service takes");
        }
    }
    return result_;
}

}  // namespace serve
