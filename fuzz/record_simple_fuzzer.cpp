// Fuzzes the simple-mode record fill with any text buffer behind any number of the caller's
// entries.
//
// Input: one byte (the caller's entries, modulo 20), then the text buffer's bytes.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "idcard/card_record.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t callers = data[0] % 20;
    // On the heap, so that AddressSanitizer sees any read past the buffer's end.
    const auto text = std::make_unique<cardrecord::TextBuffer>();
    fuzzing::fill(*text, data + 1, size - 1);
    std::vector<std::string> record = fuzzing::callersRecord(callers);

    cardrecord::appendSimple(record, *text);

    require(record.size() == fuzzing::filledLength(callers),
            "thirteen entries, or the caller's plus ten");
    require(fuzzing::keepsCallersEntries(record, callers),
            "the caller's entries stay as they were");
    std::size_t position = callers;
    for (const sdt::TextField& field : cardrecord::kCardTexts) {
        require(record[position++] == fuzzing::textAt(*text, field.offset, field.room),
                "each text untrimmed and within its own room");
    }
    for (; position < record.size(); ++position) {
        require(record[position].empty(), "position 9 and the fill-up are empty");
    }
    return 0;
}
