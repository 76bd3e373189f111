// Loads the module library the way a host does, with a fresh host, reader and folder per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_utils.h"
#include "module/hardware_IDR210.h"

// The module library, opened with dlopen and closed with dlclose.
class LoadedModule {
public:
    LoadedModule();
    ~LoadedModule();

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Closes the library; answers whether it really left the process.
    bool unload();
    bool isLoaded() const { return handle_ != nullptr; }

    // The one device the module registered when it was loaded, null if it registered none or
    // several.
    IHardware* hardware() const { return hardware_; }
    CCardAccessor_IDR210& accessor() const;
    ItfCardReaderIC& ic() const { return accessor(); }
    ItfCardReader2nd& idCard() const { return accessor(); }

private:
    void* handle_;
    IHardware* hardware_;
};

struct MessageBoxSeen {
    std::string text;
    bool question;
};

// A fresh host and simulated reader, a new temporary current directory of its own holding "img"
// and the device folder "device", the journal on, and the module loaded with that device folder.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the device configuration file of the device folder.
    void writeConfig(const std::string& text) const;
    // The journal from the start of the test body (the loading is cleared away).
    std::vector<std::string> journal() const;
    // The journal's entries for the named calls only ("InitComm", "CHardwareMgr::setComUsed").
    std::vector<std::string> callsTo(const std::vector<std::string>& names) const;
    // Unloads and loads the module again, as a host restart of the module does.
    void reload();

    // Whether another thread could take the device's lock right now.
    bool lockIsFree() const;

    CCardAccessor_IDR210& accessor() const { return module_->accessor(); }
    IHardware& hardware() const { return *module_->hardware(); }
    ItfCardReaderIC& ic() const { return module_->ic(); }
    ItfCardReader2nd& idCard() const { return module_->idCard(); }

    std::filesystem::path workDir_;
    std::filesystem::path deviceDir_;
    // Every message box shown, in order; questions are answered with questionAnswer_.
    std::vector<MessageBoxSeen> boxes_;
    int questionAnswer_ = kMessageBoxNo;
    std::unique_ptr<LoadedModule> module_;

private:
    void load();

    std::filesystem::path previousDir_;
};

// The ports whose mark is set in the host's registry, COM and USB.
std::vector<int> markedPorts();

// The bytes of a file; empty when there is none.
std::vector<unsigned char> fileBytes(const std::filesystem::path& path);

// Only the entries of `journal` for the named calls; a name matches the text before '('.
std::vector<std::string> callsTo(const std::vector<std::string>& journal,
                                 const std::vector<std::string>& names);
