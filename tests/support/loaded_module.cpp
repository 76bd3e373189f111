// Loads the module library the way a host does, with a fresh host, reader and folder per test.
#include "tests/support/loaded_module.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include "connection/port_ranges.h"
#include "host/framework/standin.h"
#include "host/hardware_mgr.h"
#include "journal/call_journal.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/scratch_directory.h"

// The platform's loader: LoadLibrary and FreeLibrary for a DLL, dlopen and dlclose elsewhere.
#if defined(_WIN32)
#include <windows.h>

namespace {

void* openLibrary() {
    return LoadLibraryA(IDR210_MODULE_PATH);
}
void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
bool stillLoaded() {
    // Unlike LoadLibrary, this lookup adds no reference, so there is nothing to give back.
    return GetModuleHandleA(IDR210_MODULE_PATH) != nullptr;
}
std::string loadError() {
    return "error " + std::to_string(GetLastError());
}

}  // namespace
#else
#include <dlfcn.h>

namespace {

void* openLibrary() {
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    return dlopen(IDR210_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
}
void closeLibrary(void* handle) {
    dlclose(handle);
}
bool stillLoaded() {
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident. That
    // handle counts as a reference, so it is closed again, or the check itself would keep the
    // library loaded.
    void* still = dlopen(IDR210_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return true;
    }
    return false;
}
std::string loadError() {
    // Valid only right after a failed dl call: dlerror gives null when no error is pending, and a
    // string cannot be built from null.
    return dlerror();
}

}  // namespace
#endif

LoadedModule::LoadedModule() : handle_(openLibrary()), hardware_(nullptr) {
    if (handle_ == nullptr) {
        ADD_FAILURE() << "cannot load " << IDR210_MODULE_PATH << ": " << loadError();
        return;
    }
    const std::list<IHardware*> devices = CHardwareMgr::Instance()->getHardwareList();
    // With none or several devices hardware_ stays null, which accessor() turns into an exception
    // and ModuleTest::load() into a test failure.
    if (devices.size() == 1) {
        hardware_ = devices.front();
    }
}

LoadedModule::~LoadedModule() {
    unload();
}

// Can be called repeatedly: once the handle is gone it answers true without asking the loader, so
// the destructor may follow an explicit unload. A false answer means something else still holds
// the library. Pointers and references to the device must not be used after this.
bool LoadedModule::unload() {
    if (handle_ == nullptr) {
        return true;
    }
    closeLibrary(handle_);
    handle_ = nullptr;
    hardware_ = nullptr;
    return !stillLoaded();
}

CCardAccessor_IDR210& LoadedModule::accessor() const {
    IHardware* device = hardware();
    if (device == nullptr) {
        throw std::logic_error("the module registered no single device");
    }
    // The test is not linked with the module, so it has no type information of the accessor; the
    // hardware base is the accessor's first base, so a static conversion is exact.
    return static_cast<CCardAccessor_IDR210&>(*device);
}

// The host and simulator are reset, and the message box handler, current directory and journal set
// up, before load(), so that they are already in place while the module loads.
void ModuleTest::SetUp() {
    hoststandin::reset();
    sdtsim::reset();
    hoststandin::setMessageBoxHandler([this](const std::string& text, bool question) {
        boxes_.push_back({text, question});
        return question ? questionAnswer_ : kMessageBoxOk;
    });
    // Remembered before the change below, so that TearDown can go back.
    previousDir_ = std::filesystem::current_path();
    workDir_ = makeTestScratchDirectory("idr210-");
    deviceDir_ = workDir_ / "device";
    std::filesystem::create_directories(deviceDir_);
    std::filesystem::create_directories(workDir_ / "img");
    std::filesystem::current_path(workDir_);
    calljournal::setEnabled(true);
    load();
}

// The module goes first, while the journal, the message box handler and its folders still exist
// for whatever it does on unloading. The current directory is restored before the removal, since
// Windows refuses to delete a directory in use as the current one.
void ModuleTest::TearDown() {
    module_.reset();
    calljournal::setObserver({});
    calljournal::setEnabled(false);
    calljournal::clear();
    hoststandin::reset();
    sdtsim::reset();
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(workDir_);
}

void ModuleTest::load() {
    module_ = std::make_unique<LoadedModule>();
    // A fatal assertion only returns from load(), but that is enough to keep the next line from
    // dereferencing null.
    ASSERT_NE(module_->hardware(), nullptr);
    module_->hardware()->deviceDir = deviceDir_.string();
    calljournal::clear();
}

void ModuleTest::reload() {
    // Needed before load(): make_unique would otherwise open the library while the old handle
    // still held it, and the loader would only count another reference instead of loading it
    // afresh.
    module_.reset();
    load();
}

void ModuleTest::writeConfig(const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Earlier content is replaced.
    std::ofstream(deviceDir_ / "device.ini", std::ios::binary) << text;
}

std::vector<std::string> ModuleTest::journal() const {
    return calljournal::entries();
}

std::vector<std::string> ModuleTest::callsTo(const std::vector<std::string>& names) const {
    // The leading :: picks the free function, which the member of the same name hides.
    return ::callsTo(journal(), names);
}

std::vector<std::string> callsTo(const std::vector<std::string>& journal,
                                 const std::vector<std::string>& names) {
    std::vector<std::string> selected;
    for (const std::string& entry : journal) {
        // "InitComm(3)" is compared as "InitComm"; an entry without a parenthesis is compared
        // whole. Order and repeats are kept.
        const std::string name = entry.substr(0, entry.find('('));
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            selected.push_back(entry);
        }
    }
    return selected;
}

bool ModuleTest::lockIsFree() const {
    // The attempt runs on a thread of its own, because a lock that admits its owner again would
    // look free to a test thread holding it. A lock taken here is released by that same thread,
    // and get() waits for the answer.
    return std::async(std::launch::async,
                      [this] {
                          if (hardware().accessMutex.tryacquire() != 0) {
                              return false;
                          }
                          hardware().accessMutex.release();
                          return true;
                      })
        .get();
}

std::vector<int> markedPorts() {
    std::vector<int> marked;
    // Both ranges include their last port. COM ports come first, then USB, each in ascending
    // order.
    for (int port = ports::kFirstComPort; port <= ports::kLastComPort; ++port) {
        if (CHardwareMgr::Instance()->isComUsed(port)) {
            marked.push_back(port);
        }
    }
    for (int port = ports::kFirstUsbPort; port <= ports::kLastUsbPort; ++port) {
        if (CHardwareMgr::Instance()->isUsbUsed(port)) {
            marked.push_back(port);
        }
    }
    return marked;
}

std::vector<unsigned char> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy every byte, whitespace included. A file that cannot be opened
    // reads as ended at once, which gives the empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
