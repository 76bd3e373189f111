// The portrait file of an identity card: its safe path and the move of the SDK's "photo.bmp".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace portrait {

// The longest path the accessor's 1024-byte headFileName holds beside its terminator.
constexpr std::size_t kPathLimit = 1023;

// "img\P<name>.bmp" for the card's number: its ASCII letters and digits as they are, every other
// byte as '_' and two upper-case hexadecimal digits, so the path stays inside "img" and distinct
// numbers give distinct names. None when that path is longer than kPathLimit: a name cut to fit
// could be another number's.
std::optional<std::string> portraitPath(const std::string& cardNumber);

// Removes the SDK's "photo.bmp" from the current directory and from "<deviceDirectory>\photo.bmp"
// (a folder of that name stays); an empty `deviceDirectory` names no folder, and nothing is
// removed for it. Before the SDK's portrait read it clears what an earlier read left, so that
// what lies there afterwards is that read's; after a read whose portrait is not kept, that read's.
void removeSdkPortraits(const std::string& deviceDirectory);

// Moves "photo.bmp", else "<deviceDirectory>\photo.bmp", to `path`, replacing a portrait there;
// answers nothing, since a missing portrait does not fail the card read. `deviceDirectory` is
// asked only when the first move failed.
void placePortrait(const std::string& path, const std::function<std::string()>& deviceDirectory);

}  // namespace portrait
