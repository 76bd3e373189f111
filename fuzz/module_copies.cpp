// Loads a copy of the module library for each setting of the switches the fuzzer meets.
//
// The module reads each switch once and keeps it until it is unloaded, so every setting needs a
// module of its own. A library loaded again from the same file is the same library, hence the
// copies; and none is ever unloaded, since libFuzzer goes on reading the coverage counters of
// every library it has seen.
#include "fuzz/module_copies.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>

#include "host/hardware_mgr.h"

namespace fs = std::filesystem;

namespace modulefuzz {
namespace {

[[noreturn]] void stop(const std::string& problem) {
    std::fprintf(stderr, "module fuzzer: %s\n", problem.c_str());
    std::abort();
}

}  // namespace

ModuleCopies::ModuleCopies() {
    std::string pattern = (fs::temp_directory_path() / "idr210-module-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        stop("cannot make a scratch folder under " + fs::temp_directory_path().string());
    }
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directories(work_ / "img");
}

ModuleCopies::~ModuleCopies() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

const ModuleCopies::Device& ModuleCopies::device(const Switches& switches) {
    const auto found = devices_.find(switches.bits);
    if (found != devices_.end()) {
        return found->second;
    }
    const std::string name = "switches-" + std::to_string(switches.bits);
    Device device;
    device.folder = root_ / name;
    fs::create_directories(device.folder);
    std::ofstream(device.folder / "device.ini", std::ios::binary) << switches.configFile();
    const fs::path library = root_ / (name + ".so");
    fs::copy_file(IDR210_MODULE_PATH, library);

    const std::list<IHardware*> before = CHardwareMgr::Instance()->getHardwareList();
    if (dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        stop(std::string("cannot load a copy of the module: ") + dlerror());
    }
    const std::list<IHardware*> after = CHardwareMgr::Instance()->getHardwareList();
    if (after.size() != before.size() + 1) {
        stop("the copy " + library.string() + " registered no single new device");
    }
    for (IHardware* registered : after) {
        if (std::find(before.begin(), before.end(), registered) == before.end()) {
            device.hardware = registered;
        }
    }
    device.hardware->deviceDir = device.folder.string();
    return devices_.emplace(switches.bits, device).first->second;
}

}  // namespace modulefuzz
