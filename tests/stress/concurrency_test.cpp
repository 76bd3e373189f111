// The module's operations from several host threads at once: whole results, one configuration read
// for the first use of each switch, and card calls that never overlap in the reader. The preset
// "tsan" runs these under ThreadSanitizer.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "connection/port_ranges.h"
#include "host/hardware_mgr.h"
#include "idcard/card_record.h"
#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"

using ::testing::Each;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

using Job = std::function<void()>;

// Starts every job at the same moment, so that their first calls meet, and repeats each endless
// job until every finite one is done.
void runTogether(const std::vector<Job>& finite, const std::vector<Job>& endless = {}) {
    const int total = static_cast<int>(finite.size() + endless.size());
    std::atomic<int> arrived{0};
    std::atomic<int> running{static_cast<int>(finite.size())};
    const auto startingLine = [&] {
        ++arrived;
        while (arrived.load() < total) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    for (const Job& job : finite) {
        threads.emplace_back([&] {
            startingLine();
            job();
            --running;
        });
    }
    for (const Job& job : endless) {
        threads.emplace_back([&] {
            startingLine();
            while (running.load() > 0) {
                job();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

std::vector<Job> times(int count, const Job& job) {
    return std::vector<Job>(count, job);
}

std::vector<Job> operator+(std::vector<Job> first, const std::vector<Job>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class Concurrent : public CardReaderTest {
protected:
    // The configuration reads of one key since the journal was last cleared.
    std::size_t readsOf(const std::string& key) const {
        std::size_t reads = 0;
        for (const std::string& entry : callsTo({"zelGetPrivateProfileInt"})) {
            reads += entry.find(", " + key + ", ") != std::string::npos ? 1 : 0;
        }
        return reads;
    }

    static bool anyPortMarked() {
        for (int port = ports::kFirstComPort; port <= ports::kLastComPort; ++port) {
            if (CHardwareMgr::Instance()->isComUsed(port)) {
                return true;
            }
        }
        for (int port = ports::kFirstUsbPort; port <= ports::kLastUsbPort; ++port) {
            if (CHardwareMgr::Instance()->isUsbUsed(port)) {
                return true;
            }
        }
        return false;
    }
};

using ConcurrentStartStop = Concurrent;

// The host serialises its own starts and stops, but makes them from whichever thread it likes
// while other threads keep using the device. The reader's identifier and the serial numbers read
// activePort, which start and stop write without a lock by the host's design, so they stay out;
// the UID here comes from the identity read.
TEST_F(ConcurrentStartStop, FromSeveralThreadsWhileTheDeviceIsInUse) {
    writeConfig("[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n");
    std::mutex hostLock;
    std::atomic<int> failedStarts{0};
    std::atomic<int> brokenResults{0};
    const auto expect = [&brokenResults](bool holds) {
        if (!holds) {
            ++brokenResults;
        }
    };
    // A stop between the texts and the message leaves the message out, and nothing else.
    const auto wholeOrNothing = [](bool read, const std::vector<std::string>& record) {
        if (!read) {
            return record.empty();
        }
        return record.size() == cardrecord::kRecordLength &&
               record[cardrecord::kName] == kNameTrimmed &&
               record[cardrecord::kIdNumber] == kIdNumber &&
               (record[cardrecord::kNewAddress] == kNewAddress ||
                record[cardrecord::kNewAddress].empty());
    };
    const Job startsAndStops = [&] {
        for (int i = 0; i < 20; ++i) {
            std::lock_guard<std::mutex> lock(hostLock);
            if (!hardware().initialize()) {
                ++failedStarts;
            }
            hardware().terminate();
        }
    };
    const Job cardRead = [&] {
        std::vector<std::string> record;
        const bool read = readIdentity(record, false);
        expect(wholeOrNothing(read, record));
    };
    const Job uidRead = [&] {
        std::vector<std::string> record;
        const std::string uid = ic().readUID(record, nullptr);
        expect(wholeOrNothing(!uid.empty(), record) && (uid.empty() || uid == kIdNumber));
    };
    const Job questions = [&] {
        expect(hardware().isFunctionEnabled(HW_FUNC_READ_IC));
        expect(hardware().getSupportedCardType().size() == 2);
    };
    const Job pathCopy = [&] {
        const std::string path = idCard().getHeadFileName();
        expect(path.empty() || path == kPortraitPath);
    };

    runTogether(times(3, startsAndStops),
                {cardRead, uidRead, [&] { hardware().beep(1); }, questions, pathCopy});

    EXPECT_EQ(failedStarts.load(), 0);
    EXPECT_EQ(brokenResults.load(), 0);
    EXPECT_FALSE(anyPortMarked());
    EXPECT_EQ(sdtsim::openPort(), 0);
    ASSERT_TRUE(start());
    std::vector<std::string> record;
    EXPECT_TRUE(readIdentity(record, false));
    EXPECT_EQ(record[cardrecord::kIdNumber], kIdNumber);
}

struct UidSource {
    const char* name;
    const char* config;
    // No card keeps the fixture's identity card.
    sdtsim::Card card;
    std::string uid;
};

void PrintTo(const UidSource& source, std::ostream* out) {
    *out << source.name;
}

const UidSource kUidSources[] = {
    {"identity_serial", "", std::monostate{}, "0001234567"},
    {"ic_serial", "[common]\nuid-read-2nd-ic=0\n", sdtsim::IcCard{"1A2B3C4D"}, "1295788826"},
    {"identity_number", "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n", std::monostate{},
     kIdNumber},
};

class ConcurrentUid : public Concurrent, public ::testing::WithParamInterface<UidSource> {};

TEST_P(ConcurrentUid, EveryThreadGetsTheWholeUid) {
    const UidSource& source = GetParam();
    writeConfig(source.config);
    if (!std::holds_alternative<std::monostate>(source.card)) {
        sdtsim::Scenario changed = scenario_;
        changed.card = source.card;
        useScenario(changed);
    }
    ASSERT_TRUE(start());
    calljournal::clear();
    constexpr int kThreads = 6;
    constexpr int kReads = 10;
    std::vector<std::string> uids(kThreads * kReads);
    std::vector<std::size_t> lengths(kThreads * kReads);
    std::atomic<int> next{0};

    runTogether(times(kThreads, [&] {
        for (int i = 0; i < kReads; ++i) {
            std::vector<std::string> record;
            const int slot = next++;
            uids[slot] = ic().readUID(record, nullptr);
            lengths[slot] =
                record.size() > cardrecord::kIdNumber && record[cardrecord::kIdNumber] == uids[slot]
                    ? record.size()
                    : 0;
        }
    }));

    EXPECT_THAT(uids, Each(Eq(source.uid)));
    // Every record holds the UID at its number's position in a record of 13 entries.
    EXPECT_THAT(lengths, Each(Eq(cardrecord::kRecordLength)));
    for (const char* key : {"uid-read-2nd-ic", "uid-read-ic", "uid-read-2nd"}) {
        EXPECT_EQ(readsOf(key), 1u) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConcurrentUid, ::testing::ValuesIn(kUidSources),
                         [](const ::testing::TestParamInfo<UidSource>& info) {
                             return info.param.name;
                         });

using ConcurrentFirstUse = Concurrent;

// Every switch holds a value other than its default, so a caller that saw anything but the file's
// value would show it.
TEST_F(ConcurrentFirstUse, EveryCallerSeesTheFileValueReadOnce) {
    writeConfig(
        "[common]\nic-func-enabled=0\nread-ic-by-type-enabled=0\nsimple-read-enabled=1\n"
        "notify_2nd_read_event=0\nuid-read-2nd-ic=0\nuid-read-ic=0\n[Config]\nbeep-enabled=0\n");
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            reload();
        }
        ASSERT_TRUE(start());
        calljournal::clear();
        std::atomic<int> wrong{0};
        const auto check = [&wrong](bool holds) { wrong += holds ? 0 : 1; };
        const auto thrice = [](const Job& job) {
            return [job] {
                for (int i = 0; i < 3; ++i) {
                    job();
                }
            };
        };

        runTogether({
            thrice([&] { check(!hardware().isFunctionEnabled(HW_FUNC_READ_IC)); }),
            thrice([&] { check(hardware().isFunctionEnabled(HW_FUNC_READ_CARD)); }),
            thrice([&] { check(hardware().beep(100) == 0); }),
            thrice([&] { check(hardware().getSupportedCardType().size() == 1); }),
            thrice([&] {
                std::vector<std::string> record;
                check(!idCard().readCard(record, HW_CARD_IC, false, 0) && record.empty());
            }),
            thrice([&] {
                std::vector<std::string> record;
                check(readIdentity(record, false) && record.size() == cardrecord::kRecordLength &&
                      record[cardrecord::kName] == kName);
            }),
            thrice([&] {
                std::vector<std::string> record;
                check(ic().readUID(record, nullptr) == kIdNumber &&
                      record[cardrecord::kName] == kName);
            }),
            thrice([&] { check(idCard().getHeadFileName().empty()); }),
        });

        EXPECT_EQ(wrong.load(), 0);
        EXPECT_THAT(callsTo({"Routon_BeepLED"}), IsEmpty());
        EXPECT_THAT(events_, IsEmpty());
        for (const char* key :
             {"ic-func-enabled", "beep-enabled", "simple-read-enabled", "read-2nd-id-with-2nd",
              "notify_2nd_read_event", "uid-read-2nd-ic", "uid-read-ic", "uid-read-2nd"}) {
            EXPECT_EQ(readsOf(key), 1u) << key;
        }
        // The card read and the card-type list keep an entry each.
        EXPECT_EQ(readsOf("read-ic-by-type-enabled"), 2u);
        hardware().terminate();
    }
}

using ConcurrentReads = Concurrent;

// Reads of both card types clear and set headFileName in turn while other threads copy it, beep
// and ask for the reader's identifier.
TEST_F(ConcurrentReads, HeadFileNameIsEmptyOrWholeWhileTheCardTypesAlternate) {
    sdtsim::Scenario slow = scenario_;
    slow.delayMs = 1;
    useScenario(slow);
    ASSERT_TRUE(start());
    constexpr int kReads = 10;
    std::atomic<int> wrong{0};
    std::atomic<int> tornPaths{0};
    const Job identityReads = [&] {
        for (int i = 0; i < kReads; ++i) {
            std::vector<std::string> record;
            if (!readIdentity(record, false) || record.size() != cardrecord::kRecordLength ||
                record[cardrecord::kIdNumber] != kIdNumber) {
                ++wrong;
            }
        }
    };
    const Job icReads = [&] {
        for (int i = 0; i < kReads; ++i) {
            std::vector<std::string> record;
            if (!idCard().readCard(record, HW_CARD_IC, false, 0) ||
                record.size() != cardrecord::kRecordLength ||
                record[cardrecord::kIcSerialNumber] != "0001234567") {
                ++wrong;
            }
        }
    };
    const Job pathCopies = [&] {
        const std::string path = idCard().getHeadFileName();
        if (!path.empty() && path != kPortraitPath) {
            ++tornPaths;
        }
    };
    const Job identifierReads = [&] {
        if (hardware().getDeviceUniqueID(false) != scenario_.samId) {
            ++wrong;
        }
    };

    runTogether(times(2, identityReads) + times(2, icReads),
                {pathCopies, [&] { hardware().beep(1); }, identifierReads});

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(tornPaths.load(), 0);
    EXPECT_EQ(sdtsim::maxConcurrentCardCalls(), 1);
    EXPECT_THAT(events_, SizeIs(2 * kReads));
}

}  // namespace
