// The soak: a thousand loads of the module in one process, and a hundred thousand identity-card
// reads in one load. scripts/stress runs the first under LeakSanitizer, the second in the plain
// build, where resident memory means what it says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "host/event_manager.h"
#include "host/hardware_mgr.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"

namespace {

namespace fs = std::filesystem;

// Resident memory of this process, from the second field of /proc/self/statm.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The journal with every address made alike: a module loaded again may land elsewhere.
std::vector<std::string> withoutAddresses(const std::vector<std::string>& journal) {
    static const std::regex address("0x[0-9a-f]+");
    std::vector<std::string> entries;
    for (const std::string& entry : journal) {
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
    std::vector<std::string> journal;
};

class Soak : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        scenario_ = sdtsim::builtInScenario();
        scenario_.deviceDirectory = deviceDir_.string();
        sdtsim::load(scenario_);
        listener_ = CEventManager::Instance()->addListener(
            [this](int, std::intptr_t, void*) { ++events_; });
        calljournal::clear();
    }

    void TearDown() override {
        CEventManager::Instance()->removeListener(listener_);
        ModuleTest::TearDown();
    }

    const sdtsim::IdentityCard& sampleCard() const {
        return std::get<sdtsim::IdentityCard>(scenario_.card);
    }

    static std::string portraitPath(const sdtsim::IdentityCard& card) {
        return "img\\P" + card.idNumber + ".bmp";
    }

    sdtsim::Scenario scenario_;
    std::size_t events_ = 0;

private:
    int listener_ = 0;
};

TEST_F(Soak, AThousandLoadCyclesEndAsTheFirstOneDid) {
    constexpr int kCycles = 1000;
    Cycle first;
    for (int i = 0; i < kCycles; ++i) {
        Cycle cycle;
        cycle.started = hardware().initialize();
        cycle.read = idCard().readCard(cycle.record, HW_CARD_2NDID, true, 0);
        cycle.headFileName = idCard().getHeadFileName();
        std::vector<std::string> uidRecord;
        cycle.uid = ic().readUID(uidRecord, nullptr);
        hardware().terminate();
        ASSERT_TRUE(module_->unload()) << "cycle " << i << ": the module stayed in the process";
        cycle.journal = withoutAddresses(journal());
        cycle.portrait = fileBytes(workDir_ / "img" / ("P" + sampleCard().idNumber + ".bmp"));
        fs::remove(workDir_ / "img" / ("P" + sampleCard().idNumber + ".bmp"));
        ASSERT_EQ(markedPorts(), std::vector<int>{}) << "cycle " << i;
        ASSERT_TRUE(CHardwareMgr::Instance()->getHardwareList().empty()) << "cycle " << i;
        ASSERT_EQ(sdtsim::openPort(), 0) << "cycle " << i;
        if (i == 0) {
            first = cycle;
            ASSERT_TRUE(first.started);
            ASSERT_TRUE(first.read);
            ASSERT_EQ(first.record.size(), 13u);
            ASSERT_EQ(first.record[4], sampleCard().idNumber);
            ASSERT_EQ(first.headFileName, portraitPath(sampleCard()));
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
        if (i + 1 < kCycles) {
            reload();
        }
    }
    EXPECT_EQ(events_, static_cast<std::size_t>(kCycles));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Soak, AHundredThousandReadsKeepMemoryFlatAndEveryPortrait) {
    constexpr int kReads = 100000;
    constexpr int kWarmUp = 2000;
    constexpr std::size_t kCards = 8;
    // Growth after warm-up that would still pass: a leak of 11 bytes per read would not.
    constexpr std::size_t kFlatBytes = 1024 * 1024;
    calljournal::setEnabled(false);
    std::vector<sdtsim::IdentityCard> cards;
    for (std::size_t i = 0; i < kCards; ++i) {
        sdtsim::IdentityCard card = sampleCard();
        card.idNumber = "11010519900307120" + std::to_string(i);
        cards.push_back(card);
    }
    ASSERT_TRUE(hardware().initialize());

    std::vector<std::vector<std::string>> firstRecords(kCards);
    std::size_t residentAfterWarmUp = 0;
    std::size_t mostResident = 0;
    int failed = 0;
    int lost = 0;
    int changed = 0;
    for (int i = 0; i < kReads; ++i) {
        const std::size_t which = static_cast<std::size_t>(i) % kCards;
        sdtsim::placeCard(cards[which]);
        std::vector<std::string> record;
        if (!idCard().readCard(record, HW_CARD_2NDID, true, 0) ||
            idCard().getHeadFileName() != portraitPath(cards[which])) {
            ++failed;
        }
        if (firstRecords[which].empty()) {
            firstRecords[which] = record;
        } else if (record != firstRecords[which]) {
            ++changed;
        }
        if (fs::exists("photo.bmp") || fs::exists(deviceDir_ / "photo.bmp")) {
            ++lost;
            fs::remove("photo.bmp");
            fs::remove(deviceDir_ / "photo.bmp");
        }
        if (i % 997 == 0 && fileBytes(workDir_ / "img" / ("P" + cards[which].idNumber + ".bmp")) !=
                                sdtsim::portraitBitmap(cards[which])) {
            ++lost;
        }
        if (i + 1 == kWarmUp) {
            residentAfterWarmUp = residentBytes();
        }
        if (i + 1 >= kWarmUp && i % 1000 == 0) {
            mostResident = std::max(mostResident, residentBytes());
        }
        ASSERT_LT(failed + lost + changed, 10) << "stopped at read " << i;
    }
    mostResident = std::max(mostResident, residentBytes());

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(firstRecords[0].at(4), cards[0].idNumber);
    EXPECT_LE(mostResident - residentAfterWarmUp, kFlatBytes)
        << "resident memory grew from " << residentAfterWarmUp << " to " << mostResident
        << " bytes after warm-up";
    EXPECT_EQ(events_, static_cast<std::size_t>(kReads));
    for (const sdtsim::IdentityCard& card : cards) {
        EXPECT_EQ(fileBytes(workDir_ / "img" / ("P" + card.idNumber + ".bmp")),
                  sdtsim::portraitBitmap(card))
            << card.idNumber;
    }
    std::printf("resident memory after %d reads: %zu bytes; most after them: %zu bytes\n", kWarmUp,
                residentAfterWarmUp, mostResident);
}

}  // namespace
