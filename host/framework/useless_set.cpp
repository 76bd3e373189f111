// The host's blank set USELESS, kept writable by the stand-in so that a test can give the host
// another set.
//
// host/host_utils.h declares it constant for the host's users; this unit defines it and so does not
// include that header. Every user reads the same symbol and the same bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/framework/host_state.h"
#include "host/framework/standin.h"

namespace {

constexpr std::size_t kRoom = 64;
constexpr char kHostBlanks[] = " \t\r\n";

}  // namespace

HOST_API char USELESS[kRoom] = " \t\r\n";

namespace hoststandin {

void setUselessSet(const std::string& set) {
    const std::size_t length = std::min(set.size(), kRoom - 1);
    std::memset(USELESS, 0, kRoom);
    std::memcpy(USELESS, set.data(), length);
}

void resetUselessSet() {
    setUselessSet(kHostBlanks);
}

}  // namespace hoststandin
