// Loading and unloading the module: registration, construction and destruction in their order.
#include <gmock/gmock.h>

#include "host/hardware_mgr.h"
#include "journal/call_journal.h"
#include "tests/support/loaded_module.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Loads and unloads the module and proves from the call journal in which order things happened.
// LoadedModule brings the device into the process-wide hardware manager, and callsTo narrows the
// journal to the named calls so that others do not disturb the comparison. The helper here writes
// an expected line with the journal's own formatter, so pointers are compared as text. Tests of
// unloading take the addresses beforehand, since the device is gone afterwards.
std::string entry(const char* name, const void* pointer) {
    return calljournal::format(name, pointer);
}

class Lifecycle : public ::testing::Test {
protected:
    // Recording starts before the test body loads the module, so the constructors' calls are
    // caught.
    void SetUp() override {
        calljournal::clear();
        calljournal::setEnabled(true);
    }
    // Recording stops before the journal is emptied, so nothing is added for the next test to
    // find.
    void TearDown() override {
        calljournal::setEnabled(false);
        calljournal::clear();
    }
};

TEST_F(Lifecycle, LoadingRegistersOneUninitialisedDevice) {
    // The manager is shared by the whole process; a device left by another test would spoil the
    // count below.
    ASSERT_THAT(CHardwareMgr::Instance()->getHardwareList(), IsEmpty());
    LoadedModule module;
    ASSERT_EQ(CHardwareMgr::Instance()->getHardwareList().size(), 1u);
    EXPECT_FALSE(module.hardware()->isInitialized());
    EXPECT_EQ(module.hardware()->activePort, 0);
    EXPECT_EQ(module.accessor().getHeadFileName(), "");
    // The hardware base comes first: the accessor's address is its IHardware address.
    EXPECT_EQ(static_cast<void*>(&module.accessor()), static_cast<void*>(module.hardware()));
    // Unloaded explicitly, so that the emptied list can be checked while the test still runs.
    ASSERT_TRUE(module.unload());
    EXPECT_THAT(CHardwareMgr::Instance()->getHardwareList(), IsEmpty());
}

TEST_F(Lifecycle, ConstructionAddsTheSharedFunctionTwiceIdentityViewFirst) {
    LoadedModule module;
    CCardAccessor_IDR210& accessor = module.accessor();
    IFunction* through2nd = static_cast<ItfCardReader2nd*>(&accessor);
    IFunction* throughIc = static_cast<ItfCardReaderIC*>(&accessor);
    // The addresses agree because both reader interfaces share one virtual IFunction base.
    ASSERT_EQ(through2nd, throughIc);
    IHardware* device = module.hardware();

    // The virtual base is constructed before the other bases, hence IFunction comes first.
    // Registration with the manager comes last, when the accessor is complete.
    EXPECT_THAT(
        callsTo(calljournal::entries(),
                {"IFunction::IFunction", "IHardwareImpl::IHardwareImpl",
                 "ItfCardReaderIC::ItfCardReaderIC", "ItfCardReader2nd::ItfCardReader2nd",
                 "IInterfaceContainer::addFuncInfo", "CHardwareMgr::addHardware"}),
        ElementsAre("IFunction::IFunction()", "IHardwareImpl::IHardwareImpl()",
                    "ItfCardReaderIC::ItfCardReaderIC()", "ItfCardReader2nd::ItfCardReader2nd()",
                    entry("IInterfaceContainer::addFuncInfo", through2nd),
                    entry("IInterfaceContainer::addFuncInfo", throughIc),
                    entry("CHardwareMgr::addHardware", device)));
}

// The host's stop of the device already ran: the registrar leaves the port alone.
TEST_F(Lifecycle, UnloadingAnUninitialisedDeviceRemovesAndDeletesIt) {
    LoadedModule module;
    // Both pointers are taken while the device lives; after the unload they serve only to build
    // the expected text.
    IHardware* device = module.hardware();
    IFunction* function = static_cast<ItfCardReader2nd*>(&module.accessor());
    calljournal::clear();
    ASSERT_TRUE(module.unload());

    // CloseComm and setInitialized are filtered for but not expected, so a call to either would
    // fail the test. Destructors run in reverse of construction, the shared IFunction last, and
    // the two removals match the two additions made at construction.
    EXPECT_THAT(callsTo(calljournal::entries(),
                        {"CHardwareMgr::removeHardware", "CloseComm", "IHardware::setInitialized",
                         "IInterfaceContainer::removeFuncInfo", "IHardware::terminate",
                         "ItfCardReader2nd::~ItfCardReader2nd", "ItfCardReaderIC::~ItfCardReaderIC",
                         "IHardwareImpl::~IHardwareImpl", "IFunction::~IFunction"}),
                ElementsAre(entry("CHardwareMgr::removeHardware", device),
                            entry("IInterfaceContainer::removeFuncInfo", function),
                            entry("IInterfaceContainer::removeFuncInfo", function),
                            "IHardware::terminate()", "ItfCardReader2nd::~ItfCardReader2nd()",
                            "ItfCardReaderIC::~ItfCardReaderIC()",
                            "IHardwareImpl::~IHardwareImpl()", "IFunction::~IFunction()"));
}

TEST_F(Lifecycle, UnloadingAnInitialisedDeviceStopsItAfterRemovingIt) {
    LoadedModule module;
    IHardware* device = module.hardware();
    IFunction* function = static_cast<ItfCardReader2nd*>(&module.accessor());
    // Sets the state directly without starting a reader. It must precede the clear, or its own
    // journal entry would appear among the unload's calls.
    device->setInitialized(true);
    calljournal::clear();
    ASSERT_TRUE(module.unload());

    // The device leaves the manager before the port is closed, so the host no longer lists it
    // while it stops. The state is reset twice, and both resets are part of the expected order.
    EXPECT_THAT(callsTo(calljournal::entries(),
                        {"CHardwareMgr::removeHardware", "CloseComm", "IHardware::setInitialized",
                         "IInterfaceContainer::removeFuncInfo", "IHardware::terminate"}),
                ElementsAre(entry("CHardwareMgr::removeHardware", device), "CloseComm()",
                            "IHardware::setInitialized(0)", "IHardware::setInitialized(0)",
                            entry("IInterfaceContainer::removeFuncInfo", function),
                            entry("IInterfaceContainer::removeFuncInfo", function),
                            "IHardware::terminate()"));
}

// A library that stayed in memory would keep its static objects and not construct them again, so
// each round checks for a new, uninitialised device and for a real unload.
TEST_F(Lifecycle, EveryLoadBuildsAFreshAccessor) {
    for (int round = 0; round < 3; ++round) {
        LoadedModule module;
        ASSERT_NE(module.hardware(), nullptr) << "round " << round;
        EXPECT_FALSE(module.hardware()->isInitialized()) << "round " << round;
        ASSERT_TRUE(module.unload()) << "the module stayed in memory in round " << round;
    }
    EXPECT_THAT(CHardwareMgr::Instance()->getHardwareList(), IsEmpty());
}

}  // namespace
