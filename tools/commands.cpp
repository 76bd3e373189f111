// The subcommands read, uid, info, beep and watch, all through the host's interfaces.
#include "tools/commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/exit_codes.h"
#include "tools/gbk_text.h"
#include "tools/output.h"

namespace {

// The IC interface's block number that asks for card serial numbers only.
constexpr int kSerialNumberBlock = -1;

// The module names the portrait with Windows separators; the host stand-in moved it to the
// same path with ours.
std::string localPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The card serial number through the host's IC reader interface: the quiet query, which neither
// beeps nor sends an event nor writes a file. Empty when no card lies on the reader.
std::string cardSerial(HostSession& session) {
    std::string serial;
    session.icReader().read(serial, kSerialNumberBlock, true, nullptr, nullptr, 0, nullptr);
    return serial;
}

const char* const kReadFailedMessage =
    "the card on the reader answers, but reading it failed; take it off and place it again";

// After a failed read: any serial number means a card lies on the reader.
Failure readFailure(HostSession& session) {
    if (cardSerial(session).empty()) {
        return Failure(kNoCard, "no card on the reader");
    }
    return Failure(kReadFailed, kReadFailedMessage);
}

bool readCard(HostSession& session, HW_CARD_TYPE type, bool showMessage, CardRead& card) {
    card = CardRead();
    card.type = type;
    const int eventsBefore = session.readEvents();
    if (!session.identityReader().readCard(card.record, type, showMessage, 0)) {
        return false;
    }
    card.announced =
        session.readEvents() > eventsBefore && session.lastEventRecord() == &card.record;
    if (type == HW_CARD_2NDID) {
        card.portrait = localPath(gbkToUtf8(session.identityReader().getHeadFileName()));
    }
    if (!card.portrait.empty()) {
        std::error_code error;
        const std::filesystem::path portrait(card.portrait);
        card.portraitSaved = std::filesystem::is_regular_file(portrait, error);
        if (!card.portraitSaved) {
            card.portraitProblem =
                std::filesystem::is_directory(portrait.parent_path(), error)
                    ? "the reader left no portrait"
                    : "no folder " + portrait.parent_path().string() + " in the current directory";
        }
    }
    return true;
}

// One poll: the quiet query, then the full read of a card that was not on the reader at the last
// poll. `placed` is the serial number of the card lying there that was read (or whose read
// failed), `shownLying` whether it was shown. Answers whether a card was shown.
bool pollOnce(HostSession& session, bool asJson, StopSignals& stop, std::string& placed,
              bool& shownLying) {
    const std::string serial = cardSerial(session);
    if (serial == placed) {
        return false;
    }
    if (shownLying && asJson) {
        printCardRemoved();
    }
    placed = serial;
    shownLying = false;
    if (serial.empty() || stop.stopped()) {
        return false;
    }
    CardRead card;
    // The read keeps quiet about a failure; the watch says it once for this placement.
    if (!readCard(session, HW_CARD_2NDID, false, card)) {
        std::fprintf(stderr, "idr210: %s\n", kReadFailedMessage);
        return false;
    }
    printCard(card, asJson);
    if (!asJson) {
        printBlankLine();
    }
    shownLying = true;
    return true;
}

void watchCards(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop) {
    std::string placed;
    bool shownLying = false;
    int shown = 0;
    while (!stop.stopped()) {
        if (pollOnce(session, asJson, stop, placed, shownLying)) {
            ++shown;
        }
        if ((options.limit != 0 && shown >= options.limit) || !stop.wait(options.intervalMs)) {
            return;
        }
    }
}

}  // namespace

void runRead(HostSession& session, HW_CARD_TYPE type, bool asJson) {
    if (type == HW_CARD_IC && session.hardware().getSupportedCardType().count(HW_CARD_IC) == 0) {
        throw Failure(kReadFailed,
                      "the device is configured not to read IC cards (read-ic-by-type-enabled "
                      "= 0 in section [common] of device.ini)");
    }
    CardRead card;
    // The identity read's own notice is shown, as a host's read button shows it; IC reads have
    // none.
    if (!readCard(session, type, true, card)) {
        throw readFailure(session);
    }
    printCard(card, asJson);
}

void runUid(HostSession& session, bool asJson) {
    std::vector<std::string> record;
    const std::string uid = session.identityReader().readUID(record, nullptr);
    if (uid.empty()) {
        throw Failure(kNoCard, "no card on the reader gave a UID");
    }
    printUid(uid, asJson);
}

void runInfo(HostSession& session, bool asJson) {
    IHardware& hardware = session.hardware();
    DeviceInfo info;
    info.hardwareType = hardware.getHardwareType();
    info.hardwareName = session.accessor().getHardwareName();
    info.port = hardware.activePort;
    info.samId = hardware.getDeviceUniqueID(false);
    for (const HW_FUNCTION function : allFunctions()) {
        if (hardware.isFunctionEnabled(function)) {
            info.functions.push_back(function);
        }
    }
    info.cardTypes = hardware.getSupportedCardType();
    printInfo(info, asJson);
}

void runBeep(HostSession& session, int duration) {
    session.hardware().beep(duration);
}

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGPIPE);
    sigprocmask(SIG_BLOCK, &signals_, nullptr);
}

bool StopSignals::wait(int ms) {
    const timespec interval{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (!stopped_) {
        if (sigtimedwait(&signals_, nullptr, &interval) > 0) {
            stopped_ = true;
        } else if (errno != EINTR) {
            return true;
        }
    }
    return false;
}

bool StopSignals::stopped() {
    return !wait(0);
}

void runWatch(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop) {
    if (isatty(STDERR_FILENO) != 0) {
        std::fprintf(stderr, "idr210: waiting for cards on the reader; Ctrl-C stops\n");
    }
    try {
        watchCards(session, options, asJson, stop);
    } catch (const OutputClosed&) {
        // Nobody reads the cards any more, as after `idr210 watch | head`: a stop like SIGPIPE.
    }
}
