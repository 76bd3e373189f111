// The simulated reader's shared state and the control calls that replace or inspect it.
#include "sdk/simulator/reader_state.h"

#include <algorithm>
#include <stdexcept>

#include "sdk/sdt_protocol.h"

namespace sdtsim {
namespace detail {

// Built on first use, which the language makes safe between threads. It takes no lock itself: the
// control calls below lock `state.mutex` before they touch the fields.
ReaderState& readerState() {
    // Never destroyed: a module unloading at exit still calls CloseComm after this library's
    // own static objects may have gone.
    static ReaderState* const state = [] {
        auto* created = new ReaderState;
        // Set directly, not through load(), which would call readerState() again while this
        // initialisation is still running.
        created->scenario = builtInScenario();
        return created;
    }();
    return *state;
}

namespace {

// The timeline's step the polls so far have reached; null without a timeline.
const Placement* stepReached(const ReaderState& state) {
    const auto& timeline = state.scenario.timeline;
    if (timeline.empty()) {
        return nullptr;
    }
    // Before the first poll the first step already holds. With steps of 2 and 3 polls, counts 0 to
    // 2 give the first step and 3 to 5 the second: at 3, 3 - 2 = 1 remains, which is within 3.
    long long remaining = std::max(state.polls, 1LL);
    for (const Placement& step : timeline) {
        if (remaining <= step.polls) {
            return &step;
        }
        // A negative count must not add to what remains. A step of zero or fewer polls is passed
        // over unless it is the last.
        remaining -= std::max(step.polls, 0);
    }
    // The last step holds for good once the polls have run past the end.
    return &timeline.back();
}

// Counts first, then looks at the step just reached. A step without a reader closes the port, and
// a reader that returns in a later step does not open it again.
void nextPoll(ReaderState& state) {
    ++state.polls;
    if (!readerPresent(state)) {
        state.openPort = 0;
    }
}

}  // namespace

// A timeline takes precedence over the scenario's own card. The reference points into
// `state.scenario`, which load() and placeCard() overwrite, so the mutex must stay held while it
// is used.
const Card& cardOnReader(const ReaderState& state) {
    const Placement* step = stepReached(state);
    return step != nullptr ? step->card : state.scenario.card;
}

bool readerPresent(const ReaderState& state) {
    const Placement* step = stepReached(state);
    return step == nullptr || step->reader;
}

// Two different looks in a row make one poll: the first counts and waits, the second only
// completes the pair. Looks A, B, A therefore count two polls, and A, A also two, since a repeated
// look starts a new one.
void takePoll(ReaderState& state, Look look) {
    if (state.unpairedLook != Look::None && state.unpairedLook != look) {
        state.unpairedLook = Look::None;
        return;
    }
    nextPoll(state);
    state.unpairedLook = look;
}

// Counts in every case and drops a waiting look, so the next look counts as a poll of its own.
void takeStartPoll(ReaderState& state) {
    nextPoll(state);
    state.unpairedLook = Look::None;
}

namespace {

// Maps each function's name to the size of the buffer it fills, 0 for one that fills none.
const std::map<std::string, std::size_t>& sdkFunctions() {
    static const std::map<std::string, std::size_t> functions{
        {"InitComm", 0},
        {"CloseComm", 0},
        {"SDT_GetSAMIDToStr", sdt::kSamIdBufferSize},
        {"SDT_GetCOMBaud", 0},
        {"Routon_BeepLED", 0},
        {"Authenticate", 0},
        {"ReadBaseMsg", sdt::kTextBufferSize},
        {"ReadBaseMsgPhoto", sdt::kTextBufferSize},
        {"ReadNewAppMsg", sdt::kTextBufferSize},
        {"SDT_ReadMngInfo", sdt::kManagementInfoSize},
        {"Routon_IC_HL_ReadCardSN", sdt::kIcSerialBufferSize},
    };
    return functions;
}

}  // namespace

bool isSdkFunction(const std::string& name) {
    return sdkFunctions().count(name) != 0;
}

// Answers 0 both for an unknown name and for a function without a buffer, so problemIn() refuses
// both with one test.
std::size_t bufferSizeOf(const std::string& name) {
    auto found = sdkFunctions().find(name);
    return found == sdkFunctions().end() ? 0 : found->second;
}

std::string problemIn(const Card& card, const std::string& deviceDirectory,
                      const std::string& where) {
    const auto* identity = std::get_if<IdentityCard>(&card);
    // With an empty folder, writePortrait() would build the bare path "photo.bmp" and write to the
    // current directory instead.
    if (identity != nullptr && identity->portrait == IdentityCard::Portrait::DeviceDirectory &&
        deviceDirectory.empty()) {
        return where + ".portrait: \"device\" needs a device_directory";
    }
    return {};
}

// Answers the first problem found, or an empty string when there is none.
std::string problemIn(const Scenario& scenario) {
    for (const auto& [name, value] : scenario.answers) {
        if (!isSdkFunction(name)) {
            return "answers." + name + ": not one of the SDK's functions";
        }
    }
    for (const auto& [name, bytes] : scenario.buffers) {
        if (bufferSizeOf(name) == 0) {
            return "buffers." + name + ": not an SDK function that fills a buffer";
        }
    }
    std::string problem = problemIn(scenario.card, scenario.deviceDirectory, "card");
    for (std::size_t i = 0; problem.empty() && i < scenario.timeline.size(); ++i) {
        const Placement& step = scenario.timeline[i];
        const std::string where = "timeline[" + std::to_string(i) + "].card";
        problem = !step.reader && !std::holds_alternative<std::monostate>(step.card)
                      ? where + ": a step without a reader holds no card"
                      : problemIn(step.card, scenario.deviceDirectory, where);
    }
    return problem;
}

}  // namespace detail

// The check comes before the lock and before any change, so a refused scenario leaves the reader
// as it was.
void load(const Scenario& scenario) {
    const std::string problem = detail::problemIn(scenario);
    if (!problem.empty()) {
        throw std::invalid_argument("sdtsim::load: " + problem);
    }
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scenario = scenario;
    state.openPort = 0;
    state.polls = 0;
    state.unpairedLook = detail::Look::None;
    state.maxCardCallsInside = 0;
    state.replay.reset();
}

void reset() {
    load(builtInScenario());
}

void placeCard(const Card& card) {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked under the lock, unlike in load(), because the device folder comes from the shared
    // scenario.
    const std::string problem = detail::problemIn(card, state.scenario.deviceDirectory, "card");
    if (!problem.empty()) {
        throw std::invalid_argument("sdtsim::placeCard: " + problem);
    }
    state.scenario.card = card;
    // Otherwise cardOnReader() would go on answering the timeline's card. Without a timeline the
    // reader also counts as present; the open port is left alone.
    state.scenario.timeline.clear();
    state.polls = 0;
    state.unpairedLook = detail::Look::None;
}

int openPort() {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.openPort;
}

// Covers the time since the last load(), which sets it to 0; placeCard() does not.
int maxConcurrentCardCalls() {
    detail::ReaderState& state = detail::readerState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.maxCardCallsInside;
}

}  // namespace sdtsim
