// The module library as the fuzzer loads it: one copy per setting of the switches, each with a
// device folder and configuration file of its own, all in a scratch folder of this process.
#pragma once

#include <filesystem>
#include <map>

#include "fuzz/module_input.h"
#include "host/hardware.h"

namespace modulefuzz {

class ModuleCopies {
public:
    struct Device {
        IHardware* hardware = nullptr;
        std::filesystem::path folder;
    };

    // Makes the scratch folder, with the work folder that holds "img".
    ModuleCopies();
    // Removes the scratch folder when the run ends; a crash leaves it for a look. The copies stay
    // loaded until the process ends.
    ~ModuleCopies();
    ModuleCopies(const ModuleCopies&) = delete;
    ModuleCopies& operator=(const ModuleCopies&) = delete;

    // The device of the copy for these switches, loaded on first use; aborts when the copy does
    // not load or registers no single new device.
    const Device& device(const Switches& switches);
    // The current directory of the calls: portraits land in its "img".
    const std::filesystem::path& workFolder() const { return work_; }

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::map<unsigned, Device> devices_;
};

}  // namespace modulefuzz
