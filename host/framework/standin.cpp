// The embedding program's reset of the stand-in host to a fresh one.
#include "host/framework/standin.h"

#include "host/framework/host_state.h"

namespace hoststandin {

void reset() {
    resetLocalisation();
    resetMessageBoxHandler();
    resetCardNames();
    resetUselessSet();
    HostStandinAccess::clearPortMarks();
    HostStandinAccess::clearListeners();
}

}  // namespace hoststandin
