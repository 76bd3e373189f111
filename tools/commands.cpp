// The subcommands read, uid, info, beep and watch, all through the host's interfaces.
#include "tools/commands.h"

#include <signal.h>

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
constexpr std::size_t kNumberPosition = 4;

// The module names the portrait with Windows separators; the host stand-in moved it to the
// same path with ours.
std::string localPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// After a failed read: any serial number means a card lies on the reader, and asking for one
// does not move a card through the simulated reader's timeline.
Failure readFailure(HostSession& session) {
    std::string serial;
    session.icReader().read(serial, kSerialNumberBlock, true, nullptr, nullptr, 0, nullptr);
    if (serial.empty()) {
        return Failure(kNoCard, "no card on the reader");
    }
    return Failure(kReadFailed,
                   "the card on the reader answers, but reading it failed; take it "
                   "off and place it again");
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

std::string cardNumber(const CardRead& card) {
    return card.record.size() > kNumberPosition ? card.record[kNumberPosition] : std::string();
}

// SIGINT and SIGTERM wait blocked, so the wait between polls is where they are taken: a signal
// that comes during a read ends the watch right after it, and none is lost in between. They stay
// blocked to the end of the program, so the device is always stopped and the module unloaded.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigprocmask(SIG_BLOCK, &signals_, nullptr);
    }

    // Waits `ms` milliseconds; answers false when a stop signal came meanwhile.
    bool wait(int ms) const {
        const timespec interval{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        for (;;) {
            if (sigtimedwait(&signals_, nullptr, &interval) > 0) {
                return false;
            }
            if (errno != EINTR) {
                return true;
            }
        }
    }

private:
    sigset_t signals_;
};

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

void runWatch(HostSession& session, const WatchOptions& options, bool asJson) {
    const StopSignals stop;
    bool present = false;
    std::string lastNumber;
    int shown = 0;
    do {
        CardRead card;
        // Polling keeps quiet: a failed read only means the card has left.
        if (!readCard(session, HW_CARD_2NDID, false, card)) {
            present = false;
            continue;
        }
        const std::string number = cardNumber(card);
        if (!present || number != lastNumber) {
            printCard(card, asJson);
            if (!asJson) {
                std::printf("\n");
                std::fflush(stdout);
            }
            ++shown;
        }
        present = true;
        lastNumber = number;
    } while ((options.limit == 0 || shown < options.limit) && stop.wait(options.intervalMs));
}
