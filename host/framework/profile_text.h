// The text of one value of an INI file, read the way the platform reads private profiles.
#pragma once

#include <string>

namespace hoststandin {

// The value of `key` in `section` of `file` as text, empty when the file, the section or the key
// is missing. `file` is the host's path, with '\' or '/' between its folders.
std::string profileText(const std::string& section, const std::string& key,
                        const std::string& file);

}  // namespace hoststandin
