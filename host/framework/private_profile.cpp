// The host's configuration reader: integers from INI files, as the Windows profile reader gives.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "host/framework/profile_text.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value's leading integer; values beyond the 32-bit signed range are clamped to it.
std::optional<std::int32_t> leadingInteger(const std::string& value) {
    std::size_t at = 0;
    while (at < value.size() && isBlank(value[at])) {
        ++at;
    }
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        negative = value[at] == '-';
        ++at;
    }
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool digits = false;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        digits = true;
        magnitude = std::min(kBeyond, magnitude * 10 + (value[at] - '0'));
    }
    if (!digits) {
        return std::nullopt;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(signedValue, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

unsigned int zelGetPrivateProfileInt(const std::string& section, const std::string& key,
                                     int defaultValue, const std::string& file) {
    calljournal::call("zelGetPrivateProfileInt", section, key, defaultValue, file);
    const std::optional<std::int32_t> number =
        leadingInteger(hoststandin::profileText(section, key, file));
    return static_cast<unsigned int>(number ? *number : defaultValue);
}
