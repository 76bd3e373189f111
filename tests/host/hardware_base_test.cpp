// The hardware base: start and stop around the device's hooks, its configuration file and its
// interface container.
#include <gmock/gmock.h>

#include <algorithm>

#include "host/hardware.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_devices.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Only the entries of the journal for the named calls; a name matches the text before '('.
std::vector<std::string> callsTo(const std::vector<std::string>& names) {
    // Keeps journal order and repeated entries. Names must match in full:
    // "IHardware::initialize()" is cut to "IHardware::initialize", so asking for that name does
    // not select a longer one that starts with it. An entry without '(' is compared whole, since
    // substr then runs to the end.
    std::vector<std::string> selected;
    for (const std::string& entry : calljournal::entries()) {
        const std::string name = entry.substr(0, entry.find('('));
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            selected.push_back(entry);
        }
    }
    return selected;
}

using HardwareBase = HostTest;

TEST_F(HardwareBase, NewDeviceIsStoppedOnNoPortInTheCurrentFolder) {
    TestDevice device;
    // Seen through the const interface, as a host would ask a device about its state without
    // changing it.
    const IHardware& base = device;
    EXPECT_FALSE(base.isInitialized());
    EXPECT_EQ(device.activePort, 0);
    EXPECT_EQ(base.getDeviceDir(), ".");
    EXPECT_EQ(device.check(), 0);
    EXPECT_EQ(device.repair(), 0);
    EXPECT_EQ(base.getHardwareName(), "IHardwareImpl");
    // Acquire and release are paired so that the mutex is not held when the device is destroyed.
    EXPECT_EQ(device.accessMutex.acquire(), 0);
    EXPECT_EQ(device.accessMutex.release(), 0);
}

TEST_F(HardwareBase, StartCallsTheHookOnceAndKeepsItsAnswer) {
    TestDevice device;
    IHardware& base = device;
    EXPECT_TRUE(base.initialize());
    EXPECT_TRUE(base.isInitialized());
    // The second start answers true from the flag alone; the hook count of 1 below proves that the
    // hook was not asked again.
    EXPECT_TRUE(base.initialize());
    EXPECT_EQ(device.initializeCalls, 1);
}

TEST_F(HardwareBase, FailedStartLeavesTheDeviceStoppedAndTriesAgainNextTime) {
    TestDevice device;
    IHardware& base = device;
    // Makes the start hook report failure. A failed answer must not be remembered: after the
    // switch to true the next start calls the hook again, which gives two calls in all.
    device.startAnswer = false;
    EXPECT_FALSE(base.initialize());
    EXPECT_FALSE(base.isInitialized());
    device.startAnswer = true;
    EXPECT_TRUE(base.initialize());
    EXPECT_EQ(device.initializeCalls, 2);
}

TEST_F(HardwareBase, StopCallsTheHookOnlyForAStartedDevice) {
    TestDevice device;
    IHardware& base = device;
    // Stopping a device that was never started must not reach the hook, which could otherwise
    // release what was never acquired.
    base.terminate();
    EXPECT_EQ(device.terminateCalls, 0);
    ASSERT_TRUE(base.initialize());
    base.terminate();
    EXPECT_EQ(device.terminateCalls, 1);
    EXPECT_FALSE(base.isInitialized());
    // The first stop cleared the flag, so a repeated stop is harmless and the count stays at 1.
    base.terminate();
    EXPECT_EQ(device.terminateCalls, 1);
}

// The flag alone decides, not the history of starts. Set by hand without a start, it lets the stop
// reach the hook; cleared by hand after a real start, it keeps the hook from being called, so the
// count stays at 1.
TEST_F(HardwareBase, StopFollowsTheFlagWhoeverSetIt) {
    TestDevice device;
    device.setInitialized(true);
    device.terminate();
    EXPECT_EQ(device.terminateCalls, 1);
    ASSERT_TRUE(device.initialize());
    device.setInitialized(false);
    device.terminate();
    EXPECT_EQ(device.terminateCalls, 1);
}

// A module's registrar counts the setInitialized calls it makes; the base's own stop makes none.
TEST_F(HardwareBase, StartAndStopAreJournaledWithoutSettingTheFlagThroughTheHost) {
    TestDevice device;
    ASSERT_TRUE(device.initialize());
    device.terminate();
    // The one direct call in this test, so exactly one setInitialized entry may appear. A second
    // entry would mean that start or stop had gone through the journaled setter.
    device.setInitialized(false);
    EXPECT_THAT(
        callsTo({"IHardware::initialize", "IHardware::terminate", "IHardware::setInitialized"}),
        ElementsAre("IHardware::initialize()", "IHardware::terminate()",
                    "IHardware::setInitialized(0)"));
}

// A directory and the configuration path expected for it.
struct ConfigFileCase {
    const char* what;
    const char* directory;
    const char* file;
};

void PrintTo(const ConfigFileCase& c, std::ostream* out) {
    *out << c.what;
}

class ConfigFile : public HostTest, public ::testing::WithParamInterface<ConfigFileCase> {};

// The separator is a backslash on every platform, even after a POSIX folder: "/tmp/x" gives
// "/tmp/x\device.ini". An empty directory gets no separator, so the result is just "device.ini".
// The journal shows the directory as it was passed in.
TEST_P(ConfigFile, IsDeviceIniInTheDirectoryTheWindowsWay) {
    TestDevice device;
    EXPECT_EQ(device.getDevConfigFile(GetParam().directory), GetParam().file);
    EXPECT_THAT(
        callsTo({"IHardware::getDevConfigFile"}),
        ElementsAre(std::string("IHardware::getDevConfigFile(") + GetParam().directory + ")"));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ConfigFile,
    ::testing::Values(ConfigFileCase{"posix_folder", "/tmp/x", "/tmp/x\\device.ini"},
                      ConfigFileCase{"windows_folder", "D:\\dev\\idr", "D:\\dev\\idr\\device.ini"},
                      ConfigFileCase{"current_folder", ".", ".\\device.ini"},
                      ConfigFileCase{"empty", "", "device.ini"}),
    [](const ::testing::TestParamInfo<ConfigFileCase>& info) { return info.param.what; });

// The member is changed between two calls to show that the answer is not cached, and an empty
// value is returned as it is, not replaced by the default ".".
TEST_F(HardwareBase, DeviceDirIsTheMembersValueAtEveryCall) {
    TestDevice device;
    device.deviceDir = "/opt/devices/idr";
    EXPECT_EQ(device.getDeviceDir(), "/opt/devices/idr");
    device.deviceDir = "";
    EXPECT_EQ(device.getDeviceDir(), "");
}

TEST_F(HardwareBase, HostCallsWithoutAnAnswerAreJournaledWithTheirArguments) {
    TestDevice device;
    const ACE_Time_Value now(5);
    device.setConfigPort(3);
    // A null pointer is legal here and is journaled as 0; the next call's entry holds the address
    // of `now`.
    device.UpdateLastSuccessTime(nullptr);
    device.UpdateLastSuccessTime(&now);
    // The address differs from run to run, so the expected entry is built with the journal's own
    // formatter.
    EXPECT_THAT(callsTo({"IHardware::setConfigPort", "IHardware::UpdateLastSuccessTime"}),
                ElementsAre("IHardware::setConfigPort(3)", "IHardware::UpdateLastSuccessTime(0)",
                            calljournal::format("IHardware::UpdateLastSuccessTime",
                                                static_cast<const void*>(&now))));
}

TEST_F(HardwareBase, ConstructionAndDestructionOfAReaderDeviceAreJournaledInOrder) {
    // Listed so that entries of other calls cannot disturb the comparison; the selection follows
    // the journal's order, not this list's.
    const std::vector<std::string> names = {"IFunction::IFunction",
                                            "IHardwareImpl::IHardwareImpl",
                                            "ItfCardReaderIC::ItfCardReaderIC",
                                            "ItfCardReader2nd::ItfCardReader2nd",
                                            "ItfCardReader2nd::~ItfCardReader2nd",
                                            "ItfCardReaderIC::~ItfCardReaderIC",
                                            "IHardwareImpl::~IHardwareImpl",
                                            "IFunction::~IFunction"};
    { TestCombinedDevice device; }
    EXPECT_THAT(
        callsTo(names),
        ElementsAre("IFunction::IFunction()", "IHardwareImpl::IHardwareImpl()",
                    "ItfCardReaderIC::ItfCardReaderIC()", "ItfCardReader2nd::ItfCardReader2nd()",
                    "ItfCardReader2nd::~ItfCardReader2nd()", "ItfCardReaderIC::~ItfCardReaderIC()",
                    "IHardwareImpl::~IHardwareImpl()", "IFunction::~IFunction()"));
}

// These members are built before SetUp clears and enables the journal, so their construction
// leaves no entries in a test's journal.
class InterfaceLookup : public HostTest {
protected:
    TestDevice device_;
    TestIcReader ic_;
    TestIdReader id_;
};

// Both readers answer to "ItfCardReaderUID", so the one registered first, ic_, is returned.
// Unknown and empty names give null. The casts to IFunction* matter because a base's address
// inside an object may differ from the object's own.
TEST_F(InterfaceLookup, NameFindsTheFirstFunctionImplementingIt) {
    device_.addFuncInfo(&ic_);
    device_.addFuncInfo(&id_);
    IHardware& base = device_;
    EXPECT_EQ(base.getInterface("ItfCardReaderIC"), static_cast<IFunction*>(&ic_));
    EXPECT_EQ(base.getInterface("ItfCardReader2nd"), static_cast<IFunction*>(&id_));
    EXPECT_EQ(base.getInterface("ItfCardReaderUID"), static_cast<IFunction*>(&ic_));
    EXPECT_EQ(base.getInterface("ItfCardReaderId"), nullptr);
    EXPECT_EQ(base.getInterface(""), nullptr);
}

// Registered in the opposite order to the test above, so the results show that registration order
// decides, not type.
TEST_F(InterfaceLookup, ListFormAppendsEveryMatchAndCountsThem) {
    device_.addFuncInfo(&id_);
    device_.addFuncInfo(&ic_);
    IHardware& base = device_;
    // The null entry already in the list shows that matches are appended and the list is not
    // cleared first.
    std::list<IFunction*> found = {nullptr};
    EXPECT_EQ(base.getInterface("ItfCardReaderUID", found), 2);
    EXPECT_THAT(found, ElementsAre(nullptr, &id_, &ic_));
    // The result counts the matches of this call only, not the list's length: 1 here, though the
    // list grows from 3 entries to 4.
    EXPECT_EQ(base.getInterface("ItfCardReaderIC", found), 1);
    EXPECT_THAT(found, ElementsAre(nullptr, &id_, &ic_, &ic_));
    // The common base's own name is not an interface that can be looked up, so nothing is added.
    EXPECT_EQ(base.getInterface("IFunction", found), 0);
    EXPECT_EQ(found.size(), 4u);
}

TEST_F(InterfaceLookup, EmptyContainerFindsNothing) {
    std::list<IFunction*> found;
    EXPECT_EQ(device_.getInterface("ItfCardReaderIC"), nullptr);
    EXPECT_EQ(device_.getInterface("ItfCardReaderIC", found), 0);
    EXPECT_THAT(found, IsEmpty());
}

// A reader module registers its one shared function once per interface view.
TEST_F(InterfaceLookup, SharedFunctionRegisteredTwiceLeavesOneRegistrationAtATime) {
    // Has its own container, so the fixture's device_ and readers play no part here.
    TestCombinedDevice reader;
    reader.addFuncInfo(reader.function());
    reader.addFuncInfo(reader.function());
    std::list<IFunction*> found;
    EXPECT_EQ(reader.getInterface("ItfCardReader2nd", found), 2);
    EXPECT_THAT(found, ElementsAre(reader.function(), reader.function()));
    // The lookup returns an IFunction*, so a caller needs dynamic_cast to reach the interface it
    // asked for. The result must be the view inside this same reader.
    EXPECT_EQ(dynamic_cast<ItfCardReaderIC*>(reader.getInterface("ItfCardReaderIC")),
              static_cast<ItfCardReaderIC*>(&reader));

    // Removal takes out one of the two equal entries. If it dropped both, the first module view to
    // be removed would make the other one unfindable.
    reader.removeFuncInfo(reader.function());
    EXPECT_EQ(reader.getInterface("ItfCardReaderIC"), reader.function());
    reader.removeFuncInfo(reader.function());
    EXPECT_EQ(reader.getInterface("ItfCardReaderIC"), nullptr);
}

// Removing id_ must leave ic_ alone, so the entry is chosen by its pointer and not by its
// position.
TEST_F(InterfaceLookup, RemovingAnUnregisteredFunctionChangesNothing) {
    device_.addFuncInfo(&ic_);
    device_.removeFuncInfo(&id_);
    EXPECT_EQ(device_.getInterface("ItfCardReaderIC"), static_cast<IFunction*>(&ic_));
}

TEST_F(InterfaceLookup, RegistrationAndLookupAreJournaled) {
    IFunction* function = &ic_;
    device_.addFuncInfo(function);
    device_.getInterface("ItfCardReaderIC");
    device_.removeFuncInfo(function);
    // Compares the whole journal, without the filter. One lookup leaves two entries, because the
    // device's getInterface passes the request on to its container, and the outer call is
    // journaled first.
    EXPECT_THAT(calljournal::entries(),
                ElementsAre(calljournal::format("IInterfaceContainer::addFuncInfo", function),
                            "IHardwareImpl::getInterface(ItfCardReaderIC)",
                            "IInterfaceContainer::getInterface(ItfCardReaderIC)",
                            calljournal::format("IInterfaceContainer::removeFuncInfo", function)));
}

}  // namespace
