// Fuzzes the anonymiser (idr210 anonymise): for any recording it accepts, nothing of the person
// survives and the copy replays as the recording does.
//
// - Survives: a text the SDK wrote (the identity card's nine, the new address, the SAM
//   identifier, the IC card's serial number) that a made-up one could hold only rarely by chance
//   (eight digits, three hanzi, six letters), or the card's serial number in the management
//   information (without a zero byte, which padding holds anyway), found in the copy as its
//   bytes in a buffer or file (bitmap headers aside, which are kept), or in a text of the copy
//   (all but the names of functions and places) as its bytes, its UTF-8, in hexadecimal digits
//   of either case or in base64 at any alignment; or a 16-byte run of a portrait's pixels (not
//   all black) found in the bytes of a buffer or file. A made-up value may hold an original one
//   by chance: only what the copies under three seeds all hold survives.
// - Replays: a recording the simulator loads gives a copy it loads, whose calls have the same
//   functions, arguments, results, crashes, variables, durations, buffer offsets and lengths, and
//   portrait places and sizes.
// A refusal names the line. The same input gives the same copy.
//
// Input: the recording file's bytes, any; the seeds are recordings made over the simulator.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "fuzz/recording_files.h"
#include "gbk/gbk.h"
#include "sdk/sdt_protocol.h"
#include "sdk/simulator/simulator.h"
#include "tools/anonymise/recording.h"
#include "tools/exit_codes.h"

using fuzzing::require;
using nlohmann::json;

namespace {

constexpr const char* kSource = "fuzz.jsonl";
constexpr std::size_t kPixelRun = 16;

std::string hexOf(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string base64Of(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            out += alphabet[(group >> shift) & 63];
        }
    }
    return out;
}

std::string bytesOf(const json& hex) {
    std::string bytes;
    if (!hex.is_string()) {
        return bytes;
    }
    const std::string& digits = hex.get_ref<const std::string&>();
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A bitmap's headers, which the anonymiser keeps: the file header and the information header, at
// most as long as the largest kind.
std::size_t bitmapHeaders(const std::string& file) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        return 0;
    }
    auto number = [&](std::size_t at) {
        std::size_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(file[at + i]);
        }
        return value;
    };
    return std::min({number(10), 14 + std::min(number(14), std::size_t{124}), file.size()});
}

// The texts of a buffer the SDK wrote from `offset` on, as a module reads them.
std::vector<std::string> textsOf(const std::string& function, const std::string& written,
                                 std::size_t offset) {
    std::string whole(sdt::kTextBufferSize, '\0');
    whole.replace(offset, written.size(), written);
    auto textFrom = [&](std::size_t from, std::size_t end) {
        std::string text;
        for (std::size_t i = from; i < end && whole[i] != '\0'; ++i) {
            text += whole[i];
        }
        return text;
    };
    std::vector<std::string> texts;
    if (function == "ReadBaseMsg" || function == "ReadBaseMsgPhoto") {
        for (const sdt::TextField& field : sdt::kTextFields) {
            texts.push_back(textFrom(std::max(field.offset, offset), field.offset + field.room));
        }
    } else if (function == "ReadNewAppMsg" || function == "SDT_GetSAMIDToStr" ||
               function == "Routon_IC_HL_ReadCardSN") {
        texts.push_back(textFrom(offset, whole.size()));
    } else if (function == "SDT_ReadMngInfo" && offset <= sdt::kSerialOffset &&
               offset + written.size() >= sdt::kSerialOffset + sdt::kSerialLength) {
        texts.push_back(whole.substr(sdt::kSerialOffset, sdt::kSerialLength));
    }
    return texts;
}

// Whether a made-up value could hold the text by chance only rarely: the bits of randomness of
// the characters made up in its place (a digit 3.3, a letter 4.7, a byte of a hanzi 5.9, a kept
// punctuation mark none) reach 26, as eight digits or three hanzi do.
bool distinctive(const std::string& text) {
    double bits = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        bits += std::isdigit(byte) != 0   ? 3.3
                : std::isalpha(byte) != 0 ? 4.7
                : byte >= 0x80            ? 5.9
                                          : 0;
    }
    return bits >= 26;
}

// The person's values in the input: its texts and serial numbers, and its pixel runs.
struct Personal {
    std::vector<std::string> texts;
    std::vector<std::string> pixelRuns;
};

Personal personalOf(const std::vector<json>& lines) {
    Personal personal;
    for (const json& entry : lines) {
        // A header's buffers, if it names any, are dropped unread.
        if (entry.contains("recording")) {
            continue;
        }
        const std::string function =
            entry.contains("function") && entry["function"].is_string() ? entry["function"] : "";
        const json buffers = entry.value("buffers", json::object());
        for (const auto& [name, buffer] : buffers.items()) {
            const std::string written = bytesOf(buffer["hex"]);
            for (const std::string& text : textsOf(function, written, buffer["offset"])) {
                // A serial number with a zero byte could be a buffer's padding.
                const bool serial = function == "SDT_ReadMngInfo";
                if (serial ? text.find('\0') == std::string::npos : distinctive(text)) {
                    personal.texts.push_back(text);
                }
            }
        }
        for (const json& file : entry.value("files", json::array())) {
            const std::string bytes = bytesOf(file["hex"]);
            for (std::size_t at = bitmapHeaders(bytes); at + kPixelRun <= bytes.size(); ++at) {
                // Black, as the zeros a cleared buffer holds anyway.
                const std::string run = bytes.substr(at, kPixelRun);
                if (run.find_first_not_of('\0') != std::string::npos) {
                    personal.pixelRuns.push_back(run);
                }
            }
        }
    }
    return personal;
}

// A copy as the search sees it: the bytes of its buffers and files, its texts, and every run of
// its bytes as long as a pixel run.
struct Searched {
    std::string bytes;
    std::string texts;
    std::unordered_set<std::string_view> runs;
};

void collect(const json& value, const std::string& key, Searched& searched) {
    if (value.is_string()) {
        if (key != "function" && key != "place" && key != "hex") {
            searched.texts += value.get<std::string>() + '\n';
        }
    } else if (value.is_object()) {
        for (const auto& [name, item] : value.items()) {
            collect(item, name, searched);
        }
    } else if (value.is_array()) {
        for (const json& item : value) {
            collect(item, key, searched);
        }
    }
}

Searched searchedOf(const std::vector<json>& lines) {
    Searched searched;
    for (const json& entry : lines) {
        collect(entry, "", searched);
        const json buffers = entry.value("buffers", json::object());
        for (const auto& [name, buffer] : buffers.items()) {
            searched.bytes += bytesOf(buffer["hex"]) + '\0';
        }
        for (const json& file : entry.value("files", json::array())) {
            const std::string bytes = bytesOf(file["hex"]);
            searched.bytes += bytes.substr(bitmapHeaders(bytes)) + '\0';
        }
    }
    return searched;
}

void indexRuns(Searched& searched) {
    const std::string_view bytes = searched.bytes;
    for (std::size_t at = 0; at + kPixelRun <= bytes.size(); ++at) {
        searched.runs.insert(bytes.substr(at, kPixelRun));
    }
}

std::vector<std::string> textForms(const std::string& text) {
    std::vector<std::string> forms{text, gbk::toUtf8(text), hexOf(text, "0123456789abcdef"),
                                   hexOf(text, "0123456789ABCDEF")};
    for (std::size_t skip = 0; skip < 3 && text.size() >= skip + 3; ++skip) {
        forms.push_back(base64Of(text.substr(skip)));
    }
    return forms;
}

bool holds(const Searched& searched, const std::string& text) {
    if (searched.bytes.find(text) != std::string::npos) {
        return true;
    }
    for (const std::string& form : textForms(text)) {
        if (searched.texts.find(form) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<json> linesOf(const std::string& text) {
    std::vector<json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            lines.push_back(json::parse(text.substr(start, end - start), nullptr, false));
        }
        start = end + 1;
    }
    return lines;
}

// What a replay takes of a call: all but its texts, and its arguments only where a module could
// match them, integers and nulls.
json replayedPart(const json& call) {
    json part;
    for (const char* key : {"function", "result", "outputs", "duration_us"}) {
        if (call.contains(key)) {
            part[key] = call[key];
        }
    }
    part["crash"] = call.contains("crash");
    const json arguments = call.value("arguments", json::object());
    if (std::all_of(arguments.begin(), arguments.end(),
                    [](const json& a) { return a.is_number_integer() || a.is_null(); })) {
        part["arguments"] = arguments;
    }
    const json buffers = call.value("buffers", json::object());
    for (const auto& [name, buffer] : buffers.items()) {
        part["buffers"][name] = {buffer["offset"], buffer["hex"].get<std::string>().size()};
    }
    for (const json& file : call.value("files", json::array())) {
        part["files"].push_back(
            {file["place"], file.value("size", json()), file["hex"].get<std::string>().size()});
    }
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string copy;
    try {
        copy = anonymiser::anonymisedRecording(text, kSource);
    } catch (const Failure& refusal) {
        require(refusal.code() == kScenarioUnusable &&
                    std::string(refusal.what())
                            .rfind(std::string("recording '") + kSource + "', line ", 0) == 0,
                "a refusal names the line");
        return 0;
    }
    require(anonymiser::anonymisedRecording(text, kSource) == copy,
            "the same input, the same copy");
    const std::vector<json> input = linesOf(text);
    const std::vector<json> output = linesOf(copy);
    require(
        output.size() == input.size() &&
            std::all_of(output.begin(), output.end(), [](const json& l) { return l.is_object(); }),
        "a line of the copy for each line");

    // Empty lines are left out, so these are the same recording under other seeds.
    Searched searched[] = {
        searchedOf(output),
        searchedOf(linesOf(anonymiser::anonymisedRecording(text + "\n", kSource))),
        searchedOf(linesOf(anonymiser::anonymisedRecording(text + "\n\n", kSource)))};
    auto survives = [&](const std::string& value) {
        return std::all_of(std::begin(searched), std::end(searched),
                           [&](const Searched& copyOf) { return holds(copyOf, value); });
    };
    const Personal personal = personalOf(input);
    for (const std::string& value : personal.texts) {
        if (survives(value)) {
            std::fprintf(stderr, "survives: %s\n", hexOf(value, "0123456789abcdef").c_str());
            require(false, "no text of the person survives");
        }
    }
    if (!personal.pixelRuns.empty()) {
        for (Searched& copyOf : searched) {
            indexRuns(copyOf);
        }
    }
    for (const std::string& run : personal.pixelRuns) {
        require(!std::all_of(std::begin(searched), std::end(searched),
                             [&](const Searched& copyOf) { return copyOf.runs.count(run) != 0; }),
                "no run of the portrait's pixels survives");
    }

    if (recordingfuzz::loadRecording(recordingfuzz::writeScratchFile("in.jsonl", text))) {
        return 0;
    }
    const auto refusal =
        recordingfuzz::loadRecording(recordingfuzz::writeScratchFile("out.jsonl", copy));
    if (refusal) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        require(false, "the copy of a recording that replays replays");
    }
    const std::vector<json> before = recordingfuzz::callLines(text);
    const std::vector<json> after = recordingfuzz::callLines(copy);
    require(before.size() == after.size(), "the same calls");
    for (std::size_t i = 0; i < before.size(); ++i) {
        require(replayedPart(before[i]) == replayedPart(after[i]), "each call replays as recorded");
    }
    return 0;
}
