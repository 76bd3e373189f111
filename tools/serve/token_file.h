// The bearer token of `idr210 serve --token-file`: the system-specific check of who may read it.
#pragma once

#include <string>

// The token in `path`, its trailing line end dropped. Throws Failure with kUsage when the file
// is missing, not a regular file, larger than 4 KiB, readable or writable by others than its
// owner (platform::whyNotOwnersOnly), or holds no token (empty, or with spaces or control
// characters).
std::string readTokenFile(const std::string& path);
