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

void Replacements::remember(const std::string& original, const std::string& made) {
    if (original.size() >= 4 && original != made) {
        replaced_[gbk::toUtf8(original)] = gbk::toUtf8(made);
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
            if (key != "hex") {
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
