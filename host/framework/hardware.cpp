// The host's device base classes: the interface container, the hardware base and the readers.
#include "host/hardware.h"

#include <algorithm>
#include <mutex>

#include "journal/call_journal.h"

namespace {

// The declarations leave no room for a lock per container; registration is rare, so one lock
// serves every container.
std::mutex containerLock;

// Tells by dynamic_cast whether the object behind a registration has the interface that `name`
// spells out. The match is exact and case-sensitive, and an unknown name matches nothing, so a new
// interface needs its own branch here before either getInterface can find it. A null registration
// matches no name, because casting a null pointer gives null.
bool implements(IFunction* function, const std::string& name) {
    if (name == "ItfCardReaderIC") {
        return dynamic_cast<ItfCardReaderIC*>(function) != nullptr;
    }
    if (name == "ItfCardReader2nd") {
        return dynamic_cast<ItfCardReader2nd*>(function) != nullptr;
    }
    if (name == "ItfCardReaderUID") {
        return dynamic_cast<ItfCardReaderUID*>(function) != nullptr;
    }
    return false;
}

}  // namespace

// The body does nothing but record itself, as do the constructors and destructors of the function
// groups and readers below.
IAny::~IAny() {
    calljournal::call("IAny::~IAny");
}

IFunction::IFunction() {
    calljournal::call("IFunction::IFunction");
}

IFunction::~IFunction() {
    calljournal::call("IFunction::~IFunction");
}

IInterfaceContainer::IInterfaceContainer() {
    calljournal::call("IInterfaceContainer::IInterfaceContainer");
}

IInterfaceContainer::~IInterfaceContainer() {
    calljournal::call("IInterfaceContainer::~IInterfaceContainer");
}

// Appends the matches to `found` without clearing it and answers only how many it added: a list
// that held two entries and gains one match ends with three, and the answer is 1. A function group
// registered twice is found twice.
int IInterfaceContainer::getInterface(const std::string& name, std::list<IFunction*>& found) {
    calljournal::call("IInterfaceContainer::getInterface", name);
    std::lock_guard<std::mutex> lock(containerLock);
    int count = 0;
    for (IFunction* function : functions_) {
        if (implements(function, name)) {
            found.push_back(function);
            ++count;
        }
    }
    return calljournal::answered("IInterfaceContainer::getInterface", count);
}

// Answers the earliest registered match, or null when there is none; later matches can be reached
// only through the list overload.
IFunction* IInterfaceContainer::getInterface(const std::string& name) {
    calljournal::call("IInterfaceContainer::getInterface", name);
    std::lock_guard<std::mutex> lock(containerLock);
    const auto match =
        std::find_if(functions_.begin(), functions_.end(),
                     [&name](IFunction* function) { return implements(function, name); });
    return calljournal::answered("IInterfaceContainer::getInterface",
                                 match == functions_.end() ? nullptr : *match);
}

// Keeps the bare pointer and checks neither for null nor for duplicates. The object must stay
// alive until removeFuncInfo has taken it out, because a lookup inspects its dynamic type.
void IInterfaceContainer::addFuncInfo(IFunction* function) {
    calljournal::call("IInterfaceContainer::addFuncInfo", function);
    std::lock_guard<std::mutex> lock(containerLock);
    functions_.push_back(function);
}

// A function group registered twice is removed one registration at a time.
void IInterfaceContainer::removeFuncInfo(IFunction* function) {
    calljournal::call("IInterfaceContainer::removeFuncInfo", function);
    std::lock_guard<std::mutex> lock(containerLock);
    // Compares pointers, so the object itself is not touched; the oldest registration goes first,
    // and an unknown pointer changes nothing.
    const auto found = std::find(functions_.begin(), functions_.end(), function);
    if (found != functions_.end()) {
        functions_.erase(found);
    }
}

IHardware::IHardware() : activePort(0), deviceDir("."), initialized_(false) {
    calljournal::call("IHardware::IHardware");
}

// Destruction does not call terminate(), so whoever needs terminate_impl to run must call
// terminate() beforehand.
IHardware::~IHardware() {
    calljournal::call("IHardware::~IHardware");
}

bool IHardware::initialize() {
    calljournal::call("IHardware::initialize");
    // Once initialised, further calls answer true without running initialize_impl again. After a
    // failure the flag is still false, so the next call tries anew.
    if (!initialized_) {
        initialized_ = initialize_impl();
    }
    return calljournal::answered("IHardware::initialize", initialized_);
}

void IHardware::terminate() {
    calljournal::call("IHardware::terminate");
    // terminate_impl runs only while the flag is set, which makes a second terminate(), or one
    // after a failed initialize(), harmless to the device.
    if (initialized_) {
        terminate_impl();
    }
    // Cleared after terminate_impl, so isInitialized() still answers true while that runs.
    initialized_ = false;
}

int IHardware::check() {
    calljournal::call("IHardware::check");
    return 0;
}

int IHardware::repair() {
    calljournal::call("IHardware::repair");
    return 0;
}

std::string IHardware::getHardwareName() const {
    calljournal::call("IHardware::getHardwareName");
    return "IHardware";
}

bool IHardware::isInitialized() const {
    calljournal::call("IHardware::isInitialized");
    return calljournal::answered("IHardware::isInitialized", initialized_);
}

// Changes the flag alone and runs neither initialize_impl nor terminate_impl. After
// setInitialized(true) the next initialize() skips its work, and the next terminate() does run
// terminate_impl.
void IHardware::setInitialized(bool initialized) {
    calljournal::call("IHardware::setInitialized", initialized);
    initialized_ = initialized;
}

// The host keeps the configured port in its own settings; here the journal entry is the record.
void IHardware::setConfigPort(int port) {
    calljournal::call("IHardware::setConfigPort", port);
}

// The host's watchdog reads the time; the stand-in has no watchdog, so the entry is the record.
void IHardware::UpdateLastSuccessTime(const ACE_Time_Value* when) {
    calljournal::call("IHardware::UpdateLastSuccessTime", when);
}

std::string IHardware::getDeviceDir() const {
    calljournal::call("IHardware::getDeviceDir");
    return calljournal::answered("IHardware::getDeviceDir", deviceDir);
}

// Builds the path from the argument alone and does not fall back on deviceDir: an empty directory
// gives "device.ini", and "C:\dev" gives "C:\dev\device.ini". The separator is added whatever the
// directory ends with, and the file is not looked for.
std::string IHardware::getDevConfigFile(const std::string& directory) const {
    calljournal::call("IHardware::getDevConfigFile", directory);
    return calljournal::answered("IHardware::getDevConfigFile", directory.empty()
                                                                    ? std::string("device.ini")
                                                                    : directory + "\\device.ini");
}

IHardwareImpl::IHardwareImpl() {
    calljournal::call("IHardwareImpl::IHardwareImpl");
}

IHardwareImpl::~IHardwareImpl() {
    calljournal::call("IHardwareImpl::~IHardwareImpl");
}

// The qualified call reaches the container's search; unqualified, it would call this method again
// without end. The journal therefore holds an entry for each of the two classes.
int IHardwareImpl::getInterface(const std::string& name, std::list<IFunction*>& found) {
    calljournal::call("IHardwareImpl::getInterface", name);
    return calljournal::answered("IHardwareImpl::getInterface",
                                 IInterfaceContainer::getInterface(name, found));
}

IFunction* IHardwareImpl::getInterface(const std::string& name) {
    calljournal::call("IHardwareImpl::getInterface", name);
    return calljournal::answered("IHardwareImpl::getInterface",
                                 IInterfaceContainer::getInterface(name));
}

// Answers 0 by itself without calling IHardware::check, so the journal shows one entry here,
// unlike getInterface above.
int IHardwareImpl::check() {
    calljournal::call("IHardwareImpl::check");
    return 0;
}

int IHardwareImpl::repair() {
    calljournal::call("IHardwareImpl::repair");
    return 0;
}

std::string IHardwareImpl::getHardwareName() const {
    calljournal::call("IHardwareImpl::getHardwareName");
    return "IHardwareImpl";
}

ItfCardReaderUID::ItfCardReaderUID() {
    calljournal::call("ItfCardReaderUID::ItfCardReaderUID");
}

ItfCardReaderUID::~ItfCardReaderUID() {
    calljournal::call("ItfCardReaderUID::~ItfCardReaderUID");
}

ItfCardReaderIC::ItfCardReaderIC() {
    calljournal::call("ItfCardReaderIC::ItfCardReaderIC");
}

ItfCardReaderIC::~ItfCardReaderIC() {
    calljournal::call("ItfCardReaderIC::~ItfCardReaderIC");
}

// This type is what implements() looks for under the name "ItfCardReader2nd"; an object that has
// several of the reader interfaces is found under each of their names.
ItfCardReader2nd::ItfCardReader2nd() {
    calljournal::call("ItfCardReader2nd::ItfCardReader2nd");
}

ItfCardReader2nd::~ItfCardReader2nd() {
    calljournal::call("ItfCardReader2nd::~ItfCardReader2nd");
}
