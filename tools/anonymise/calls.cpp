// The lines of a recording as the anonymiser rewrites them, each call's buffers by its function.
#include "tools/anonymise/calls.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

#include "sdk/sdt_protocol.h"
#include "tools/anonymise/numbers.h"
#include "tools/anonymise/portrait.h"
#include "tools/anonymise/recorded_bytes.h"
#include "tools/anonymise/texts.h"

namespace anonymiser {
namespace {

using nlohmann::ordered_json;

// Rewrites parsed lines of a recording in place, keeping only what is listed: keepOnly drops every
// other key, and rewrite clears the buffers of a function it has no branch for. anonymiseCall
// checks a line's shape, decodes each buffer, holds it to bufferSize and only then hands it to
// rewrite, which relies on that check for its copies. The Replacements passed through the calls
// carries what was replaced from one line to the next.
void keepOnly(ordered_json& object, std::initializer_list<const char*> known) {
    for (auto item = object.begin(); item != object.end();) {
        const bool keep = std::any_of(known.begin(), known.end(),
                                      [&](const char* name) { return item.key() == name; });
        // erase answers the iterator after the removed key; stepping on from the erased one would
        // be invalid.
        item = keep ? std::next(item) : object.erase(item);
    }
}

std::size_t bufferSize(const std::string& function) {
    if (function == "SDT_GetSAMIDToStr") {
        return sdt::kSamIdBufferSize;
    }
    if (function == "SDT_ReadMngInfo") {
        return sdt::kManagementInfoSize;
    }
    if (function == "Routon_IC_HL_ReadCardSN") {
        return sdt::kIcSerialBufferSize;
    }
    // Also the limit for a function not named above, whose buffers are checked like the others
    // before they are cleared.
    return sdt::kTextBufferSize;
}

// The buffer as the SDK filled it from `offset` on, zero elsewhere, rewritten where it wrote.
void rewrite(Replacements& replacements, const std::string& function, Bytes& bytes,
             std::size_t offset) {
    // Never smaller than a text buffer, whatever the function. The zeros around the recorded bytes
    // also end a text that was recorded without its closing zero.
    Bytes whole(std::max(bufferSize(function), sdt::kTextBufferSize), 0);
    std::copy(bytes.begin(), bytes.end(), whole.begin() + static_cast<long>(offset));
    std::string text;
    for (std::size_t i = offset; i < whole.size() && whole[i] != 0; ++i) {
        text += static_cast<char>(whole[i]);
    }
    // The one text from where the SDK's writing starts, and nothing after it.
    auto put = [&](const std::string& made) {
        std::copy(made.begin(), made.end(), whole.begin() + static_cast<long>(offset));
        std::fill(whole.begin() + static_cast<long>(offset + made.size()), whole.end(), 0);
        replacements.remember(text, made);
    };
    if (function == "ReadBaseMsg" || function == "ReadBaseMsgPhoto") {
        replaceCardTexts(replacements, whole, offset);
    } else if (function == "ReadNewAppMsg") {
        put(madeUpHanzi(replacements, "new-address", text));
    } else if (function == "SDT_GetSAMIDToStr") {
        put(madeUpDigits(replacements, "sam", text));
    } else if (function == "Routon_IC_HL_ReadCardSN") {
        put(madeUpHexDigits(replacements, text));
    } else if (function == "SDT_ReadMngInfo") {
        // Works at fixed places from the buffer's start, not from `offset`, and remembers the
        // serial number itself.
        replaceCardSerial(replacements, whole);
    } else {
        std::fill(whole.begin(), whole.end(), 0);
    }
    // Only the recorded stretch goes back, so the length stays the same: 10 bytes at offset 2 are
    // taken from whole[2] to whole[11].
    std::copy(whole.begin() + static_cast<long>(offset),
              whole.begin() + static_cast<long>(offset + bytes.size()), bytes.begin());
}

}  // namespace

void anonymiseHeader(ordered_json& entry) {
    keepOnly(entry, {"recording", "version", "command", "directory", "real_sdk", "problem"});
}

// Works on the entry directly, so after a Malformed it may be partly rewritten and must not be
// written out.
void anonymiseCall(Replacements& replacements, ordered_json& entry) {
    keepOnly(entry, {"call", "function", "arguments", "duration_us", "result", "outputs", "buffers",
                     "files", "crash", "problem"});
    // Checked first because value() throws the JSON library's own type error for a wrong type. A
    // missing name becomes empty, and its buffers are cleared.
    if (entry.contains("function") && !entry["function"].is_string()) {
        throw Malformed{"\"function\" must be a text"};
    }
    const std::string function = entry.value("function", "");
    if (entry.contains("buffers")) {
        if (!entry["buffers"].is_object()) {
            throw Malformed{"\"buffers\" must be an object"};
        }
        for (auto& [name, buffer] : entry["buffers"].items()) {
            const std::string where = "buffers." + name;
            if (!buffer.is_object() || !buffer.contains("offset") ||
                !buffer["offset"].is_number_unsigned()) {
                throw Malformed{where + " needs an \"offset\", a whole number from 0"};
            }
            keepOnly(buffer, {"offset", "hex"});
            Bytes bytes = fromHex(buffer.value("hex", ordered_json()), where);
            const std::size_t offset = buffer["offset"].get<std::size_t>();
            const std::size_t room = bufferSize(function);
            // The offset is compared first so that room - offset cannot wrap below zero. With a
            // room of 10, offset 8 allows 2 bytes, and offset 10 only an empty buffer.
            if (offset > room || bytes.size() > room - offset) {
                throw Malformed{where + " reaches past the buffer's " + std::to_string(room) +
                                " bytes"};
            }
            rewrite(replacements, function, bytes, offset);
            buffer["hex"] = toHex(bytes);
        }
    }
    if (entry.contains("files")) {
        if (!entry["files"].is_array()) {
            throw Malformed{"\"files\" must be a list"};
        }
        for (ordered_json& file : entry["files"]) {
            if (!file.is_object()) {
                throw Malformed{"each of \"files\" must be an object"};
            }
            keepOnly(file, {"name", "place", "size", "hex"});
            // Every file is treated as a portrait, whatever its name; the replacement has the same
            // length, so "size" still fits.
            file["hex"] = toHex(
                madeUpPortrait(replacements, fromHex(file.value("hex", ordered_json()), "a file")));
        }
    }
}

}  // namespace anonymiser
