// Fuzzes the full-mode record fill with any text and message buffers behind any number of the
// caller's entries.
//
// Input: one byte (the caller's entries, modulo 20), the text buffer's 1024 bytes, then the
// message buffer's bytes; a short input leaves the rest of both buffers zero.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "idcard/card_record.h"

using fuzzing::require;

namespace {

// The host's USELESS set, the blanks a full read takes off both ends of every card text.
std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t callers = data[0] % 20;
    const auto text = std::make_unique<cardrecord::TextBuffer>();
    const auto message = std::make_unique<cardrecord::TextBuffer>();
    const std::size_t textBytes = std::min(size - 1, text->size());
    fuzzing::fill(*text, data + 1, textBytes);
    fuzzing::fill(*message, data + 1 + textBytes, size - 1 - textBytes);
    std::vector<std::string> record = fuzzing::callersRecord(callers);

    cardrecord::appendFull(record, *text, *message);

    require(record.size() == fuzzing::filledLength(callers),
            "thirteen entries, or the caller's plus ten");
    require(fuzzing::keepsCallersEntries(record, callers),
            "the caller's entries stay as they were");
    std::size_t position = callers;
    for (const sdt::TextField& field : cardrecord::kCardTexts) {
        require(record[position++] == trimmed(fuzzing::textAt(*text, field.offset, field.room)),
                "each text trimmed and within its own room");
    }
    require(record[position++] == fuzzing::textAt(*message, 0, message->size()),
            "the message untrimmed and within its buffer");
    for (; position < record.size(); ++position) {
        require(record[position].empty(), "the fill-up is empty");
    }
    return 0;
}
