// A recording's bytes as its lines write them, in hexadecimal digits, and the fault of a line
// that holds none.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace anonymiser {

using Bytes = std::vector<unsigned char>;

// A malformed recording, told with its line by anonymisedRecording.
struct Malformed {
    std::string problem;
};

// The bytes of `value`, an even number of hexadecimal digits in either case; throws Malformed
// naming `where` for anything else.
Bytes fromHex(const nlohmann::ordered_json& value, const std::string& where);
// Lower-case hexadecimal digits, two a byte.
std::string toHex(const Bytes& bytes);

}  // namespace anonymiser
