// Fuzzes the module's card read, UID chain and IC read as a host calls them, with the simulated
// reader giving any answers and buffers: negative, zero and odd results; empty, short, long and
// unterminated texts. Every call's answer, record, portrait path and file, messages, event, beep
// and lock are checked; a broken property prints the reader's scenario as a scenario file, the
// switches, the calls, the record and the journal of the call that broke it.
//
// Input, byte by byte; a byte past the end reads as 0:
//   0      switches, a bit each (1 = on): 0 "simple-read-enabled", 1 "read-2nd-id-with-2nd",
//          2 "read-ic-by-type-enabled", 3 "uid-read-2nd-ic", 4 "uid-read-ic", 5 "uid-read-2nd";
//          bit 6: the device is started before the calls and stopped after them
//   1      the card: bits 0-1 none, identity, IC, identity; bits 2-3 where the reader leaves the
//          portrait: the current directory, the device directory, nowhere, the current directory
//   2-5    four calls, a byte each: bits 0-2 readCard of type 1, of type 7, of type 2, readUID,
//          read of block -1 - n, read of block n, or no call (6, 7); bit 3 showMessage;
//          bits 4-7 n, the entries the caller's record holds before the call
//   6      forced answers, a bit each: Authenticate, ReadBaseMsg, ReadBaseMsgPhoto,
//          ReadNewAppMsg, SDT_ReadMngInfo, Routon_IC_HL_ReadCardSN; then four bytes (little
//          endian) for each one set, in that order
//   next   raw buffers, a bit each: ReadBaseMsg, ReadBaseMsgPhoto, ReadNewAppMsg,
//          SDT_ReadMngInfo, Routon_IC_HL_ReadCardSN; then for each one set two bytes L (little
//          endian): below 0x8000 the next L bytes, else one byte that fills L - 0x8000 bytes
//   rest   the identity card's ID number, or the IC card's serial text; also the caller's entry
//          at position 4 when the caller's record holds five or more, so that a long one reaches
//          the portrait path's limit
//
// The portrait and the reader's photo.bmp are relative to the current directory, so each input
// runs in the fuzzer's work folder and goes back after it; libFuzzer's own paths are best given
// absolute.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/module_copies.h"
#include "fuzz/module_input.h"
#include "gbk/gbk.h"
#include "host/event_manager.h"
#include "host/framework/standin.h"
#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "module/hardware_IDR210.h"
#include "sdk/sdt_protocol.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/user_texts.h"

namespace fs = std::filesystem;

using modulefuzz::Call;
using modulefuzz::CallKind;
using modulefuzz::Input;
using modulefuzz::SwitchBit;

namespace {

constexpr std::size_t kPathLimit = kHeadFileNameSize - 1;
// The longest file name the file system takes; a longer portrait name is never saved.
constexpr std::size_t kNameLimit = 255;

struct MessageBox {
    std::string text;
    bool question;
};

struct EventSeen {
    int id;
    IHardware* hardware;
    ItfCardReader2nd* reader;
    const void* record;
    std::size_t entries;
};

// The answers of the simulated reader's card calls, as its scenario file format documents them.
struct ReaderAnswers {
    int authenticate = 0;
    int read = 0;
    int management = 0;

    bool identityRead() const { return authenticate != 0 && read > 0; }
};

ReaderAnswers expectedAnswers(const Input& input) {
    const sdtsim::Scenario& scenario = input.scenario;
    const auto* card = std::get_if<sdtsim::IdentityCard>(&scenario.card);
    const bool identity = input.started && card != nullptr;
    auto answer = [&scenario](const char* function, int natural) {
        const auto forced = scenario.answers.find(function);
        return forced == scenario.answers.end() ? natural : forced->second;
    };
    ReaderAnswers answers;
    answers.authenticate = answer("Authenticate", identity ? 1 : 0);
    answers.read =
        answer(input.switches.on(modulefuzz::kSimpleRead) ? "ReadBaseMsg" : "ReadBaseMsgPhoto",
               identity ? 1 : 0);
    int management = sdt::kResultNoReader;
    if (input.started) {
        management = identity ? card->managementResult : sdt::kResultNoCard;
    }
    answers.management = answer("SDT_ReadMngInfo", management);
    return answers;
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Holds for the portrait path of any card number: inside img, named "P", ASCII letters, digits
// and '_' only, no separator and no "..", ending in ".bmp".
bool isSafePortraitPath(const std::string& path) {
    const std::string start = "img\\P";
    const std::string extension = ".bmp";
    if (path.size() > kPathLimit || path.size() < start.size() + extension.size() ||
        path.compare(0, start.size(), start) != 0 ||
        path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string name =
        path.substr(start.size(), path.size() - start.size() - extension.size());
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '_' || isAsciiAlnum(c); });
}

// The length of "img\\P<name>.bmp" for the number, every byte written out whole.
std::size_t wholePathLength(const std::string& number) {
    return std::accumulate(
        number.begin(), number.end(), std::size_t{9},
        [](std::size_t length, char c) { return length + (isAsciiAlnum(c) ? 1 : 3); });
}

// Where libFuzzer was started; each input runs in the work folder and comes back.
fs::path& startFolder() {
    static fs::path folder;
    return folder;
}

class Run {
public:
    Run(const Input& input, const modulefuzz::ModuleCopies::Device& device)
        : input_(input),
          device_(device),
          answers_(expectedAnswers(input)),
          accessor_(static_cast<CCardAccessor_IDR210&>(*device.hardware)) {
        hoststandin::reset();
        hoststandin::setMessageBoxHandler([this](const std::string& text, bool question) {
            boxes_.push_back({text, question});
            return question ? kMessageBoxNo : kMessageBoxOk;
        });
        CEventManager::Instance()->addListener([this](int id, std::intptr_t param, void* data) {
            const auto* event = reinterpret_cast<const CardReadEvent*>(param);
            const auto* record = static_cast<const std::vector<std::string>*>(data);
            events_.push_back(
                {id, event->hardware, event->reader, data, record == nullptr ? 0 : record->size()});
        });
        calljournal::clear();
        calljournal::setEnabled(true);
    }

    ~Run() {
        calljournal::setEnabled(false);
        hoststandin::reset();
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void start() {
        if (input_.started) {
            check(device_.hardware->initialize(), "the device starts on the simulated reader");
        }
    }

    void stop() {
        if (input_.started) {
            device_.hardware->terminate();
            check(sdtsim::openPort() == 0 && !CHardwareMgr::Instance()->isUsbUsed(1001),
                  "stopping closes the port and gives its mark back");
        }
    }

    void call(const Call& call) {
        call_ = &call;
        callers_ = fuzzing::callersRecord(call.callers);
        if (call.callers > cardrecord::kIdNumber) {
            callers_[cardrecord::kIdNumber] = callersNumber();
        }
        record_ = callers_;
        headBefore_ = accessor_.getHeadFileName();
        boxes_.clear();
        events_.clear();
        callStart_ = calljournal::entries().size();
        callJournal_.reset();
        switch (call.kind) {
            case CallKind::ReadIdentity:
                checkIdentityRead(idCard().readCard(record_, HW_CARD_2NDID, call.showMessage, 0));
                break;
            case CallKind::ReadIc:
                checkIcRead(idCard().readCard(record_, HW_CARD_IC, call.showMessage, 0));
                break;
            case CallKind::ReadOtherType:
                checkRefusedType(idCard().readCard(record_, HW_CARD_PASSPORT, call.showMessage, 0));
                break;
            case CallKind::ReadUid:
                checkUid(ic().readUID(record_, nullptr));
                break;
            case CallKind::ReadSerial:
            case CallKind::ReadBlock:
                checkSerialRead();
                break;
        }
        const std::string head = accessor_.getHeadFileName();
        check(head.empty() || isSafePortraitPath(head),
              "headFileName is empty or a safe img\\P....bmp within 1023 bytes");
        check(lockIsFree(), "the device's lock is free after the call");
        check(input_.started || callsTo("Routon_IC_HL_ReadCardSN") == 0,
              "no IC serial read without a bound port");
    }

private:
    ItfCardReader2nd& idCard() { return accessor_; }
    ItfCardReaderIC& ic() { return accessor_; }
    bool on(SwitchBit bit) const { return input_.switches.on(bit); }
    bool fullMode() const { return !on(modulefuzz::kSimpleRead); }

    // Whether the simulator answers the serial read of the identity card, so a serial follows.
    bool identitySerial() const { return answers_.management == sdt::kResultOk; }

    void checkIdentityRead(bool answer) {
        check(answer == answers_.identityRead(),
              "an identity read succeeds exactly when Authenticate answered other than 0 and the "
              "text read above 0");
        check(keepsCallersEntries(), "the caller's entries stay as they were");
        const bool serialRead = on(modulefuzz::kAppendSerial) && answers_.authenticate != 0 &&
                                (answer || call_->callers > 0);
        check(callsTo("SDT_ReadMngInfo") == (serialRead ? 1u : 0u),
              "the serial is read once after an authenticated read that left a record, when the "
              "device adds it");
        if (answer) {
            checkFilledRead();
        } else {
            checkFailedRead();
        }
        check(boxes_.size() == (!answer && call_->showMessage ? 1u : 0u) &&
                  (boxes_.empty() ||
                   (boxes_[0].text == expected::kReadFailed && !boxes_[0].question)),
              "a failed read shows its one notice when the caller allows it, a good one none");
    }

    // The identity read answered true: the record, its event, beep and portrait.
    void checkFilledRead() {
        const std::size_t filled = fuzzing::filledLength(call_->callers);
        const bool serial = on(modulefuzz::kAppendSerial) && identitySerial();
        check(record_.size() == filled + (serial ? 1 : 0),
              "a good read fills thirteen entries or the caller's plus ten, and the serial when "
              "the device adds it and the reader gave it");
        check(!serial || fuzzing::isTenDigits(record_.back()), "the added serial is ten digits");
        for (std::size_t i = 0; i < std::size(cardrecord::kCardTexts); ++i) {
            check(record_[call_->callers + i].size() <= cardrecord::kCardTexts[i].room,
                  "each card text within its room of the text buffer");
        }
        const std::string& newAddress = record_[call_->callers + cardrecord::kNewAddress];
        check(newAddress.size() <= sdt::kTextBufferSize && (fullMode() || newAddress.empty()),
              "position 9 holds the message in full mode only, within its buffer");
        check(events_.size() == 1 && events_[0].id == HW_EVENT_2ND_CARD_READ &&
                  events_[0].hardware == device_.hardware && events_[0].reader == &idCard() &&
                  events_[0].record == &record_ && events_[0].entries == record_.size(),
              "a good read sends one event 1002 with the device, its reader and the whole record");
        check(callsTo("Routon_BeepLED") == 1, "a good read beeps once");
        check(callsTo("IHardware::UpdateLastSuccessTime") == (fullMode() ? 1u : 0u),
              "a good full read, and only that, records the success time");
        const std::string head = accessor_.getHeadFileName();
        if (!fullMode()) {
            check(head.empty(), "a simple read leaves no portrait path");
            return;
        }
        checkPortraitPath(record_[cardrecord::kIdNumber], head);
        if (head.empty()) {
            check(!fs::exists("photo.bmp") && !fs::exists(device_.folder / "photo.bmp"),
                  "a card that keeps no portrait leaves no photo.bmp behind");
            return;
        }
        const auto* card = std::get_if<sdtsim::IdentityCard>(&input_.scenario.card);
        std::string file = head;
        std::replace(file.begin(), file.end(), '\\', '/');
        if (input_.started && card != nullptr &&
            card->portrait != sdtsim::IdentityCard::Portrait::None &&
            fs::path(file).filename().string().size() <= kNameLimit) {
            if (!portrait_) {
                portrait_ = sdtsim::portraitBitmap(*card);
            }
            check(fileBytes(file) == *portrait_,
                  "the portrait the reader wrote lies at headFileName");
            check(!fs::exists("photo.bmp") && !fs::exists(device_.folder / "photo.bmp"),
                  "no photo.bmp stays behind a good read");
        }
    }

    void checkFailedRead() {
        const std::size_t callers = call_->callers;
        const bool serial = on(modulefuzz::kAppendSerial) && answers_.authenticate != 0 &&
                            callers > 0 && identitySerial();
        check(record_.size() == callers + (serial ? 1 : 0),
              "a failed read appends nothing, only the serial behind the caller's own entries");
        check(!serial || fuzzing::isTenDigits(record_.back()), "the added serial is ten digits");
        check(events_.empty() && callsTo("Routon_BeepLED") == 0 &&
                  callsTo("IHardware::UpdateLastSuccessTime") == 0,
              "a failed read sends no event, makes no beep and records no success time");
        const std::string head = accessor_.getHeadFileName();
        const bool cleared = !fullMode() && answers_.authenticate != 0;
        check(head == (cleared ? std::string() : headBefore_),
              "a failed read keeps the portrait path, or clears it in simple mode after "
              "Authenticate");
    }

    // The same card number always gives the same path, and an ID number of letters and digits
    // gives its own name.
    void checkPortraitPath(const std::string& number, const std::string& head) {
        const auto known = pathsByNumber().emplace(number, head).first;
        check(known->second == head, "the same card number always gives the same portrait path");
        if (wholePathLength(number) > kPathLimit) {
            check(head.empty(), "a number whose whole name does not fit keeps no portrait path");
            return;
        }
        check(!head.empty(), "a number whose whole name fits has its portrait path");
        if (std::all_of(number.begin(), number.end(), isAsciiAlnum)) {
            check(head == "img\\P" + number + ".bmp",
                  "a number of ASCII letters and digits is the portrait's name as it is");
        }
    }

    void checkIcRead(bool answer) {
        check(!answer || on(modulefuzz::kIcByType), "type 7 is refused when switched off");
        check(answer || !on(modulefuzz::kIcByType) || !identitySerial(),
              "type 7 reads the identity card's serial when the IC card gives none");
        checkNoEventBeepOrBox();
        if (answer) {
            checkIcForm("an IC read fills the IC record with its ten-digit number");
            check(accessor_.getHeadFileName().empty(), "an IC read clears the portrait path");
        } else {
            check(record_ == callers_ && accessor_.getHeadFileName() == headBefore_,
                  "a failed IC read changes neither the record nor the portrait path");
        }
    }

    void checkRefusedType(bool answer) {
        check(!answer && record_ == callers_ && accessor_.getHeadFileName() == headBefore_,
              "another card type is refused and changes nothing");
        check(boxes_.size() == (call_->showMessage ? 1u : 0u) &&
                  (boxes_.empty() ||
                   (boxes_[0].text == expected::kUnsupportedCardType && !boxes_[0].question)),
              "the refusal shows its one notice when the caller allows it");
        check(sdkCalls() == 0, "a refused card type asks the reader nothing");
    }

    void checkUid(const std::string& uid) {
        check(boxes_.empty(), "readUID never shows a message");
        check(events_.size() <= 1, "readUID reads the identity card at most once");
        const bool anySource = on(modulefuzz::kUidIdentitySerial) || on(modulefuzz::kUidIcSerial) ||
                               on(modulefuzz::kUidIdentityNumber);
        if (!anySource) {
            check(uid.empty() && record_ == callers_ && sdkCalls() == 0,
                  "with every source off readUID answers nothing and asks the reader nothing");
            return;
        }
        const bool firstSource = on(modulefuzz::kUidIdentitySerial) && identitySerial();
        if (!uid.empty() && events_.empty()) {
            check(fuzzing::isTenDigits(uid), "a serial UID is ten digits");
            check(firstSource || (on(modulefuzz::kUidIcSerial) && input_.started),
                  "a serial UID comes from a source that is on");
            checkIcForm("a serial UID fills the IC record with the UID");
            check(record_[call_->callers + cardrecord::kIcSerialNumber] == uid,
                  "the record's number is the UID");
            check(accessor_.getHeadFileName() == headBefore_,
                  "a serial UID keeps the portrait path");
            check(callsTo("Authenticate") == 0, "a serial UID reads no identity card");
            return;
        }
        check(!firstSource, "the identity card's serial comes first when its source is on");
        if (!events_.empty()) {
            check(on(modulefuzz::kUidIdentityNumber) && answers_.identityRead(),
                  "the identity card is read for the UID only when that source is on");
            checkFilledRead();
            check(uid == record_[cardrecord::kIdNumber],
                  "the UID of an identity read is the record's ID number");
            return;
        }
        if (on(modulefuzz::kUidIdentityNumber)) {
            check(!answers_.identityRead(), "the identity read is the UID's last source");
            checkFailedRead();
        } else {
            check(record_ == callers_ && accessor_.getHeadFileName() == headBefore_,
                  "sources that give nothing leave the record and the portrait path");
        }
    }

    void checkSerialRead() {
        const std::string untouched = "untouched";
        std::string out = untouched;
        const int answer = ic().read(out, call_->block(), true, nullptr, nullptr, 0, nullptr);
        if (call_->block() >= 0) {
            check(answer == -1 && out == untouched && sdkCalls() == 0,
                  "a data block is refused without asking the reader or touching the text");
        } else {
            check((answer == 0 && fuzzing::isTenDigits(out)) || (answer == -1 && out.empty()),
                  "the serial read answers 0 with ten digits or -1 with nothing");
            check(!identitySerial() || answer == 0,
                  "the identity card's serial answers when the IC card gives none");
        }
        checkNoEventBeepOrBox();
        check(accessor_.getHeadFileName() == headBefore_, "read keeps the portrait path");
    }

    void checkIcForm(const char* property) {
        const std::size_t callers = call_->callers;
        bool holds = record_.size() == fuzzing::filledLength(callers) && keepsCallersEntries() &&
                     fuzzing::isTenDigits(record_[callers + cardrecord::kIcSerialNumber]);
        for (std::size_t i = callers; holds && i < record_.size(); ++i) {
            holds = i == callers + cardrecord::kIcSerialNumber || record_[i].empty();
        }
        check(holds, property);
    }

    void checkNoEventBeepOrBox() {
        check(events_.empty() && boxes_.empty() && callsTo("Routon_BeepLED") == 0,
              "no event, beep or message");
    }

    bool keepsCallersEntries() const {
        return record_.size() >= callers_.size() &&
               std::equal(callers_.begin(), callers_.end(), record_.begin());
    }

    // The input's last text, which also names the card.
    std::string callersNumber() const {
        if (const auto* card = std::get_if<sdtsim::IdentityCard>(&input_.scenario.card)) {
            return card->idNumber;
        }
        if (const auto* card = std::get_if<sdtsim::IcCard>(&input_.scenario.card)) {
            return card->serialHex;
        }
        return std::string();
    }

    // ACE's thread mutex is not recursive on POSIX systems, so this thread's own try sees a lock
    // that the call left held.
    bool lockIsFree() {
        ACE_Thread_Mutex& lock = device_.hardware->accessMutex;
        if (lock.tryacquire() != 0) {
            return false;
        }
        lock.release();
        return true;
    }

    // The journal's entries since the call began; taken once, after the call.
    const std::vector<std::string>& journalSinceCall() {
        if (!callJournal_) {
            const std::vector<std::string> all = calljournal::entries();
            callJournal_.emplace(all.begin() + static_cast<std::ptrdiff_t>(callStart_), all.end());
        }
        return *callJournal_;
    }

    std::size_t callsTo(const std::string& name) {
        const std::vector<std::string>& entries = journalSinceCall();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [&name](const std::string& entry) {
                return entry.compare(0, entry.find('('), name) == 0;
            }));
    }

    std::size_t sdkCalls() {
        std::size_t calls = 0;
        for (const char* name :
             {"InitComm", "CloseComm", "SDT_GetSAMIDToStr", "SDT_GetCOMBaud", "Routon_BeepLED",
              "Authenticate", "ReadBaseMsg", "ReadBaseMsgPhoto", "ReadNewAppMsg", "SDT_ReadMngInfo",
              "Routon_IC_HL_ReadCardSN"}) {
            calls += callsTo(name);
        }
        return calls;
    }

    static std::vector<unsigned char> fileBytes(const fs::path& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        std::vector<unsigned char> bytes(error ? 0 : static_cast<std::size_t>(size));
        std::ifstream(path, std::ios::binary)
            .read(reinterpret_cast<char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    // Across inputs, since a path is a function of the number alone.
    static std::map<std::string, std::string>& pathsByNumber() {
        static std::map<std::string, std::string> paths;
        return paths;
    }

    void check(bool holds, const char* property) {
        if (holds) {
            return;
        }
        std::fprintf(stderr, "%s", sdtsim::dumpScenario(input_.scenario, property).c_str());
        std::fprintf(stderr, "device.ini:\n%sstarted: %s\n", input_.switches.configFile().c_str(),
                     input_.started ? "yes" : "no");
        for (const Call& call : input_.calls) {
            std::fprintf(stderr, "%s %s\n", &call == call_ ? "broken by" : "call",
                         call.describe().c_str());
        }
        std::fprintf(stderr, "record, GBK shown as UTF-8:");
        for (const std::string& entry : record_) {
            std::fprintf(stderr, " [%s]", gbk::toUtf8(entry).c_str());
        }
        std::fprintf(stderr, "\nheadFileName before: [%s], after: [%s]\njournal of the call:\n",
                     headBefore_.c_str(), accessor_.getHeadFileName().c_str());
        for (const std::string& entry : journalSinceCall()) {
            std::fprintf(stderr, "  %s\n", gbk::toUtf8(entry).c_str());
        }
        // libFuzzer writes the finding relative to where it was started.
        fs::current_path(startFolder());
        fuzzing::require(false, property);
    }

    const Input& input_;
    const modulefuzz::ModuleCopies::Device& device_;
    const ReaderAnswers answers_;
    CCardAccessor_IDR210& accessor_;
    const Call* call_ = nullptr;
    std::vector<std::string> callers_;
    std::vector<std::string> record_;
    std::string headBefore_;
    std::vector<MessageBox> boxes_;
    std::vector<EventSeen> events_;
    std::size_t callStart_ = 0;
    std::optional<std::vector<std::string>> callJournal_;
    std::optional<std::vector<unsigned char>> portrait_;
};

// Empties the work folder's img and every photo.bmp an earlier input left.
void clearPortraits(const fs::path& work, const fs::path& deviceFolder) {
    fs::remove_all(work / "img");
    fs::create_directory(work / "img");
    fs::remove(work / "photo.bmp");
    fs::remove(deviceFolder / "photo.bmp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static modulefuzz::ModuleCopies copies;
    Input input = modulefuzz::readInput(data, size);
    const modulefuzz::ModuleCopies::Device& device = copies.device(input.switches);
    input.scenario.deviceDirectory = device.folder.string();
    sdtsim::load(input.scenario);
    clearPortraits(copies.workFolder(), device.folder);

    startFolder() = fs::current_path();
    fs::current_path(copies.workFolder());
    {
        Run run(input, device);
        run.start();
        for (const Call& call : input.calls) {
            run.call(call);
        }
        run.stop();
    }
    fs::current_path(startFolder());
    return 0;
}
