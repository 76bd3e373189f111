// Every text the module shows a person, and the rule that localises it.
#pragma once

#include <string>

// A text as the host's translation tables know it: the source unit's key, the line, the GBK text.
struct UserText {
    const char* unit;
    int line;
    const char* text;
};

// The host's keys of the module's two source units.
extern const char kHeaderUnit[];
extern const char kImplementationUnit[];

extern const UserText kHardwareName;
extern const UserText kPortFailureQuestion;
extern const UserText kUnsupportedCardType;
extern const UserText kIdentityReadFailed;
extern const UserText kWriteNotSupported;
extern const UserText kPasswordNotSupported;
extern const UserText kUnknownError;

// The GBK text itself on a simplified Chinese system without forced translation, otherwise the
// host's translation up to its first zero byte. The host's language settings are read each time.
std::string translateText(const UserText& text);
