// The host's hardware manager: the device list and the registries of taken COM and USB ports.
#include "host/hardware_mgr.h"

#include <algorithm>
#include <mutex>

#include "host/framework/host_state.h"
#include "journal/call_journal.h"

namespace {

// The declaration has no room for a lock; the manager is a singleton, so one lock serves it.
std::mutex managerLock;

// Answers whether the mark changed.
bool mark(std::set<int>& marks, int port, bool used) {
    // Taken here, so callers must not already hold managerLock, which is not recursive.
    std::lock_guard<std::mutex> lock(managerLock);
    if (used) {
        // insert() reports whether the port was new: marking port 3 twice answers true, then
        // false. Test and change happen under one lock, so of two threads marking the same port
        // just one gets true.
        return marks.insert(port).second;
    }
    return marks.erase(port) > 0;
}

// The answer can be outdated as soon as the lock is released; to claim a port, rely on the answer
// of mark() instead.
bool isMarked(const std::set<int>& marks, int port) {
    std::lock_guard<std::mutex> lock(managerLock);
    return marks.count(port) > 0;
}

}  // namespace

CHardwareMgr& HostStandinAccess::hardwareMgr() {
    // Never destroyed: a module unloaded at process exit still removes its device from it.
    static CHardwareMgr* const manager = new CHardwareMgr();
    return *manager;
}

// Both registries are emptied under one lock; the device list is left as it is.
void HostStandinAccess::clearPortMarks() {
    CHardwareMgr& manager = hardwareMgr();
    std::lock_guard<std::mutex> lock(managerLock);
    manager.comUsed_.clear();
    manager.usbUsed_.clear();
}

CHardwareMgr::CHardwareMgr() = default;

CHardwareMgr* CHardwareMgr::Instance() {
    calljournal::call("CHardwareMgr::Instance");
    return calljournal::answered("CHardwareMgr::Instance", &HostStandinAccess::hardwareMgr());
}

bool CHardwareMgr::addHardware(IHardware* hardware) {
    calljournal::call("CHardwareMgr::addHardware", hardware);
    std::lock_guard<std::mutex> lock(managerLock);
    // Null and devices already listed are refused, so a device is in the list at most once and
    // removeHardware needs to erase only one entry.
    const bool added = hardware != nullptr &&
                       std::find(hardware_.begin(), hardware_.end(), hardware) == hardware_.end();
    if (added) {
        hardware_.push_back(hardware);
    }
    return calljournal::answered("CHardwareMgr::addHardware", added);
}

bool CHardwareMgr::removeHardware(IHardware* hardware) {
    calljournal::call("CHardwareMgr::removeHardware", hardware);
    std::lock_guard<std::mutex> lock(managerLock);
    // Only pointers are compared, so a device may be removed while it is being destroyed.
    const auto found = std::find(hardware_.begin(), hardware_.end(), hardware);
    const bool removed = found != hardware_.end();
    if (removed) {
        hardware_.erase(found);
    }
    return calljournal::answered("CHardwareMgr::removeHardware", removed);
}

std::list<IHardware*> CHardwareMgr::getHardwareList() const {
    calljournal::call("CHardwareMgr::getHardwareList");
    std::lock_guard<std::mutex> lock(managerLock);
    // A list's answer is its length.
    calljournal::answered("CHardwareMgr::getHardwareList", hardware_.size());
    // The copy is made before the lock is released, so the caller can walk it while others add or
    // remove devices. It does not keep the devices alive.
    return hardware_;
}

bool CHardwareMgr::isComUsed(int port) const {
    calljournal::call("CHardwareMgr::isComUsed", port);
    return calljournal::answered("CHardwareMgr::isComUsed", isMarked(comUsed_, port));
}

bool CHardwareMgr::isUsbUsed(int port) const {
    calljournal::call("CHardwareMgr::isUsbUsed", port);
    return calljournal::answered("CHardwareMgr::isUsbUsed", isMarked(usbUsed_, port));
}

// False means that the port already was in the requested state. COM and USB marks are separate
// sets, so COM port 3 and USB port 3 do not collide.
bool CHardwareMgr::setComUsed(int port, bool used) {
    calljournal::call("CHardwareMgr::setComUsed", port, used);
    return calljournal::answered("CHardwareMgr::setComUsed", mark(comUsed_, port, used));
}

bool CHardwareMgr::setUsbUsed(int port, bool used) {
    calljournal::call("CHardwareMgr::setUsbUsed", port, used);
    return calljournal::answered("CHardwareMgr::setUsbUsed", mark(usbUsed_, port, used));
}
