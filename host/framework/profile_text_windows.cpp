// The text of an INI file's value on Windows, read by the platform's own profile reader.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/framework/profile_text.h"

namespace hoststandin {

std::string profileText(const std::string& section, const std::string& key,
                        const std::string& file) {
    std::string path = file;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::error_code error;
    // Anything but a file (a folder, a device) reads as missing rather than blocking or failing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::string();
    }
    // The profile reader looks for a bare file name in the Windows folder, not the current one.
    if (path.find('\\') == std::string::npos && path.find(':') == std::string::npos) {
        path = ".\\" + path;
    }
    // A value that fills the buffer may have been cut: read it again with room to spare.
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length =
            GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                     static_cast<DWORD>(buffer.size()), path.c_str());
        if (length + 1 < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace hoststandin
