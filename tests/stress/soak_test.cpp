// The soak: a thousand loads of the module in one process, and a hundred thousand reads of every
// kind mixed with beeps and SAM queries. scripts/stress runs the first under LeakSanitizer, the
// second in the plain build, where resident memory means what it says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <utility>

#include "host/event_manager.h"
#include "host/hardware_mgr.h"
#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "sdk/sdt_protocol.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"
#include "tests/support/user_texts.h"

namespace {

namespace fs = std::filesystem;

// Resident memory of this process, from the second field of /proc/self/statm.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    // The first field, the total size, is read just to reach the second. Both count pages, hence
    // the factor below: 2,000 resident pages of 4,096 bytes are 8,192,000 bytes. If the file
    // cannot be read, the result is 0.
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The journal with every address made alike: a module loaded again may land elsewhere.
std::vector<std::string> withoutAddresses(const std::vector<std::string>& journal) {
    // Static, so that the expression is compiled once and not in each of the thousand cycles.
    static const std::regex address("0x[0-9a-f]+");
    std::vector<std::string> entries;
    for (const std::string& entry : journal) {
        // "0x7f3a10" becomes "0x?". The rest of the entry stays, so a changed argument, result or
        // order of calls still shows.
        entries.push_back(std::regex_replace(entry, address, "0x?"));
    }
    return entries;
}

// What one cycle of load, start, read, stop and unload gave.
struct Cycle {
    bool started = false;
    bool read = false;
    std::vector<std::string> record;
    std::string headFileName;
    std::string uid;
    std::vector<unsigned char> portrait;
    // Taken after the unload, so it includes the calls made while stopping and unloading.
    std::vector<std::string> journal;
};

// Runs the module against the simulator's built-in scenario and counts its events through one
// listener that stays registered while the module is unloaded and loaded again.
class Soak : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        scenario_ = sdtsim::builtInScenario();
        scenario_.deviceDirectory = deviceDir_.string();
        sdtsim::load(scenario_);
        // The callback holds this, so the listener must be removed before the fixture goes away.
        // One registration serves all loads, which is why events_ can be compared with a total at
        // the end.
        listener_ = CEventManager::Instance()->addListener(
            [this](int, std::intptr_t, void*) { ++events_; });
        // The first cycle's journal is the yardstick for the others, so it begins without the
        // calls of this set-up.
        calljournal::clear();
    }

    void TearDown() override {
        CEventManager::Instance()->removeListener(listener_);
        ModuleTest::TearDown();
    }

    // The steps change the card in the simulator and leave scenario_ alone, so this stays the
    // built-in card throughout.
    const sdtsim::IdentityCard& sampleCard() const {
        return std::get<sdtsim::IdentityCard>(scenario_.card);
    }

    // The path as the module reports it, with a backslash. Checks on the disk build their own path
    // from workDir_.
    static std::string portraitPath(const sdtsim::IdentityCard& card) {
        return "img\\P" + card.idNumber + ".bmp";
    }

    sdtsim::Scenario scenario_;
    // Tests read this straight after a call returns, so they rely on the event arriving before the
    // read comes back.
    std::size_t events_ = 0;

private:
    int listener_ = 0;
};

// The first cycle is held against fixed values and each later one against the first, so a state
// that drifts from load to load fails at the cycle where it first shows.
TEST_F(Soak, AThousandLoadCyclesEndAsTheFirstOneDid) {
    constexpr int kCycles = 1000;
    Cycle first;
    for (int i = 0; i < kCycles; ++i) {
        Cycle cycle;
        cycle.started = hardware().initialize();
        cycle.read = idCard().readCard(cycle.record, HW_CARD_2NDID, true, 0);
        cycle.headFileName = idCard().getHeadFileName();
        std::vector<std::string> uidRecord;
        // Answered from the card's serial, so it sends no event and leaves the cycle's count at
        // one.
        cycle.uid = ic().readUID(uidRecord, nullptr);
        hardware().terminate();
        // If the library stayed mapped, its static state would survive and the next cycle would
        // not be a fresh load.
        ASSERT_TRUE(module_->unload()) << "cycle " << i << ": the module stayed in the process";
        cycle.journal = withoutAddresses(journal());
        cycle.portrait = fileBytes(workDir_ / "img" / ("P" + sampleCard().idNumber + ".bmp"));
        // Without the removal, a later cycle that wrote no portrait would find this one and pass.
        fs::remove(workDir_ / "img" / ("P" + sampleCard().idNumber + ".bmp"));
        ASSERT_EQ(markedPorts(), std::vector<int>{}) << "cycle " << i;
        ASSERT_TRUE(CHardwareMgr::Instance()->getHardwareList().empty()) << "cycle " << i;
        ASSERT_EQ(sdtsim::openPort(), 0) << "cycle " << i;
        if (i == 0) {
            first = cycle;
            ASSERT_TRUE(first.started);
            ASSERT_TRUE(first.read);
            ASSERT_EQ(first.record.size(), cardrecord::kRecordLength);
            ASSERT_EQ(first.record[cardrecord::kIdNumber], sampleCard().idNumber);
            ASSERT_EQ(first.headFileName, portraitPath(sampleCard()));
            // This is 0x12345678 in decimal, 305419896, filled up with a zero to ten digits.
            ASSERT_EQ(first.uid, "0305419896");
            ASSERT_EQ(first.portrait, sdtsim::portraitBitmap(sampleCard()));
        } else {
            ASSERT_EQ(cycle.started, first.started) << "cycle " << i;
            ASSERT_EQ(cycle.read, first.read) << "cycle " << i;
            ASSERT_EQ(cycle.record, first.record) << "cycle " << i;
            ASSERT_EQ(cycle.headFileName, first.headFileName) << "cycle " << i;
            ASSERT_EQ(cycle.uid, first.uid) << "cycle " << i;
            ASSERT_EQ(cycle.portrait, first.portrait) << "cycle " << i;
            ASSERT_EQ(cycle.journal, first.journal) << "cycle " << i;
        }
        // The fixture made the first load, so 999 reloads complete the thousand, and the last
        // cycle ends with the module unloaded.
        if (i + 1 < kCycles) {
            reload();
        }
    }
    EXPECT_EQ(events_, static_cast<std::size_t>(kCycles));
    EXPECT_TRUE(boxes_.empty());
}

// One kind of operation of the mixed soak: its card on the reader, the host's call, and whether
// the outcome was the documented one.
struct SoakStep {
    const char* name;
    // Returns true for the expected outcome. A step may also change the card on the reader and the
    // shared counters that later steps check.
    std::function<bool()> run;
};

std::string tenDigits(std::uint32_t number) {
    // Ten digits and the terminator: the largest 32-bit value, 4294967295, just fits. 0x12345601
    // gives "0305419777".
    char text[11];
    std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(number));
    return text;
}

// Ten entries, empty but for the number at its position, as the IC form and a serial UID fill.
bool isIcForm(const std::vector<std::string>& record, const std::string& number) {
    std::vector<std::string> form(cardrecord::kRecordLength);
    form[cardrecord::kIcSerialNumber] = number;
    // Comparing whole vectors also rejects an extra entry or a text left at another position.
    return record == form;
}

TEST_F(Soak, AHundredThousandMixedReadsKeepMemoryFlatAndEveryPortrait) {
    // Ten reads a round, so 100,000 reads, with a beep and a SAM query between them.
    constexpr int kRounds = 10000;
    // Each load serves this many rounds, in full and simple mode by turns: the module keeps the
    // mode from its first read until it is unloaded.
    constexpr int kRoundsPerLoad = 1000;
    // Lets buffers and caches reach their working size before the baseline is taken; 200 rounds
    // use each of the 8 cards 25 times.
    constexpr int kWarmUpRounds = 200;
    constexpr std::size_t kCards = 8;
    // Growth after warm-up that would still pass: a leak of 11 bytes per read would not.
    constexpr std::size_t kFlatBytes = 1024 * 1024;
    // The journal would gain entries with each call and its growth would be counted as the
    // module's.
    calljournal::setEnabled(false);
    std::vector<sdtsim::IdentityCard> cards;
    for (std::size_t i = 0; i < kCards; ++i) {
        sdtsim::IdentityCard card = sampleCard();
        // Seventeen fixed digits and one for the card make the 18 of an identity number, so at
        // most ten cards keep this length.
        card.idNumber = "11010519900307120" + std::to_string(i);
        card.serial = {0x12, 0x34, 0x56, static_cast<unsigned char>(i)};
        cards.push_back(card);
    }
    const sdtsim::IcCard icCard{"1A2B3C4D"};
    // The IC serial's bytes count from the least significant one, 0x4D3C2B1A, while the identity
    // cards' serials above count from the most significant.
    const std::string icNumber = "1295788826";

    // The lambdas below capture these by reference. The steps are built once and follow the mode
    // and card of the current round.
    bool simple = false;
    std::size_t which = 0;
    std::size_t expectedEvents = 0;
    // Keyed by mode and card, because each of the 8 cards has one reference record in full mode
    // and one in simple mode.
    std::map<std::pair<bool, std::size_t>, std::vector<std::string>> firstRecords;
    const auto card = [&] { return cards[which]; };
    // Works on a copy without management information, which makes readUID fall back to the
    // identity number.
    const auto cardWithoutSerial = [&] {
        sdtsim::IdentityCard withoutSerial = cards[which];
        withoutSerial.managementResult = sdt::kResultNoCard;
        return withoutSerial;
    };
    // The path a failed read must leave untouched: that of the last successful read of this
    // round's card, or nothing in simple mode.
    const auto portraitLeft = [&] { return simple ? std::string() : portraitPath(card()); };
    // A read of this round's card that filled `record` behind `callers` entries, as the first
    // read of the card in this mode did, sent its one event and left the portrait path `head`
    // in full mode.
    const auto readFilled = [&](const std::vector<std::string>& record, std::size_t callers,
                                const std::string& head) {
        // The min keeps the start inside the vector when the record is shorter than the caller's
        // entries.
        const std::vector<std::string> appended(
            record.begin() + static_cast<std::ptrdiff_t>(std::min(callers, record.size())),
            record.end());
        // emplace stores the record only if the key is new, so later reads are compared with the
        // first. The first step has no caller's entries, so the stored record is at least as long
        // as any compared with it.
        auto first = firstRecords.emplace(std::make_pair(simple, which), appended).first;
        // The expected count rises before anything else is tested, so a wrong record does not
        // upset the event checks of later steps. The size test must stay ahead of the index and
        // the comparison that depend on it.
        return ++expectedEvents == events_ &&
               record.size() ==
                   std::max(cardrecord::kRecordLength, callers + cardrecord::kFillLength) &&
               appended[cardrecord::kIdNumber] == card().idNumber &&
               std::equal(appended.begin(), appended.end(), first->second.begin(),
                          first->second.begin() + static_cast<std::ptrdiff_t>(appended.size())) &&
               idCard().getHeadFileName() == (simple ? std::string() : head);
    };
    // The order matters: a step without placeCard works on the card an earlier one left, and the
    // failure checks rely on the path and event count so far. Three steps send an event: the two
    // identity reads and the UID from the identity number.
    const SoakStep steps[] = {
        {"identity card read",
         [&] {
             sdtsim::placeCard(card());
             std::vector<std::string> record;
             return idCard().readCard(record, HW_CARD_2NDID, true, 0) &&
                    readFilled(record, 0, portraitPath(card()));
         }},
        // The portrait is named after the vector's entry at the number's position, here the
        // caller's own entry.
        {"identity card read behind the caller's entries",
         [&] {
             // Five entries are the fewest that put the caller's own text, "e", at the identity
             // number's position, index 4.
             std::vector<std::string> record{"a", "b", "c", "d", "e"};
             return idCard().readCard(record, HW_CARD_2NDID, false, 0) && record[0] == "a" &&
                    record[cardrecord::kIdNumber] == "e" && readFilled(record, 5, "img\\Pe.bmp");
         }},
        {"UID from the identity card's serial",
         [&] {
             std::vector<std::string> record;
             const std::string uid = ic().readUID(record, nullptr);
             // Card 3 gives 0x12345603, so "0305419779". The event count must not move, since this
             // UID needs no full read.
             return uid == tenDigits(0x12345600u + static_cast<std::uint32_t>(which)) &&
                    isIcForm(record, uid) && events_ == expectedEvents;
         }},
        {"beep", [&] { return hardware().beep(100) == 0; }},
        {"SAM identifier", [&] { return hardware().getDeviceUniqueID(true) == scenario_.samId; }},
        {"IC card read",
         [&] {
             sdtsim::placeCard(icCard);
             std::vector<std::string> record;
             // An IC read empties headFileName, so the path of the identity read before it must be
             // gone.
             return idCard().readCard(record, HW_CARD_IC, true, 0) && isIcForm(record, icNumber) &&
                    idCard().getHeadFileName().empty();
         }},
        {"IC card's serial read",
         [&] {
             std::string number;
             return ic().read(number, kIcSerialNumberBlock, true, nullptr, nullptr, 0, nullptr) ==
                        0 &&
                    number == icNumber;
         }},
        {"UID from the IC card's serial",
         [&] {
             std::vector<std::string> record;
             return ic().readUID(record, nullptr) == icNumber && isIcForm(record, icNumber) &&
                    events_ == expectedEvents;
         }},
        {"UID from the identity number",
         [&] {
             sdtsim::placeCard(cardWithoutSerial());
             std::vector<std::string> record;
             return ic().readUID(record, nullptr) == card().idNumber &&
                    readFilled(record, 0, portraitPath(card()));
         }},
        {"failed read without a card, with its notice",
         [&] {
             sdtsim::placeCard(std::monostate{});
             std::vector<std::string> record;
             const bool read = idCard().readCard(record, HW_CARD_2NDID, true, 0);
             const bool noticed = boxes_.size() == 1 && boxes_[0].text == expected::kReadFailed;
             // Cleared whatever the outcome, because the next steps expect an empty list.
             boxes_.clear();
             return !read && noticed && record.empty() && events_ == expectedEvents &&
                    idCard().getHeadFileName() == portraitLeft();
         }},
        {"empty UID without a card",
         [&] {
             std::vector<std::string> record;
             return ic().readUID(record, nullptr).empty() && record.empty() &&
                    events_ == expectedEvents && boxes_.empty();
         }},
        {"failed identity read of an IC card",
         [&] {
             sdtsim::placeCard(icCard);
             std::vector<std::string> record;
             return !idCard().readCard(record, HW_CARD_2NDID, false, 0) && record.empty() &&
                    events_ == expectedEvents && boxes_.empty();
         }},
    };

    ASSERT_TRUE(hardware().initialize());
    std::map<std::string, int> failures;
    int failed = 0;
    int lost = 0;
    std::size_t residentAfterWarmUp = 0;
    std::size_t mostResident = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0 && round % kRoundsPerLoad == 0) {
            simple = !simple;
            // Written before the reload, so that the new load finds the mode at its first read.
            // Rounds 0 to 999 run in full mode, 1000 to 1999 in simple mode, and so on.
            writeConfig(simple ? "[common]\nsimple-read-enabled=1\n" : "");
            reload();
            ASSERT_TRUE(hardware().initialize()) << "round " << round;
        }
        which = static_cast<std::size_t>(round) % kCards;
        for (const SoakStep& step : steps) {
            if (!step.run()) {
                ++failures[step.name];
                ++failed;
            }
        }
        // A photo.bmp in either directory is a portrait that was not moved to img. Removing it
        // lets the next round be judged by itself.
        if (fs::exists("photo.bmp") || fs::exists(deviceDir_ / "photo.bmp")) {
            ++lost;
            fs::remove("photo.bmp");
            fs::remove(deviceDir_ / "photo.bmp");
        }
        // A sample, to spare reading a file each round. 97 leaves 1 when divided by 8, so
        // successive samples move to the next card: round 97 checks card 1, round 194 card 2.
        if (!simple && round % 97 == 0 &&
            fileBytes(workDir_ / "img" / ("P" + card().idNumber + ".bmp")) !=
                sdtsim::portraitBitmap(card())) {
            ++lost;
        }
        if (round + 1 == kWarmUpRounds) {
            residentAfterWarmUp = residentBytes();
        }
        // The first sample falls in round 200, right after the baseline, and then one follows
        // every hundred rounds.
        if (round + 1 >= kWarmUpRounds && round % 100 == 0) {
            mostResident = std::max(mostResident, residentBytes());
        }
        // Stops at ten faults rather than repeating one for all rounds. Fewer are carried to the
        // end, where the checks below still fail and name the steps.
        ASSERT_LT(failed + lost, 10) << "stopped at round " << round << ", simple mode " << simple
                                     << ", failed: " << ::testing::PrintToString(failures);
    }
    // Covers the rounds since the last sample, taken in round 9900.
    mostResident = std::max(mostResident, residentBytes());

    EXPECT_EQ(failures, (std::map<std::string, int>{}));
    EXPECT_EQ(lost, 0);
    // Sixteen records show that both modes really met all eight cards.
    EXPECT_EQ(firstRecords.size(), 2 * kCards);
    // The 9,800 rounds after the baseline make 98,000 reads, so the limit of 1,048,576 bytes
    // allows about 10.7 bytes for each.
    EXPECT_LE(mostResident - residentAfterWarmUp, kFlatBytes)
        << "resident memory grew from " << residentAfterWarmUp << " to " << mostResident
        << " bytes after warm-up";
    EXPECT_EQ(events_, static_cast<std::size_t>(3 * kRounds));
    // The last load runs in simple mode, so these files date from the full-mode load before it and
    // must have come through the simple reads unchanged.
    for (const sdtsim::IdentityCard& each : cards) {
        EXPECT_EQ(fileBytes(workDir_ / "img" / ("P" + each.idNumber + ".bmp")),
                  sdtsim::portraitBitmap(each))
            << each.idNumber;
    }
    std::printf("resident memory after %d rounds: %zu bytes; most after them: %zu bytes\n",
                kWarmUpRounds, residentAfterWarmUp, mostResident);
}

}  // namespace
