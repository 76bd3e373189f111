// The subcommands read, uid, info, beep and watch, all through the host's interfaces.
#include "tools/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gbk/gbk.h"
#include "host/host_utils.h"
#include "tools/exit_codes.h"
#include "tools/output.h"

namespace {

// Where the module puts the portraits, under the current directory.
constexpr const char* kPortraitFolder = "img";

// The card serial number through the host's IC reader interface: the quiet query, which neither
// beeps nor sends an event nor writes a file. Empty when no card lies on the reader.
std::string cardSerial(HostSession& session) {
    std::string serial;
    session.icReader().read(serial, kIcSerialNumberBlock, true, nullptr, nullptr, 0, nullptr);
    return serial;
}

// Whether the device reads identity cards without their portrait (simple-read-enabled), read as
// the device reads its switch.
bool simpleReads(HostSession& session) {
    const std::string file = session.hardware().getDevConfigFile(session.hardware().getDeviceDir());
    return zelGetPrivateProfileInt("common", "simple-read-enabled", 0, file) != 0;
}

// After a failed read: any serial number means a card lies on the reader, and what kind of card
// and the folder the reader writes the portrait into tell why an identity card's read failed.
Failure readFailure(HostSession& session, HW_CARD_TYPE type) {
    if (cardSerial(session).empty()) {
        return Failure(kNoCard, "no card on the reader");
    }
    if (type == HW_CARD_2NDID && session.icCardOnReader()) {
        return Failure(kReadFailed,
                       "the card on the reader is an IC card, not an identity card: read --type "
                       "ic reads its number");
    }
    // The reader writes the portrait's photo.bmp beside the program, in its current directory.
    const std::string notWritable =
        type == HW_CARD_2NDID && !simpleReads(session) ? platform::whyNotWritable(".") : "";
    if (!notWritable.empty()) {
        return Failure(kReadFailed,
                       "the card on the reader answers, but the reader cannot write its photo.bmp "
                       "in the current directory (" +
                           notWritable + "); start idr210 in a folder it may write");
    }
    return Failure(kReadFailed,
                   "the card on the reader answers, but reading it failed; take it off and place "
                   "it again");
}

// Why the portrait at `path` is not this read's, given the "photo.bmp" the reader left behind
// (empty when none is left).
std::string portraitProblem(const std::filesystem::path& path, const std::string& leftBehind) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status)) {
        return "no folder " + folder.u8string() + " in the current directory";
    }
    if (!std::filesystem::is_directory(status)) {
        return folder.u8string() + " in the current directory is not a folder";
    }
    if (std::filesystem::is_directory(path, error)) {
        return "a folder has its name";
    }
    const std::string notWritable = platform::whyNotWritable(folder);
    if (!notWritable.empty()) {
        return "the folder " + folder.u8string() + " is not writable (" + notWritable + ")";
    }
    if (leftBehind.empty()) {
        return "the reader left no portrait";
    }
    const auto size = std::filesystem::file_size(std::filesystem::u8path(leftBehind), error);
    const std::optional<std::uintmax_t> free = platform::freeBytes(folder);
    if (!error && free && *free < size) {
        return "the disk that holds " + folder.u8string() + " is full";
    }
    for (const std::filesystem::path& file : {std::filesystem::u8path(leftBehind), path}) {
        const std::string held = platform::whyHeldOpen(file);
        if (!held.empty()) {
            return "the reader's " + leftBehind +
                   " could not be moved there: " + pathForUser(file.u8string()) + " " + held;
        }
    }
    return "the reader's " + leftBehind + " could not be moved there";
}

// Where the reader writes its "photo.bmp": in the current directory, or in the device directory.
std::vector<std::string> readerPortraitPlaces(HostSession& session) {
    std::vector<std::string> places{"photo.bmp"};
    const std::string deviceDirectory =
        localPath(platform::fromHostPath(session.hardware().deviceDir));
    if (!deviceDirectory.empty()) {
        places.push_back(deviceDirectory + "/photo.bmp");
    }
    return places;
}

// The "photo.bmp" the read left where the reader writes it; empty when it was moved away.
std::string portraitLeftBehind(HostSession& session) {
    for (const std::string& place : readerPortraitPlaces(session)) {
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::u8path(place), error)) {
            return place;
        }
    }
    return std::string();
}

// The visitor's picture stays only where the program says it kept it: a "photo.bmp" the module
// did not move is removed.
void removeReaderPortraits(HostSession& session) {
    for (const std::string& place : readerPortraitPlaces(session)) {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::u8path(place);
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
            std::filesystem::remove(file, error);
        }
    }
}

// Whether the portrait at `path` is the one this read put there: a regular file in img, changed
// since the read began at `start`, and not the one an earlier read of the session saved. Only that
// one file is looked at: img holds a portrait per visitor.
bool freshPortrait(HostSession& session, const std::filesystem::path& path,
                   platform::Instant start) {
    const std::optional<platform::FileStamp> stamp = platform::regularFileStamp(path);
    return path.parent_path() == kPortraitFolder && stamp && stamp->changed >= start &&
           stamp != session.lastPortrait();
}

// Tells whether the read's portrait was saved, and why not; removes what of the reader's picture
// the program does not keep, and keeps the saved one its owner's alone.
void settlePortrait(HostSession& session, CardRead& card, platform::Instant start) {
    const std::filesystem::path portrait = std::filesystem::u8path(card.portrait);
    const std::string leftBehind = portraitLeftBehind(session);
    card.portraitSaved = freshPortrait(session, portrait, start) && leftBehind.empty();
    if (!card.portraitSaved) {
        card.portraitProblem = portraitProblem(portrait, leftBehind);
    }
    removeReaderPortraits(session);
    if (!card.portraitSaved) {
        return;
    }
    const std::string notPrivate = platform::keepForOwnerAlone(portrait);
    if (!notPrivate.empty()) {
        std::error_code error;
        std::filesystem::remove(portrait, error);
        card.portraitSaved = false;
        card.portraitProblem = "it could not be made its owner's alone (" + notPrivate + ")";
        return;
    }
    // Its stamp once made private, as a later read would find it.
    session.lastPortrait() = platform::regularFileStamp(portrait);
}

bool readCard(HostSession& session, HW_CARD_TYPE type, bool showMessage, CardRead& card) {
    card = CardRead();
    card.type = type;
    const platform::Instant start = platform::changeClock();
    const int eventsBefore = session.readEvents();
    if (!session.identityReader().readCard(card.record, type, showMessage, 0)) {
        if (type == HW_CARD_2NDID) {
            removeReaderPortraits(session);
        }
        return false;
    }
    card.announced =
        session.readEvents() > eventsBefore && session.lastEventRecord() == &card.record;
    if (type == HW_CARD_2NDID) {
        card.portrait = localPath(gbk::toUtf8(session.identityReader().getHeadFileName()));
    }
    if (!card.portrait.empty()) {
        settlePortrait(session, card, start);
    }
    return true;
}

void sayPortraitProblem(const CardRead& card) {
    std::fprintf(stderr, "idr210: the portrait %s was not saved: %s\n",
                 pathForUser(card.portrait).c_str(), card.portraitProblem.c_str());
}

// The longest a watch waits between two looks at its standard output, so that a reader of it that
// went is seen within a second, however long the interval between polls.
constexpr int kOutputLookMs = 200;

// Waits `ms` milliseconds for the next poll, or until a stop is requested: once one is, each
// wait returns at once. Throws OutputClosed once nobody reads standard output any more.
void waitForNextPoll(StopSignals& stop, int ms) {
    for (int left = ms; left > 0; left -= kOutputLookMs) {
        if (platform::outputReaderGone()) {
            throw OutputClosed();
        }
        stop.wait(std::min(left, kOutputLookMs));
    }
}

void watchCards(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop) {
    WatchState state;
    WatchHandlers handlers;
    handlers.stopped = [&stop] { return stop.stopped(); };
    handlers.removed = [asJson] { printCardRemoved(asJson); };
    handlers.shown = [asJson](const CardRead& card) {
        printCard(card, asJson);
        if (!asJson) {
            printBlankLine();
        }
        if (!card.portrait.empty() && !card.portraitSaved) {
            sayPortraitProblem(card);
        }
    };
    handlers.readerLost = [asJson] { printReaderLost(asJson); };
    handlers.readerBack = [asJson] { printReaderBack(asJson); };
    int shown = 0;
    while (!stop.stopped()) {
        if (pollCard(session, state, handlers)) {
            ++shown;
        }
        if (options.limit != 0 && shown >= options.limit) {
            return;
        }
        waitForNextPoll(stop, options.intervalMs);
    }
}

// Whether the device's configuration leaves any of the three UID sources on, read as the device
// reads its switches (each on by default).
bool anyUidSource(HostSession& session) {
    const std::string file = session.hardware().getDevConfigFile(session.hardware().getDeviceDir());
    for (const char* key : {"uid-read-2nd-ic", "uid-read-ic", "uid-read-2nd"}) {
        if (zelGetPrivateProfileInt("common", key, 1, file) != 0) {
            return true;
        }
    }
    return false;
}

// A gone reader's device started again, when its pause is over.
void startAgain(HostSession& session, WatchState& state, const WatchHandlers& handlers) {
    if (std::chrono::steady_clock::now() < state.nextStart || handlers.stopped()) {
        return;
    }
    if (!session.restart()) {
        state.nextStart = std::chrono::steady_clock::now() + kRestartPause;
        return;
    }
    state.readerLost = false;
    handlers.readerBack();
}

}  // namespace

CardRead readCardOrFail(HostSession& session, HW_CARD_TYPE type, bool showMessage) {
    if (type == HW_CARD_IC && session.hardware().getSupportedCardType().count(HW_CARD_IC) == 0) {
        throw Failure(kReadFailed,
                      "the device is configured not to read IC cards (read-ic-by-type-enabled "
                      "= 0 in section [common] of device.ini)");
    }
    CardRead card;
    if (!readCard(session, type, showMessage, card)) {
        throw readFailure(session, type);
    }
    return card;
}

void runRead(HostSession& session, HW_CARD_TYPE type, bool asJson) {
    // The identity read's own notice is shown, as a host's read button shows it; IC reads have
    // none.
    const CardRead card = readCardOrFail(session, type, true);
    printCard(card, asJson);
    if (!card.portrait.empty() && !card.portraitSaved) {
        throw Failure(kPortraitNotSaved, "the portrait " + pathForUser(card.portrait) +
                                             " was not saved: " + card.portraitProblem);
    }
}

std::string readUidOrFail(HostSession& session) {
    std::vector<std::string> record;
    const std::string uid = session.identityReader().readUID(record, nullptr);
    if (uid.empty() && !anyUidSource(session)) {
        throw Failure(kReadFailed,
                      "every UID source is switched off: set uid-read-2nd-ic, uid-read-ic or "
                      "uid-read-2nd to 1 in section [common] of " +
                          session.configurationFile());
    }
    if (uid.empty()) {
        throw Failure(kNoCard, "no card on the reader gave a UID");
    }
    return uid;
}

void runUid(HostSession& session, bool asJson) {
    printUid(readUidOrFail(session), asJson);
}

DeviceInfo deviceInfo(HostSession& session) {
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
    return info;
}

void runInfo(HostSession& session, bool asJson) {
    printInfo(deviceInfo(session), asJson);
}

void runBeep(HostSession& session, int duration) {
    session.hardware().beep(duration);
}

bool pollCard(HostSession& session, WatchState& state, const WatchHandlers& handlers) {
    if (state.readerLost) {
        startAgain(session, state, handlers);
        return false;
    }
    const std::string serial = cardSerial(session);
    // The serial number query cannot tell an empty reader from a missing one; the identifier can.
    if (serial.empty() && session.hardware().getDeviceUniqueID(false).empty()) {
        state.readerLost = true;
        state.nextStart = std::chrono::steady_clock::now() + kRestartPause;
        handlers.readerLost();
        return false;
    }
    if (serial == state.placed) {
        return false;
    }
    if (state.shownLying) {
        handlers.removed();
    }
    state.placed = serial;
    state.shownLying = false;
    if (serial.empty() || handlers.stopped()) {
        return false;
    }
    CardRead card;
    // The read keeps quiet about a failure. A card taken off before the read ended is no fault;
    // one that still lies there is said once for this placement.
    if (!readCard(session, HW_CARD_2NDID, false, card)) {
        const Failure failure = readFailure(session, HW_CARD_2NDID);
        if (failure.code() != kNoCard) {
            std::fprintf(stderr, "idr210: %s\n", failure.what());
        }
        return false;
    }
    handlers.shown(card);
    state.shownLying = true;
    return true;
}

void runWatch(HostSession& session, const WatchOptions& options, bool asJson, StopSignals& stop) {
    if (platform::standardErrorIsTerminal()) {
        std::fprintf(stderr, "idr210: waiting for cards on the reader; Ctrl-C stops\n");
    }
    try {
        watchCards(session, options, asJson, stop);
    } catch (const OutputClosed&) {
        // Nobody reads the cards any more, as after `idr210 watch | head`: a stop like SIGPIPE.
    }
}
