// Configuration switches are read once, on first use, and kept until the module is unloaded.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "journal/call_journal.h"
#include "tests/support/loaded_module.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

namespace {

// Checks how long a configuration switch keeps its value by changing the file between calls and
// then looking at the answers and the number of profile reads. The value from the first use
// outlives later edits and a stop and start; reload() is what brings a new read. Each test
// therefore writes the file before its first use of a switch.
class SwitchCache : public ModuleTest {
protected:
    // Matches the key as a whole argument between two separators. This works because the section
    // comes before it and the default after it, so a longer key containing this one is not
    // counted.
    std::vector<std::string> switchReads(const char* key) const {
        std::vector<std::string> reads;
        for (const std::string& entry : callsTo({"zelGetPrivateProfileInt"})) {
            if (entry.find(std::string(", ") + key + ", ") != std::string::npos) {
                reads.push_back(entry);
            }
        }
        return reads;
    }
};

TEST_F(SwitchCache, FirstUseReadsTheSwitchWhateverTheArgument) {
    writeConfig("[common]\nic-func-enabled=0\n");
    // The answer for this function does not depend on the switch, yet the call already reads and
    // fixes it at 0, so the edit that follows comes too late.
    EXPECT_TRUE(hardware().isFunctionEnabled(HW_FUNC_READ_CARD));
    writeConfig("[common]\nic-func-enabled=1\n");
    EXPECT_FALSE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(4)));
    EXPECT_THAT(switchReads("ic-func-enabled"), SizeIs(1));
}

TEST_F(SwitchCache, KeepsItsValueAcrossStopAndStart) {
    writeConfig("[common]\nic-func-enabled=0\n[Config]\nbeep-enabled=0\n");
    EXPECT_FALSE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(5)));
    // Makes no sound, but fixes the beep switch at 0 before the file is changed.
    hardware().beep(100);
    ASSERT_TRUE(hardware().initialize());
    hardware().terminate();
    writeConfig("[common]\nic-func-enabled=1\n[Config]\nbeep-enabled=1\n");
    ASSERT_TRUE(hardware().initialize());

    EXPECT_FALSE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(5)));
    hardware().beep(100);
    EXPECT_THAT(callsTo({"Routon_BeepLED"}), ::testing::IsEmpty());
    EXPECT_THAT(switchReads("ic-func-enabled"), SizeIs(1));
    EXPECT_THAT(switchReads("beep-enabled"), SizeIs(1));
}

TEST_F(SwitchCache, AFreshLoadOfTheModuleReadsAgain) {
    writeConfig("[common]\nic-func-enabled=0\n");
    EXPECT_FALSE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(4)));
    writeConfig("[common]\nic-func-enabled=1\n");
    reload();
    EXPECT_TRUE(hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(4)));
}

TEST_F(SwitchCache, ReadsTheFileOfTheDeviceDirectoryAtTheMomentOfTheRead) {
    writeConfig("[Config]\nbeep-enabled=0\n");
    // Changed after the file was written but before the first read. The 0 stays behind in the old
    // directory, so the default applies and the beep sounds.
    hardware().deviceDir = (workDir_ / "elsewhere").string();
    hardware().beep(100);
    EXPECT_THAT(callsTo({"IHardware::getDeviceDir", "IHardware::getDevConfigFile"}),
                ElementsAre("IHardware::getDeviceDir()",
                            calljournal::format("IHardware::getDevConfigFile",
                                                (workDir_ / "elsewhere").string())));
    EXPECT_THAT(callsTo({"Routon_BeepLED"}), SizeIs(1));
}

TEST_F(SwitchCache, ThreadsReachingTheFirstUseTogetherAllSeeTheFileValue) {
    writeConfig("[common]\nic-func-enabled=0\n");
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // -1 marks a slot no thread has written. Each thread writes its own int element, so the vector
    // needs no lock.
    std::vector<int> answers(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Holds the threads until all eight have arrived, so that their first uses overlap as
            // closely as possible; the single read expected below would prove little if they ran
            // one after another.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            answers[t] = hardware().isFunctionEnabled(static_cast<HW_FUNCTION>(4)) ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(answers, Each(0));
    EXPECT_THAT(switchReads("ic-func-enabled"), SizeIs(1));
}

}  // namespace
