// The eleven SDK functions of the simulated reader, each journaled and answered from the scenario.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "journal/call_journal.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"
#include "sdk/simulator/card_layout.h"
#include "sdk/simulator/portrait.h"
#include "sdk/simulator/reader_state.h"
#include "sdk/simulator/replay.h"

namespace {

using nlohmann::json;
using sdtsim::IcCard;
using sdtsim::IdentityCard;
using sdtsim::detail::ReaderState;
using sdtsim::detail::readerState;

// Counts the threads inside the identity-card calls, delay included, so that a test sees two
// card reads overlap in the SDK.
class CardCallProbe {
public:
    // The count and its peak change under one lock, so two threads entering together cannot lose a
    // peak: the first makes 1, the second 2, and the maximum stays 2 after either leaves.
    explicit CardCallProbe(ReaderState& state) : state_(state) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        ++state_.cardCallsInside;
        state_.maxCardCallsInside = std::max(state_.maxCardCallsInside, state_.cardCallsInside);
    }
    // Takes the same mutex the call body holds, so a probe must be declared before the body's
    // lock_guard. Locals are destroyed in reverse order, which frees the mutex first; the other
    // way round the thread would lock a mutex it already owns.
    ~CardCallProbe() {
        std::lock_guard<std::mutex> lock(state_.mutex);
        --state_.cardCallsInside;
    }
    // A copy would run the destructor a second time for one increment and leave the count too low.
    CardCallProbe(const CardCallProbe&) = delete;
    CardCallProbe& operator=(const CardCallProbe&) = delete;

private:
    ReaderState& state_;
};

// The lock is not held while sleeping, so other threads' calls can overlap this one.
void delayCall(ReaderState& state) {
    unsigned delayMs = 0;
    {
        // Only the delay is copied out under this lock. The state may change during the sleep, so
        // callers lock again afterwards and read the card and port only then.
        std::lock_guard<std::mutex> lock(state.mutex);
        delayMs = state.scenario.delayMs;
    }
    if (delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
}

// A forced result replaces only the returned number. With answers holding Authenticate = 0 and an
// identity card present, natural is 1 and the call returns 0, yet its poll was taken. The caller
// must hold state.mutex, since the scenario is read here.
int answer(const ReaderState& state, const char* function, int natural) {
    const auto forced = state.scenario.answers.find(function);
    return calljournal::answered(function,
                                 forced == state.scenario.answers.end() ? natural : forced->second);
}

// The recorded call's answer, when a recording is replayed, told as the call's answer.
std::optional<int> replayedAnswer(const char* function, const json& arguments,
                                  const std::vector<sdtsim::detail::Output>& outputs) {
    const std::optional<int> result = sdtsim::detail::replayed(function, arguments, outputs);
    // Tests whether there is an answer, not its value: a recorded 0 is still an answer and ends
    // the call. An empty result sends the caller on to the scenario.
    if (result) {
        calljournal::answered(function, *result);
    }
    return result;
}

// Writes the scenario's raw bytes for this function, if it has any; answers how many it wrote.
std::optional<std::size_t> writeRawBuffer(const ReaderState& state, const char* function,
                                          void* buffer, std::size_t size) {
    // An empty result and 0 differ. Without an entry the caller writes the card's own data; an
    // entry with no bytes gives 0, which still counts as an override, so the buffer is left as it
    // was. The caller holds state.mutex.
    const auto raw = state.scenario.buffers.find(function);
    if (raw == state.scenario.buffers.end()) {
        return std::nullopt;
    }
    // Cut to the smaller of the two: 300 scenario bytes for a 256-byte buffer give 256, and 10
    // bytes give 10 with the rest of the buffer untouched. The count is the same when the buffer
    // is null.
    const std::size_t count = std::min(raw->second.size(), size);
    if (buffer != nullptr && count > 0) {
        std::memcpy(buffer, raw->second.data(), count);
    }
    return count;
}

// A call's arguments as a recording names them: the integers, and null for each pointer the caller
// gave as null.
json withNulls(json arguments,
               std::initializer_list<std::pair<const char*, const void*>> pointers) {
    // A pointer that is not null adds no key. A null samId with port 1001 and openInIf 1 gives
    // port, openInIf and a null samId; otherwise just the two integers.
    for (const auto& [name, pointer] : pointers) {
        if (pointer == nullptr) {
            arguments[name] = nullptr;
        }
    }
    return arguments;
}

bool readerOpenOn(const ReaderState& state, int port) {
    // An open port of 0 means none is open; without the first test, a caller passing port 0 would
    // match a closed reader.
    return state.openPort != 0 && port == state.openPort;
}

// The identity card the open reader holds, or nullptr.
const IdentityCard* identityCard(const ReaderState& state) {
    if (state.openPort == 0) {
        return nullptr;
    }
    // Gives nullptr for an empty reader and for an IC card alike. The result points at the stored
    // card, not a copy, so use it only while state.mutex is held.
    return std::get_if<IdentityCard>(&sdtsim::detail::cardOnReader(state));
}

// Shared by both text reads. It takes no poll, so reading does not itself move the timeline that
// Authenticate moves.
int readTexts(const char* function, unsigned char* text, bool withPortrait) {
    ReaderState& state = readerState();
    CardCallProbe probe(state);
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    const IdentityCard* card = identityCard(state);
    // The raw bytes are tried first and are written even with no card on the reader; the result
    // below still depends on the card alone.
    if (!writeRawBuffer(state, function, text, sdt::kTextBufferSize) && card != nullptr &&
        text != nullptr) {
        sdtsim::detail::writeCardTexts(*card, text);
    }
    int natural = card != nullptr ? 1 : 0;
    // The portrait is attempted even when raw bytes replaced the texts. If it fails, the texts are
    // already in the buffer and only the result changes.
    if (withPortrait && card != nullptr &&
        !sdtsim::detail::writePortrait(*card, state.scenario.deviceDirectory)) {
        natural = sdt::kResultPortraitNotWritten;
    }
    return answer(state, function, natural);
}

}  // namespace

int SDTAPI_CALL InitComm(int port) {
    calljournal::call("InitComm", port);
    // A replayed call returns before the scenario's delay and leaves openPort here unchanged.
    if (auto replayed = replayedAnswer("InitComm", {{"port", port}}, {})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    const bool readerPort = state.scenario.readerPorts.count(port) != 0;
    // Presence is asked again after this poll, so a timeline step that brings the reader back can
    // be found by this same call. A port outside readerPorts takes no poll.
    if (readerPort && !sdtsim::detail::readerPresent(state)) {
        sdtsim::detail::takeStartPoll(state);
    }
    // The library holds one port: opening another one lets the old one go, found or not.
    const bool found = readerPort && sdtsim::detail::readerPresent(state);
    // With readerPorts {1001} and 1001 open, InitComm(1002) leaves 0 here and its natural answer
    // is 0. A forced answer of 1 would not open the port.
    state.openPort = found ? port : 0;
    return answer(state, "InitComm", found ? 1 : 0);
}

int SDTAPI_CALL CloseComm(void) {
    calljournal::call("CloseComm");
    if (auto replayed = replayedAnswer("CloseComm", json::object(), {})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.openPort = 0;
    // The natural answer is 1 even when no port was open.
    return answer(state, "CloseComm", 1);
}

int SDTAPI_CALL SDT_GetSAMIDToStr(int port, char* samId, int openInIf) {
    calljournal::call("SDT_GetSAMIDToStr", port, openInIf);
    if (auto replayed =
            replayedAnswer("SDT_GetSAMIDToStr",
                           withNulls({{"port", port}, {"openInIf", openInIf}}, {{"samId", samId}}),
                           {{"samId", samId}})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    const bool found = readerOpenOn(state, port);
    // The raw bytes come first in the condition, so they are written even when the port is not the
    // open one.
    if (!writeRawBuffer(state, "SDT_GetSAMIDToStr", samId, sdt::kSamIdBufferSize) && found &&
        samId != nullptr) {
        sdtsim::detail::writeText(state.scenario.samId, reinterpret_cast<unsigned char*>(samId),
                                  sdt::kSamIdBufferSize);
    }
    return answer(state, "SDT_GetSAMIDToStr", found ? sdt::kResultOk : sdt::kResultNoReader);
}

// The value the caller's baud variable held when the call came is part of the entry ("null" for no
// variable), so a test sees what the caller handed over.
int SDTAPI_CALL SDT_GetCOMBaud(int port, unsigned int* baud) {
    // The variable is read before the replay or the code below can overwrite it.
    calljournal::call("SDT_GetCOMBaud", port,
                      baud != nullptr ? std::to_string(*baud) : std::string("null"));
    if (auto replayed = replayedAnswer(
            "SDT_GetCOMBaud", withNulls({{"port", port}}, {{"baud", baud}}), {{"baud", baud}})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    const bool found = readerOpenOn(state, port);
    // Without an open reader on this port, the caller's variable keeps its value.
    if (found && baud != nullptr) {
        *baud = sdtsim::kBaudRate;
    }
    return answer(state, "SDT_GetCOMBaud", found ? sdt::kResultOk : sdt::kResultNoReader);
}

int SDTAPI_CALL Routon_BeepLED(int beep, int led, int duration) {
    calljournal::call("Routon_BeepLED", beep, led, duration);
    if (auto replayed = replayedAnswer(
            "Routon_BeepLED", {{"beep", beep}, {"led", led}, {"duration", duration}}, {})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    // Neither the port nor the card is consulted, so the natural answer is 1 even with no reader
    // open.
    return answer(state, "Routon_BeepLED", 1);
}

int SDTAPI_CALL Authenticate(void) {
    calljournal::call("Authenticate");
    if (auto replayed = replayedAnswer("Authenticate", json::object(), {})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    CardCallProbe probe(state);
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    // The poll must come before the card is looked at, because it may move the timeline to another
    // card. An IC card then answers 0.
    sdtsim::detail::takePoll(state, sdtsim::detail::Look::Authenticate);
    return answer(state, "Authenticate", identityCard(state) != nullptr ? 1 : 0);
}

int SDTAPI_CALL ReadBaseMsg(unsigned char* text, int index) {
    calljournal::call("ReadBaseMsg", index);
    if (auto replayed = replayedAnswer(
            "ReadBaseMsg", withNulls({{"index", index}}, {{"text", text}}), {{"text", text}})) {
        return *replayed;
    }
    // The index is journaled and compared with a recording, but does not affect what the scenario
    // writes.
    return readTexts("ReadBaseMsg", text, false);
}

int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char* text, int index, int photoPath) {
    calljournal::call("ReadBaseMsgPhoto", index, photoPath);
    if (auto replayed = replayedAnswer(
            "ReadBaseMsgPhoto",
            withNulls({{"index", index}, {"photoPath", photoPath}}, {{"text", text}}),
            {{"text", text}})) {
        return *replayed;
    }
    return readTexts("ReadBaseMsgPhoto", text, true);
}

int SDTAPI_CALL ReadNewAppMsg(unsigned char* message, int* length) {
    calljournal::call("ReadNewAppMsg");
    if (auto replayed = replayedAnswer(
            "ReadNewAppMsg", withNulls(json::object(), {{"message", message}, {"length", length}}),
            {{"message", message}, {"length", length}})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    CardCallProbe probe(state);
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    const IdentityCard* card = identityCard(state);
    // The count is kept, unlike in the other reads, because the caller receives it through length.
    std::optional<std::size_t> written =
        writeRawBuffer(state, "ReadNewAppMsg", message, sdt::kTextBufferSize);
    if (!written) {
        written = card != nullptr && message != nullptr
                      ? sdtsim::detail::writeText(card->newAddress, message, sdt::kTextBufferSize)
                      : 0;
    }
    // Written even without a card, as 0 when there are no raw bytes, so the caller never keeps a
    // stale length.
    if (length != nullptr) {
        *length = static_cast<int>(*written);
    }
    // A card whose newAddress is empty still answers 1.
    return answer(state, "ReadNewAppMsg", card != nullptr ? 1 : 0);
}

int SDTAPI_CALL SDT_ReadMngInfo(int port, unsigned char* info, int openInIf) {
    calljournal::call("SDT_ReadMngInfo", port, openInIf);
    if (auto replayed =
            replayedAnswer("SDT_ReadMngInfo",
                           withNulls({{"port", port}, {"openInIf", openInIf}}, {{"info", info}}),
                           {{"info", info}})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    CardCallProbe probe(state);
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    // A port other than the open one counts as no card, so the card's data is not written for it.
    const IdentityCard* card = readerOpenOn(state, port) ? identityCard(state) : nullptr;
    if (!writeRawBuffer(state, "SDT_ReadMngInfo", info, sdt::kManagementInfoSize) &&
        card != nullptr && info != nullptr) {
        sdtsim::detail::writeManagementInfo(*card, info);
    }
    int natural = sdt::kResultNoCard;
    // A missing reader outranks a missing card. With a card, its own managementResult is the
    // answer, and the information is written whatever that result is.
    if (!readerOpenOn(state, port)) {
        natural = sdt::kResultNoReader;
    } else if (card != nullptr) {
        natural = card->managementResult;
    }
    return answer(state, "SDT_ReadMngInfo", natural);
}

int SDTAPI_CALL Routon_IC_HL_ReadCardSN(char* serial) {
    calljournal::call("Routon_IC_HL_ReadCardSN");
    if (auto replayed =
            replayedAnswer("Routon_IC_HL_ReadCardSN",
                           withNulls(json::object(), {{"serial", serial}}), {{"serial", serial}})) {
        return *replayed;
    }
    ReaderState& state = readerState();
    delayCall(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    // As in Authenticate, the poll precedes the look at the card, but under its own kind of look.
    sdtsim::detail::takePoll(state, sdtsim::detail::Look::SerialNumber);
    // An identity card yields nullptr here, so it answers 0 just like an empty reader.
    const IcCard* card =
        state.openPort != 0 ? std::get_if<IcCard>(&sdtsim::detail::cardOnReader(state)) : nullptr;
    if (!writeRawBuffer(state, "Routon_IC_HL_ReadCardSN", serial, sdt::kIcSerialBufferSize) &&
        card != nullptr && serial != nullptr) {
        sdtsim::detail::writeText(card->serialHex, reinterpret_cast<unsigned char*>(serial),
                                  sdt::kIcSerialBufferSize);
    }
    return answer(state, "Routon_IC_HL_ReadCardSN", card != nullptr ? 1 : 0);
}
