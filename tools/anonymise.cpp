// The anonymiser of recordings: the recorded bytes rewritten in place, field by field.
#include "tools/anonymise.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

Bytes fromHex(const std::string& hex) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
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

    // Hanzi of GB2312's first level, two bytes each, a digit when the length is odd.
    std::string hanzi(const std::string& kind, const std::string& original) const {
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

    // The nine texts of a whole text buffer.
    void textBuffer(Bytes& whole) const {
        auto field = [&](const sdt::TextField& place) {
            std::string text;
            for (std::size_t i = place.offset; i < place.offset + place.room && whole[i] != 0;
                 ++i) {
                text += static_cast<char>(whole[i]);
            }
            return text;
        };
        auto put = [&](const sdt::TextField& place, const std::string& text) {
            std::copy(text.begin(), text.end(), whole.begin() + static_cast<long>(place.offset));
        };
        const std::string idNumber = field(sdt::kIdNumberField);
        const Person made = person(idNumber);
        put(sdt::kNameField, hanzi("name", field(sdt::kNameField)));
        const std::string sex = field(sdt::kSexField);
        // 男 and 女 in GBK.
        put(sdt::kSexField,
            sex.size() == 2 ? std::string(made.male ? "\xC4\xD0" : "\xC5\xAE") : hanzi("sex", sex));
        const std::string nation = field(sdt::kNationField);
        put(sdt::kNationField, hanzi("nation", nation));
        const std::string birthDate = field(sdt::kBirthDateField);
        put(sdt::kBirthDateField, birthDate.size() == 8 && idNumber.size() == 18
                                      ? made.birthDate
                                      : date("birth", birthDate, 1950));
        put(sdt::kAddressField, hanzi("address", field(sdt::kAddressField)));
        put(sdt::kIdNumberField, idNumber.size() == 18 ? made.idNumber : digits("id", idNumber));
        put(sdt::kIssuingAuthorityField, hanzi("authority", field(sdt::kIssuingAuthorityField)));
        const std::string validFrom = field(sdt::kValidFromField);
        const std::string validTo = field(sdt::kValidToField);
        const std::string madeFrom = date("valid", validFrom, 2005);
        put(sdt::kValidFromField, madeFrom);
        // The same span of validity, "长期" (no end) kept.
        if (allDigits(validFrom) && allDigits(validTo) && validFrom.size() == 8 &&
            validTo.size() == 8 && allDigits(madeFrom)) {
            const int years = std::stoi(validTo.substr(0, 4)) - std::stoi(validFrom.substr(0, 4));
            put(sdt::kValidToField,
                std::to_string(std::stoi(madeFrom.substr(0, 4)) + years) + madeFrom.substr(4));
        } else if (allDigits(validTo)) {
            put(sdt::kValidToField, date("valid-to", validTo, 2025));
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

    // A bitmap keeps its headers (sizes only); its pixels, or a file that is no bitmap, become
    // a synthetic picture.
    Bytes portrait(const Bytes& original) const {
        std::size_t pixels = 0;
        if (original.size() >= 54 && original[0] == 'B' && original[1] == 'M') {
            pixels = original[10] | original[11] << 8 | original[12] << 16 |
                     static_cast<std::size_t>(original[13]) << 24;
            pixels = std::min(pixels, original.size());
        }
        Bytes made(original.begin(), original.begin() + static_cast<long>(pixels));
        std::mt19937_64 random = randomFor("portrait", toHex(original));
        const unsigned base = static_cast<unsigned>(random() % 64);
        for (std::size_t i = pixels; i < original.size(); ++i) {
            // Soft bands with a little noise: nothing of the original's pixels.
            made.push_back(static_cast<unsigned char>(96 + base + (i / 97) % 64 + random() % 8));
        }
        return made;
    }

    void call(ordered_json& entry) const {
        const std::string function = entry.value("function", "");
        if (entry.contains("buffers")) {
            for (auto& [name, buffer] : entry["buffers"].items()) {
                Bytes bytes = fromHex(buffer.value("hex", ""));
                const std::size_t offset = buffer.value("offset", std::size_t{0});
                rewrite(function, bytes, offset);
                buffer["hex"] = toHex(bytes);
            }
        }
        if (entry.contains("files")) {
            for (ordered_json& file : entry["files"]) {
                file["hex"] = toHex(portrait(fromHex(file.value("hex", ""))));
            }
        }
    }

private:
    // The buffer as the SDK filled it, zero where it wrote nothing, rewritten where it wrote.
    void rewrite(const std::string& function, Bytes& bytes, std::size_t offset) const {
        const std::size_t size = std::max(offset + bytes.size(), sdt::kTextBufferSize);
        Bytes whole(size, 0);
        std::copy(bytes.begin(), bytes.end(), whole.begin() + static_cast<long>(offset));
        const std::string text(reinterpret_cast<const char*>(whole.data()));
        auto put = [&](std::size_t at, const std::string& made) {
            std::copy(made.begin(), made.end(), whole.begin() + static_cast<long>(at));
        };
        if (function == "ReadBaseMsg" || function == "ReadBaseMsgPhoto") {
            textBuffer(whole);
        } else if (function == "ReadNewAppMsg") {
            put(0, hanzi("new-address", text));
        } else if (function == "SDT_GetSAMIDToStr") {
            put(0, digits("sam", text));
        } else if (function == "Routon_IC_HL_ReadCardSN") {
            put(0, hexDigits(text));
        } else if (function == "SDT_ReadMngInfo") {
            const std::string serial(whole.begin() + sdt::kSerialOffset,
                                     whole.begin() + sdt::kSerialOffset + sdt::kSerialLength);
            std::mt19937_64 random = randomFor("serial", serial);
            std::string made;
            while (made.size() < sdt::kSerialLength) {
                made += static_cast<char>(random() % 256);
            }
            put(sdt::kSerialOffset, made);
        }
        std::copy(whole.begin() + static_cast<long>(offset),
                  whole.begin() + static_cast<long>(offset + bytes.size()), bytes.begin());
    }

    std::uint64_t seed_;
};

}  // namespace

void anonymiseRecording(const std::string& in, const std::string& out) {
    std::ifstream input(in, std::ios::binary);
    if (!input) {
        throw Failure(kScenarioUnusable, "recording '" + in + "': cannot be opened");
    }
    std::ostringstream whole;
    whole << input.rdbuf();
    const std::string text = whole.str();
    const Anonymiser anonymiser(fnv1a(text));
    std::istringstream lines(text);
    std::string result;
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) {
            continue;
        }
        ordered_json entry = ordered_json::parse(line, nullptr, false);
        if (!entry.is_object() || (number == 1 && !entry.contains("recording"))) {
            throw Failure(kScenarioUnusable, "recording '" + in + "', line " +
                                                 std::to_string(number) +
                                                 ": not a line of a recording");
        }
        if (!entry.contains("recording")) {
            anonymiser.call(entry);
        }
        result += entry.dump() + '\n';
    }
    if (!platform::writeOwnerOnlyFile(out, result)) {
        throw Failure(kOutputFailed, "cannot write " + out);
    }
}
