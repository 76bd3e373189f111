// `idr210 serve --per-user`: the service's token, log and portraits in the user's own folders
// (userfiles::perUserPlaces), and `--show-token`, which shows the user that token.
#pragma once

#include <memory>
#include <string>

#include "tools/serve/service_log.h"
#include "tools/serve/user_files.h"

// How the token's file is named in what is said about it.
inline const std::string kPerUserTokenName = "--per-user's token file";

// The log of --per-user, standard error led into it (StandardErrorLog), bounded by
// serve::kLogFileBytes. Throws Failure as StandardErrorLog does.
std::unique_ptr<StandardErrorLog> openPerUserLog(const userfiles::PerUserPlaces& places);

// The token of --per-user: its folder made for the user alone and a new token written there
// (makeTokenFile, said on standard error) when no file is there, then the file checked as
// --token-file checks it (readTokenFile). Throws Failure.
std::string perUserToken(const userfiles::PerUserPlaces& places);

// The working folder and its img/ made for the user alone, and made the current directory.
// Throws Failure with kUsage when either cannot be.
void enterWorkFolder(const userfiles::PerUserPlaces& places);

// `--show-token`: the token of --per-user (perUserToken) alone on standard output, where it is
// said on standard error; then a key waited for on a console of the program's own.
void showPerUserToken();
