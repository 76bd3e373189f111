// The portrait file "photo.bmp" that the simulated ReadBaseMsgPhoto leaves behind.
#pragma once

#include <string>

#include "sdk/simulator/simulator.h"

namespace sdtsim::detail {

// Writes "photo.bmp" where the card's portrait setting says. Answers false when the whole file
// could not be written there (a missing folder, a full disk); what was written is removed again.
bool writePortrait(const IdentityCard& card, const std::string& deviceDirectory);

}  // namespace sdtsim::detail
