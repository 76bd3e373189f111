// The request head's bounds and line discipline, checked byte by byte as the bytes arrive, before
// any parser sees them: the head's size, the number of its lines, each line's length, CRLF line
// ends only, no NUL, no folded line.
#pragma once

#include <cstddef>
#include <string_view>

namespace serve {

class HeadScanner {
public:
    enum class State { Incomplete, Complete, Refused };

    struct Result {
        State state = State::Incomplete;
        // Complete: the head's bytes, its empty line included; what follows is no part of it.
        std::size_t headBytes = 0;
        // Refused: the HTTP status and why.
        int status = 0;
        const char* reason = "";
    };

    // `bytes` are all bytes received since the head began, those given before included; only the
    // new ones are looked at. Once Complete or Refused, the same result is answered.
    Result scan(std::string_view bytes);

private:
    Result refuse(int status, const char* reason);

    Result result_;
    std::size_t scanned_ = 0;
    std::size_t lineStart_ = 0;
    std::size_t lines_ = 0;
};

}  // namespace serve
