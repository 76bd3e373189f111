// What the fuzz targets share: a loud stop on a broken property, the SDK buffers filled from the
// input, the texts read within their rooms, and the form of a serial text.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "idcard/card_record.h"

namespace fuzzing {

// An abort is a crash to libFuzzer: it keeps the input as an artifact and fails the run.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// The bytes of the input, as far as they go, in a zero-filled buffer, as the SDK leaves it.
template <typename Buffer>
void fill(Buffer& buffer, const std::uint8_t* data, std::size_t size) {
    std::fill(buffer.begin(), buffer.end(), 0);
    if (size > 0) {
        std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
    }
}

// A serial-number text: exactly ten decimal digits.
inline bool isTenDigits(const std::string& text) {
    return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// A record that the caller had already filled with `count` entries.
inline std::vector<std::string> callersRecord(std::size_t count) {
    std::vector<std::string> record;
    for (std::size_t i = 0; i < count; ++i) {
        record.push_back("caller " + std::to_string(i));
    }
    return record;
}

inline bool keepsCallersEntries(const std::vector<std::string>& record, std::size_t count) {
    const std::vector<std::string> callers = callersRecord(count);
    return record.size() >= count && std::equal(callers.begin(), callers.end(), record.begin());
}

// The record length after a fill that appended ten entries behind `callers` of the caller's.
inline std::size_t filledLength(std::size_t callers) {
    return std::max(cardrecord::kRecordLength, callers + cardrecord::kFillLength);
}

// The text that starts at `offset`: up to its first zero byte, never beyond its room.
template <typename Buffer>
std::string textAt(const Buffer& buffer, std::size_t offset, std::size_t room) {
    std::string text;
    for (std::size_t i = offset; i < offset + room && buffer[i] != 0; ++i) {
        text.push_back(static_cast<char>(buffer[i]));
    }
    return text;
}

}  // namespace fuzzing
