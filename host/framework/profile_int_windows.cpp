// The integer of an INI file's value on Windows, answered by the platform's own profile reader.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "host/framework/profile_int.h"

namespace hoststandin {

unsigned int profileInt(const std::string& section, const std::string& key, int defaultValue,
                        const std::string& file) {
    std::string path = file;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::error_code error;
    // Anything but a file (a folder, a device) reads as missing rather than blocking or failing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return static_cast<unsigned int>(defaultValue);
    }
    // The profile reader looks for a bare file name in the Windows folder, not the current one.
    if (path.find('\\') == std::string::npos && path.find(':') == std::string::npos) {
        path = ".\\" + path;
    }
    return GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, path.c_str());
}

}  // namespace hoststandin
