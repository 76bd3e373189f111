// The integer of one value of an INI file, read the way Windows reads private profiles.
#pragma once

#include <string>

namespace hoststandin {

// What Windows' GetPrivateProfileInt answers for `key` in `section` of `file`: the default when
// the file, the section or the key is missing or the value is empty, else the value's number (0
// when it holds none). `file` is the host's path, with '\' or '/' between its folders.
unsigned int profileInt(const std::string& section, const std::string& key, int defaultValue,
                        const std::string& file);

}  // namespace hoststandin
