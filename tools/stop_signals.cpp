// The stop requests' waits, the same on every system: the system's requests (platform_*.cpp) and
// an end the program asks about between them.
#include <algorithm>
#include <utility>

#include "tools/platform.h"

bool StopSignals::wait(int ms) {
    for (int left = ms; !stopped_;) {
        const int step = std::min(left, kEndedCheckMs);
        stopped_ = signalled(step) || (ended_ && ended_());
        left -= step;
        if (left <= 0) {
            break;
        }
    }
    return !stopped_;
}

bool StopSignals::stopped() {
    return !wait(0);
}

void StopSignals::alsoEndWhen(std::function<bool()> ended) {
    ended_ = std::move(ended);
}
