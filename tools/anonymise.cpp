// The anonymiser of recordings: the recorded bytes rewritten in place, field by field.
#include "tools/anonymise.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gbk/gbk.h"
#include "sdk/sdt_protocol.h"
#include "tools/exit_codes.h"
#include "tools/platform.h"

namespace {

using nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

std::uint64_t fnv1a(const std::string& text, std::uint64_t hash = 14695981039346656037ull) {
    for (unsigned char byte : text) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

// A malformed recording, told with its line by anonymiseRecording.
struct Malformed {
    std::string problem;
};

Bytes fromHex(const ordered_json& value, const std::string& where) {
    auto digit = [](char c) {
        const std::string digits = "0123456789abcdef";
        const std::size_t at = digits.find(static_cast<char>(std::tolower(c)));
        return at == std::string::npos ? -1 : static_cast<int>(at);
    };
    if (!value.is_string() || value.get_ref<const std::string&>().size() % 2 != 0) {
        throw Malformed{where + " must be an even number of hexadecimal digits"};
    }
    const std::string& hex = value.get_ref<const std::string&>();
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (digit(hex[i]) < 0 || digit(hex[i + 1]) < 0) {
            throw Malformed{where + ": not a hexadecimal digit in " + hex.substr(i, 2)};
        }
        bytes.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A person's made-up identity: the ID number's birth date and sex decide the other fields'.
struct Person {
    std::string idNumber;
    std::string birthDate;
    bool male = true;
};

// GB 11643's check character of the first 17 digits.
char checkCharacter(const std::string& first17) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        sum += (first17[i] - '0') * weights[i];
    }
    return "10X98765432"[sum % 11];
}

class Anonymiser {
public:
    explicit Anonymiser(std::uint64_t seed) : seed_(seed) {}

    // The made-up replacement of `original` of this kind, the same each time it is asked for.
    std::mt19937_64 randomFor(const std::string& kind, const std::string& original) const {
        return std::mt19937_64(fnv1a(kind + '\0' + original, seed_));
    }

    // Hanzi of GB2312's first level, two bytes each, a digit when the length is odd; an empty
    // text stays empty.
    std::string hanzi(const std::string& kind, const std::string& original) const {
        if (original.empty()) {
            return original;
        }
        for (std::string salt;; salt += '+') {
            std::mt19937_64 random = randomFor(kind + salt, original);
            std::string text;
            while (text.size() + 2 <= original.size()) {
                text += static_cast<char>(0xb0 + random() % 0x28);
                text += static_cast<char>(0xa1 + random() % 0x59);
            }
            if (text.size() < original.size()) {
                text += static_cast<char>('1' + random() % 9);
            }
            if (text != original) {
                return text;
            }
        }
    }

    std::string digits(const std::string& kind, const std::string& original) const {
        for (std::string salt;; salt += '+') {
            std::mt19937_64 random = randomFor(kind + salt, original);
            std::string text;
            for (char c : original) {
                text += c >= '0' && c <= '9' ? static_cast<char>('0' + random() % 10) : c;
            }
            if (text != original || !allDigits(original)) {
                return text;
            }
        }
    }

    std::string hexDigits(const std::string& original) const {
        std::mt19937_64 random = randomFor("ic-serial", original);
        std::string text;
        for (char c : original) {
            const bool hex = std::isxdigit(static_cast<unsigned char>(c)) != 0;
            text += hex ? "0123456789ABCDEF"[random() % 16] : c;
        }
        return text == original && !original.empty() ? hexDigits(original + "+") : text;
    }

    Person person(const std::string& originalId) const {
        for (std::string salt;; salt += '+') {
            std::mt19937_64 random = randomFor("person" + salt, originalId);
            Person made;
            const int year = 1950 + static_cast<int>(random() % 55);
            const int month = 1 + static_cast<int>(random() % 12);
            const int day = 1 + static_cast<int>(random() % 28);
            char date[16];
            std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
            made.birthDate = date;
            const int sequence = static_cast<int>(random() % 1000);
            made.male = sequence % 2 == 1;
            char first17[32];
            std::snprintf(first17, sizeof first17, "%06d%s%03d",
                          110101 + static_cast<int>(random() % 8), date, sequence);
            made.idNumber = std::string(first17) + checkCharacter(first17);
            if (made.idNumber != originalId) {
                return made;
            }
        }
    }

    // The nine texts of a text buffer the SDK wrote from byte `from` on: each text, or the part of
    // it the SDK wrote, replaced, and the rest of its field's room cleared, where the SDK may have
    // left bytes of another text.
    void textBuffer(Bytes& whole, std::size_t from) {
        auto start = [&](const sdt::TextField& place) { return std::max(place.offset, from); };
        auto field = [&](const sdt::TextField& place) {
            std::string text;
            for (std::size_t i = start(place); i < place.offset + place.room && whole[i] != 0;
                 ++i) {
                text += static_cast<char>(whole[i]);
            }
            return text;
        };
        auto put = [&](const sdt::TextField& place, const std::string& original,
                       const std::string& made) {
            const std::size_t at = start(place);
            const std::size_t end = place.offset + place.room;
            if (at >= end) {
                return;
            }
            std::copy(made.begin(), made.end(), whole.begin() + static_cast<long>(at));
            std::fill(whole.begin() + static_cast<long>(at + made.size()),
                      whole.begin() + static_cast<long>(end), 0);
            remember(original, made);
        };
        const std::string idNumber = field(sdt::kIdNumberField);
        const Person made = person(idNumber);
        const std::string name = field(sdt::kNameField);
        put(sdt::kNameField, name, hanzi("name", name));
        const std::string sex = field(sdt::kSexField);
        // 男 and 女 in GBK.
        put(sdt::kSexField, sex,
            sex.size() == 2 ? std::string(made.male ? "\xC4\xD0" : "\xC5\xAE") : hanzi("sex", sex));
        const std::string nation = field(sdt::kNationField);
        put(sdt::kNationField, nation, hanzi("nation", nation));
        const std::string birthDate = field(sdt::kBirthDateField);
        put(sdt::kBirthDateField, birthDate,
            birthDate.size() == 8 && idNumber.size() == 18 ? made.birthDate
                                                           : date("birth", birthDate, 1950));
        const std::string address = field(sdt::kAddressField);
        put(sdt::kAddressField, address, hanzi("address", address));
        put(sdt::kIdNumberField, idNumber,
            idNumber.size() == 18 ? made.idNumber : digits("id", idNumber));
        const std::string authority = field(sdt::kIssuingAuthorityField);
        put(sdt::kIssuingAuthorityField, authority, hanzi("authority", authority));
        const std::string validFrom = field(sdt::kValidFromField);
        const std::string validTo = field(sdt::kValidToField);
        const std::string madeFrom = date("valid", validFrom, 2005);
        put(sdt::kValidFromField, validFrom, madeFrom);
        // The same span of validity, "长期" (no end) kept.
        if (allDigits(validFrom) && allDigits(validTo) && validFrom.size() == 8 &&
            validTo.size() == 8 && allDigits(madeFrom)) {
            const int years = std::stoi(validTo.substr(0, 4)) - std::stoi(validFrom.substr(0, 4));
            put(sdt::kValidToField, validTo,
                std::to_string(std::stoi(madeFrom.substr(0, 4)) + years) + madeFrom.substr(4));
        } else {
            put(sdt::kValidToField, validTo,
                allDigits(validTo) ? date("valid-to", validTo, 2025) : validTo);
        }
    }

    // A date of the same form: eight digits become a real date from `fromYear` on.
    std::string date(const std::string& kind, const std::string& original, int fromYear) const {
        if (original.size() != 8 || !allDigits(original)) {
            return digits(kind, original);
        }
        std::mt19937_64 random = randomFor(kind, original);
        char made[16];
        std::snprintf(made, sizeof made, "%04d%02d%02d", fromYear + static_cast<int>(random() % 20),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        return made == original ? date(kind + "+", original, fromYear) : made;
    }

    // A bitmap keeps its headers (sizes only): the file header and the information header, at
    // most as long as the largest kind; its other bytes, or a file that is no bitmap, become a
    // synthetic picture.
    Bytes portrait(const Bytes& original) const {
        auto number = [&](std::size_t at) {
            return original[at] | original[at + 1] << 8 | original[at + 2] << 16 |
                   static_cast<std::size_t>(original[at + 3]) << 24;
        };
        std::size_t headers = 0;
        if (original.size() >= 54 && original[0] == 'B' && original[1] == 'M') {
            headers = std::min(
                {number(10), 14 + std::min(number(14), std::size_t{124}), original.size()});
        }
        Bytes made(original.begin(), original.begin() + static_cast<long>(headers));
        std::mt19937_64 random = randomFor("portrait", toHex(original));
        const unsigned base = static_cast<unsigned>(random() % 64);
        for (std::size_t i = headers; i < original.size(); ++i) {
            // Soft bands with a little noise: nothing of the original's pixels.
            made.push_back(static_cast<unsigned char>(96 + base + (i / 97) % 64 + random() % 8));
        }
        return made;
    }

    // A call's line: its known keys alone, every buffer and file rewritten; a function it does
    // not know keeps none of its buffers' bytes. Throws Malformed.
    void call(ordered_json& entry) {
        keepOnly(entry, {"call", "function", "arguments", "duration_us", "result", "outputs",
                         "buffers", "files", "crash", "problem"});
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
                if (offset > room || bytes.size() > room - offset) {
                    throw Malformed{where + " reaches past the buffer's " + std::to_string(room) +
                                    " bytes"};
                }
                rewrite(function, bytes, offset);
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
                file["hex"] = toHex(portrait(fromHex(file.value("hex", ordered_json()), "a file")));
            }
        }
    }

    static void header(ordered_json& entry) {
        keepOnly(entry, {"recording", "version", "command", "directory", "real_sdk", "problem"});
    }

    // Every replaced text, as the UTF-8 of the header's command and folders and of the problems
    // writes it, replaced in every text of the line but the recorded bytes; the longest first,
    // so a birth date inside an ID number goes with the number.
    void sweep(ordered_json& value) const {
        if (value.is_string()) {
            std::string& text = value.get_ref<std::string&>();
            for (const auto& [original, made] : replacements_) {
                for (std::size_t at = text.find(original); at != std::string::npos;
                     at = text.find(original, at + made.size())) {
                    text.replace(at, original.size(), made);
                }
            }
        } else if (value.is_object()) {
            for (auto& [key, item] : value.items()) {
                if (key != "hex") {
                    sweep(item);
                }
            }
        } else if (value.is_array()) {
            for (ordered_json& item : value) {
                sweep(item);
            }
        }
    }

private:
    struct LongestFirst {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        }
    };

    static void keepOnly(ordered_json& object, std::initializer_list<const char*> known) {
        for (auto item = object.begin(); item != object.end();) {
            const bool keep = std::any_of(known.begin(), known.end(),
                                          [&](const char* name) { return item.key() == name; });
            item = keep ? std::next(item) : object.erase(item);
        }
    }

    static std::size_t bufferSize(const std::string& function) {
        if (function == "SDT_GetSAMIDToStr") {
            return sdt::kSamIdBufferSize;
        }
        if (function == "SDT_ReadMngInfo") {
            return sdt::kManagementInfoSize;
        }
        if (function == "Routon_IC_HL_ReadCardSN") {
            return sdt::kIcSerialBufferSize;
        }
        return sdt::kTextBufferSize;
    }

    // A text and its replacement, for sweep(); one of a single character (a sex, a nation) is
    // too common to be looked for.
    void remember(const std::string& original, const std::string& made) {
        if (original.size() >= 4 && original != made) {
            replacements_[gbk::toUtf8(original)] = gbk::toUtf8(made);
        }
    }

    // The buffer as the SDK filled it from `offset` on, zero elsewhere, rewritten where it wrote.
    void rewrite(const std::string& function, Bytes& bytes, std::size_t offset) {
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
            remember(text, made);
        };
        if (function == "ReadBaseMsg" || function == "ReadBaseMsgPhoto") {
            textBuffer(whole, offset);
        } else if (function == "ReadNewAppMsg") {
            put(hanzi("new-address", text));
        } else if (function == "SDT_GetSAMIDToStr") {
            put(digits("sam", text));
        } else if (function == "Routon_IC_HL_ReadCardSN") {
            put(hexDigits(text));
        } else if (function == "SDT_ReadMngInfo") {
            const std::string serial(whole.begin() + sdt::kSerialOffset,
                                     whole.begin() + sdt::kSerialOffset + sdt::kSerialLength);
            std::mt19937_64 random = randomFor("serial", serial);
            std::string made;
            while (made.size() < sdt::kSerialLength) {
                made += static_cast<char>(random() % 256);
            }
            std::copy(made.begin(), made.end(), whole.begin() + sdt::kSerialOffset);
        } else {
            std::fill(whole.begin(), whole.end(), 0);
        }
        std::copy(whole.begin() + static_cast<long>(offset),
                  whole.begin() + static_cast<long>(offset + bytes.size()), bytes.begin());
    }

    std::uint64_t seed_;
    std::map<std::string, std::string, LongestFirst> replacements_;
};

}  // namespace

void anonymiseRecording(const std::string& in, const std::string& out) {
    std::ifstream input(std::filesystem::u8path(in), std::ios::binary);
    if (!input) {
        throw Failure(kScenarioUnusable, "recording '" + in + "': cannot be opened");
    }
    std::ostringstream whole;
    whole << input.rdbuf();
    const std::string text = whole.str();
    Anonymiser anonymiser(fnv1a(text));
    std::istringstream lines(text);
    // The header's texts hold the person only once the calls are read: all lines are read first.
    std::vector<ordered_json> entries;
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) {
            continue;
        }
        ordered_json entry = ordered_json::parse(line, nullptr, false);
        const std::string where = "recording '" + in + "', line " + std::to_string(number) + ": ";
        if (!entry.is_object() || (number == 1 && !entry.contains("recording"))) {
            throw Failure(kScenarioUnusable, where + "not a line of a recording");
        }
        try {
            if (entry.contains("recording")) {
                Anonymiser::header(entry);
            } else {
                anonymiser.call(entry);
            }
        } catch (const Malformed& malformed) {
            throw Failure(kScenarioUnusable, where + malformed.problem);
        }
        entries.push_back(std::move(entry));
    }
    std::string result;
    for (ordered_json& entry : entries) {
        anonymiser.sweep(entry);
        result += entry.dump() + '\n';
    }
    if (!platform::writeOwnerOnlyFile(out, result)) {
        throw Failure(kOutputFailed, "cannot write " + out);
    }
}
