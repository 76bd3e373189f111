// The hardware manager: its device list and the two registries of taken ports.
#include <gmock/gmock.h>

#include <thread>

#include "host/hardware_mgr.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_devices.h"

using ::testing::ElementsAre;

namespace {

using PortRegistry = HostTest;

// Walks number 3 through both registries: marked as COM, then also as USB, then cleared as COM.
// The USB mark must survive, along with the one on 1001.
TEST_F(PortRegistry, ComAndUsbMarksAreIndependent) {
    CHardwareMgr* manager = CHardwareMgr::Instance();
    manager->setComUsed(3, true);
    manager->setUsbUsed(1001, true);
    EXPECT_TRUE(manager->isComUsed(3));
    EXPECT_FALSE(manager->isUsbUsed(3));
    EXPECT_TRUE(manager->isUsbUsed(1001));
    EXPECT_FALSE(manager->isComUsed(1001));
    // The registries hold numbers, not kinds: the same number can be marked in both.
    manager->setUsbUsed(3, true);
    manager->setComUsed(3, false);
    EXPECT_FALSE(manager->isComUsed(3));
    EXPECT_TRUE(manager->isUsbUsed(3));
    EXPECT_TRUE(manager->isUsbUsed(1001));
}

TEST_F(PortRegistry, ClearingAMarkFreesOnlyThatPort) {
    CHardwareMgr* manager = CHardwareMgr::Instance();
    manager->setComUsed(4, true);
    manager->setComUsed(5, true);
    // Port 4 is marked a second time on purpose. The single clear below still frees it, so marks
    // are flags and not counts.
    manager->setComUsed(4, true);
    manager->setComUsed(4, false);
    EXPECT_FALSE(manager->isComUsed(4));
    EXPECT_TRUE(manager->isComUsed(5));
    // Clearing a port that was not marked is allowed and leaves it free.
    manager->setUsbUsed(1002, false);
    EXPECT_FALSE(manager->isUsbUsed(1002));
}

// Reset empties both registries but leaves registered devices in place, so whoever adds a device
// must also remove it.
TEST_F(PortRegistry, ResetClearsTheMarksButKeepsTheDevices) {
    TestDevice device;
    CHardwareMgr* manager = CHardwareMgr::Instance();
    ASSERT_TRUE(manager->addHardware(&device));
    manager->setComUsed(7, true);
    manager->setUsbUsed(1003, true);

    hoststandin::reset();

    EXPECT_FALSE(manager->isComUsed(7));
    EXPECT_FALSE(manager->isUsbUsed(1003));
    EXPECT_THAT(manager->getHardwareList(), ElementsAre(&device));
    // Proves the device was still listed and also takes it out. The device is a local object, and
    // the manager would otherwise keep a pointer to it after the test.
    EXPECT_TRUE(manager->removeHardware(&device));
}

// Queries are journaled as well as changes, and the flag appears as 1 or 0. Clearing port 7, which
// was not marked, is recorded like any other call.
TEST_F(PortRegistry, EveryRegistryCallIsJournaled) {
    CHardwareMgr* manager = CHardwareMgr::Instance();
    manager->isUsbUsed(1001);
    manager->setUsbUsed(1001, true);
    manager->isComUsed(7);
    manager->setComUsed(7, false);
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("CHardwareMgr::Instance()", "CHardwareMgr::isUsbUsed(1001)",
                            "CHardwareMgr::setUsbUsed(1001, 1)", "CHardwareMgr::isComUsed(7)",
                            "CHardwareMgr::setComUsed(7, 0)"));
}

// Eight threads mark and clear ports at the same time, and the final state is then checked port by
// port. An unguarded container could lose marks or be corrupted here.
TEST_F(PortRegistry, MarksFromManyThreadsAllLand) {
    constexpr int kThreads = 8;
    constexpr int kPortsEach = 200;
    CHardwareMgr* manager = CHardwareMgr::Instance();
    calljournal::setEnabled(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([manager, t] {
            for (int i = 0; i < kPortsEach; ++i) {
                // Gives each thread its own range, so the result does not depend on timing: thread
                // 0 has 0 to 199, thread 3 has 600 to 799.
                const int port = t * kPortsEach + i;
                manager->setComUsed(port, true);
                manager->setUsbUsed(port + 100000, true);
                // The answer is ignored; the call only mixes reads with writes. At the end of a
                // range it asks about a neighbour's port, as when thread 0 asks about 200 while
                // thread 1 may be marking it.
                manager->isComUsed(port + 1);
                // Odd ports are given back again.
                if (port % 2 == 1) {
                    manager->setComUsed(port, false);
                }
            }
        });
    }
    // The marks are read only after the threads have finished. Destroying a thread that was not
    // joined would end the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int port = 0; port < kThreads * kPortsEach; ++port) {
        // Even COM ports stay marked and odd ones were given back, while USB marks were not
        // cleared. ASSERT stops at the first wrong port instead of reporting up to 1600 of them.
        ASSERT_EQ(manager->isComUsed(port), port % 2 == 0) << port;
        ASSERT_TRUE(manager->isUsbUsed(port + 100000)) << port;
    }
}

class DeviceList : public HostTest {
protected:
    TestDevice first_;
    TestDevice second_;
};

// A second add of the same device and an add of null are both refused and leave the order
// unchanged. A second removal returns false as well.
TEST_F(DeviceList, HoldsEachDeviceOnceInTheOrderAdded) {
    CHardwareMgr* manager = CHardwareMgr::Instance();
    EXPECT_TRUE(manager->addHardware(&first_));
    EXPECT_TRUE(manager->addHardware(&second_));
    EXPECT_FALSE(manager->addHardware(&first_));
    EXPECT_FALSE(manager->addHardware(nullptr));
    EXPECT_THAT(manager->getHardwareList(), ElementsAre(&first_, &second_));

    EXPECT_TRUE(manager->removeHardware(&first_));
    EXPECT_FALSE(manager->removeHardware(&first_));
    EXPECT_THAT(manager->getHardwareList(), ElementsAre(&second_));
    EXPECT_TRUE(manager->removeHardware(&second_));
    EXPECT_TRUE(manager->getHardwareList().empty());
}

TEST_F(DeviceList, AddingAndRemovingAreJournaledWithTheDevice) {
    CHardwareMgr* manager = CHardwareMgr::Instance();
    // The pointer is converted to the interface type first, so the expected entries are formatted
    // from the same pointer type and address that the manager is given.
    IHardware* device = &first_;
    manager->addHardware(device);
    manager->removeHardware(device);
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("CHardwareMgr::Instance()",
                            calljournal::format("CHardwareMgr::addHardware", device),
                            calljournal::format("CHardwareMgr::removeHardware", device)));
}

TEST_F(DeviceList, InstanceIsOneManager) {
    EXPECT_EQ(CHardwareMgr::Instance(), CHardwareMgr::Instance());
}

}  // namespace
