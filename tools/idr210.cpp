// The command-line host: loads the module library and shows the device it registered.
#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "host/hardware.h"
#include "host/hardware_mgr.h"
#include "module/hardware_IDR210.h"

namespace {

std::string besideThisProgram(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return name;
    }
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + name;
}

std::string gbkToUtf8(const std::string& gbk) {
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return gbk;
    }
    std::string out(gbk.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0 && iconv(converter, &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1)) {
        if (errno != EILSEQ && errno != EINVAL) {
            break;
        }
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string module = argc > 1 ? argv[1] : besideThisProgram("hardware_IDR210.so");
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "idr210: cannot load the module %s: %s\n", module.c_str(), dlerror());
        return 2;
    }
    const std::list<IHardware*> devices = CHardwareMgr::Instance()->getHardwareList();
    if (devices.empty()) {
        std::fprintf(stderr, "idr210: the module registered no device\n");
        dlclose(handle);
        return 3;
    }
    IHardware* device = devices.front();
    if (device->getHardwareType() != HW_READER_2NDID) {
        std::fprintf(stderr, "idr210: the module registered a device of another type\n");
        dlclose(handle);
        return 3;
    }
    // The device's own name is an entry of the accessor's table, reached without linking.
    auto* accessor = static_cast<CCardAccessor_IDR210*>(device);
    std::printf("type: %d\nname: %s\n", static_cast<int>(device->getHardwareType()),
                gbkToUtf8(accessor->getHardwareName()).c_str());
    dlclose(handle);
    return 0;
}
