// The portrait file "photo.bmp" that the simulated ReadBaseMsgPhoto leaves behind.
#pragma once

#include <string>

#include "sdk/simulator/simulator.h"

namespace sdtsim::detail {

// Writes "photo.bmp" where the card's portrait setting says; a directory that cannot be written
// to gets no file and the read goes on, as on a reader whose disk is full.
void writePortrait(const IdentityCard& card, const std::string& deviceDirectory);

}  // namespace sdtsim::detail
