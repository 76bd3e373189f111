// Starting and stopping the reader: finding, opening and marking its port, and giving it back.
#include <atomic>
#include <cstdint>

#include "connection/port_ranges.h"
#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "module/hardware_IDR210.h"
#include "module/host_values.h"
#include "module/user_texts.h"
#include "sdk/sdtapi.h"

namespace {

using ports::kFirstComPort;
using ports::kFirstUsbPort;
using ports::kLastComPort;
using ports::kLastUsbPort;
using ports::kUsbBoundary;

constexpr int kNotSet = -1;

// Whether a port failure still asks the user; once declined, never again while loaded.
std::atomic<bool> promptOnPortFailure{true};

struct PortSettings {
    std::int32_t start;
    std::int32_t fix;
    std::int32_t combaud;
    std::int32_t openInIf;
};

PortSettings readPortSettings(const std::string& file) {
    const auto read = [&file](const char* section, const char* key, int defaultValue) {
        return static_cast<std::int32_t>(zelGetPrivateProfileInt(section, key, defaultValue, file));
    };
    PortSettings settings{};
    settings.start = read("port", "start", kNotSet);
    settings.fix = read("port", "fix", kNotSet);
    settings.combaud = read("port", "combaud", 0);
    settings.openInIf = read("common", "openinif", 0);
    return settings;
}

bool isUsbNumber(int port) {
    return port >= kUsbBoundary;
}

bool isMarked(int port) {
    return isUsbNumber(port) ? CHardwareMgr::Instance()->isUsbUsed(port)
                             : CHardwareMgr::Instance()->isComUsed(port);
}

void setMark(int port, bool used) {
    if (isUsbNumber(port)) {
        CHardwareMgr::Instance()->setUsbUsed(port, used);
    } else {
        CHardwareMgr::Instance()->setComUsed(port, used);
    }
}

// Opens the first free port of [first, last]; answers it, or 0 when none opened. The port is the
// device's `activePort` before the registry hears of it, so a registry that asks the device sees
// the port it is marking.
int openFirstFree(int first, int last, int& activePort) {
    for (std::int64_t candidate = first; candidate <= last; ++candidate) {
        const int port = static_cast<int>(candidate);
        if (!isMarked(port) && InitComm(port) != 0) {
            activePort = port;
            setMark(port, true);
            return port;
        }
    }
    return 0;
}

// USB ports first, then COM ports from "start". A start below 1 or above 16 searches from 1, so
// no number outside the port ranges is ever opened.
int searchPort(std::int32_t start, int& activePort) {
    const int usb = openFirstFree(kFirstUsbPort, kLastUsbPort, activePort);
    if (usb != 0) {
        return usb;
    }
    const int firstCom = (start < kFirstComPort || start > kLastComPort) ? kFirstComPort : start;
    return openFirstFree(firstCom, kLastComPort, activePort);
}

// The configured port alone. 1000 and numbers below 1 are no port and are never tried.
int openFixedPort(std::int32_t fix, int& activePort) {
    if (fix < kFirstComPort || fix == kUsbBoundary) {
        return 0;
    }
    return openFirstFree(fix, fix, activePort);
}

void askAboutPortFailure() {
    if (!promptOnPortFailure.load()) {
        return;
    }
    const int answer = AllMessageBox(kMessageBoxQuestion, translateText(kPortFailureQuestion),
                                     kMessageBoxYesNo, 0);
    if (answer != kMessageBoxYes) {
        promptOnPortFailure.store(false);
    }
}

}  // namespace

bool CCardAccessor_IDR210::initialize_impl() {
    const PortSettings settings = readPortSettings(getDevConfigFile(deviceDir));
    openInIf = settings.openInIf != 0;

    int port = 0;
    if (settings.fix == kNotSet) {
        port = searchPort(settings.start, activePort);
    } else {
        port = openFixedPort(settings.fix, activePort);
        setConfigPort(settings.fix);
    }
    if (port == 0) {
        askAboutPortFailure();
        terminate_impl();
        return false;
    }

    if (getDeviceUniqueID(true).empty()) {
        terminate_impl();
        return false;
    }
    if (settings.combaud != 0) {
        unsigned int baud = 0;
        SDT_GetCOMBaud(activePort, &baud);
    }
    return true;
}

void CCardAccessor_IDR210::terminate_impl() {
    CloseComm();
    if (activePort != 0) {
        setMark(activePort, false);
    }
    activePort = 0;
    setInitialized(false);
    openInIf = false;
}
