// A host linked with the installed module: the module's device is in the host's hardware manager
// once the program is loaded, and it starts on the simulated reader and names its SAM.
#include <cstdio>
#include <string>

#include "host/hardware_mgr.h"
#include "module/hardware_IDR210.h"

int main() {
    std::printf("package version %s\n", PACKAGE_VERSION);
    const auto devices = CHardwareMgr::Instance()->getHardwareList();
    if (devices.size() != 1) {
        std::printf("the module registered %zu devices, not one\n", devices.size());
        return 1;
    }
    auto* accessor = dynamic_cast<CCardAccessor_IDR210*>(devices.front());
    if (accessor == nullptr) {
        std::printf("the registered device is not the module's accessor\n");
        return 1;
    }
    if (accessor->getHardwareType() != HW_READER_2NDID || !accessor->initialize()) {
        std::printf("the accessor is no identity card reader, or it did not start\n");
        return 1;
    }
    const std::string sam = accessor->getDeviceUniqueID(false);
    accessor->terminate();
    std::printf("hardware type %d, SAM %s\n", static_cast<int>(accessor->getHardwareType()),
                sam.c_str());
    return sam.empty() ? 1 : 0;
}
