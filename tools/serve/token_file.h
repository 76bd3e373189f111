// The bearer token of `idr210 serve --token-file`: the system-specific check of who may read it,
// and `--new-token`, which makes one.
#pragma once

#include <string>

// The shortest token a file may hold, in bytes: a shorter one could be guessed.
constexpr std::size_t kShortestToken = 16;

// The token in `path` (UTF-8), its trailing line end dropped. Throws Failure with kUsage when the
// file is missing, not a regular file, larger than 4 KiB, not this user's alone
// (platform::whyNotOwnersOnly: another owner, or others who may read or change it), or holds no
// token (empty, shorter than kShortestToken, or with spaces or control characters); the message
// names the file after `name`, the option that gave it.
std::string readTokenFile(const std::string& path, const std::string& name = "--token-file");

// Writes a new token of 32 random bytes from the system's generator, as 64 hexadecimal digits and
// a line end, to `path`, which must not exist, for its owner alone. Throws Failure with kUsage
// when the file exists or cannot be made, naming it after `name`, kUnexpected when the system
// gives no random bytes.
void makeTokenFile(const std::string& path, const std::string& name);

// `--new-token FILE`: makeTokenFile, then says on standard output where (never the token).
void writeNewTokenFile(const std::string& path);
