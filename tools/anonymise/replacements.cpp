// What the anonymiser keeps across a recording: the seed and the texts replaced so far.
#include "tools/anonymise/replacements.h"

#include "gbk/gbk.h"

namespace anonymiser {

std::uint64_t fnv1a(const std::string& text, std::uint64_t hash) {
    for (unsigned char byte : text) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

std::mt19937_64 Replacements::randomFor(const std::string& kind,
                                        const std::string& original) const {
    return std::mt19937_64(fnv1a(kind + '\0' + original, seed_));
}

namespace {

std::string hexOf(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

// The whole groups of three bytes in base64, the rest left out.
std::string base64Of(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text += alphabet[(group >> shift) & 63];
        }
    }
    return text;
}

// Whether the bytes are UTF-8, as a JSON text may hold them.
bool isUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xc2) || lead > 0xf4 || i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

void Replacements::remember(const std::string& original, const std::string& made) {
    if (original.size() < 4 || original == made) {
        return;
    }
    const std::string madeUtf8 = gbk::toUtf8(made);
    replaced_[gbk::toUtf8(original)] = madeUtf8;
    // GBK bytes that are UTF-8 too, as an ASCII text is.
    if (isUtf8(original)) {
        replaced_[original] = madeUtf8;
    }
    replaced_[hexOf(original, "0123456789abcdef")] = hexOf(made, "0123456789abcdef");
    replaced_[hexOf(original, "0123456789ABCDEF")] = hexOf(made, "0123456789ABCDEF");
    // At each of the three alignments a longer text could give it, its whole groups.
    for (std::size_t skip = 0; skip < 3 && original.size() >= skip + 3; ++skip) {
        replaced_[base64Of(original.substr(skip))] = base64Of(made.substr(skip));
    }
}

void Replacements::sweep(nlohmann::ordered_json& value) const {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        for (const auto& [original, made] : replaced_) {
            for (std::size_t at = text.find(original); at != std::string::npos;
                 at = text.find(original, at + made.size())) {
                text.replace(at, original.size(), made);
            }
        }
    } else if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            if (key != "hex" && key != "function" && key != "place") {
                sweep(item);
            }
        }
    } else if (value.is_array()) {
        for (nlohmann::ordered_json& item : value) {
            sweep(item);
        }
    }
}

}  // namespace anonymiser
