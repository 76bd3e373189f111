// The portrait file of an identity card: its safe path and the move of the SDK's "photo.bmp".
#pragma once

#include <cstddef>
#include <string>

namespace portrait {

// The longest path the accessor's 1024-byte headFileName holds beside its terminator.
constexpr std::size_t kPathLimit = 1023;

// "img\P<name>.bmp" for the card's number: its ASCII letters and digits as they are, every other
// byte as '_' and two upper-case hexadecimal digits, so the path stays inside "img" and distinct
// numbers give distinct names; cut to kPathLimit bytes.
std::string portraitPath(const std::string& cardNumber);

// Removes a "photo.bmp" that an earlier read left in the current directory or in
// "<deviceDirectory>\photo.bmp" (a folder of that name stays), so that what lies there after the
// SDK's portrait read is that read's. The SDK would overwrite it anyway.
void removeLeftovers(const std::string& deviceDirectory);

// Moves "photo.bmp", else "<deviceDirectory>\photo.bmp", to `path`, replacing a portrait there;
// answers nothing, since a missing portrait does not fail the card read.
void placePortrait(const std::string& path, const std::string& deviceDirectory);

}  // namespace portrait
