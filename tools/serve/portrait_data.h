// The portrait a read saved, as the data URL an answer carries, and the file removed once it is
// encoded: the service needs the visitor's picture only for the answer.
#pragma once

#include <string>

namespace serve {

// RFC 4648's base64 of `bytes`.
std::string base64(const std::string& bytes);

// "data:image/bmp;base64,…" of the file at `path`, read in one go; empty when it cannot be read
// whole or is larger than kMaxPortrait. The file is removed unless `keep`, read or not.
std::string portraitDataUrl(const std::string& path, bool keep);

}  // namespace serve
