// The portrait path a full read leaves in the accessor's headFileName, under its lock.
#include <algorithm>
#include <cstring>

#include "module/hardware_IDR210.h"
#include "module/sdk_text.h"

std::string CCardAccessor_IDR210::getHeadFileName() const {
    std::lock_guard<std::mutex> lock(headFileNameLock_);
    return textInRoom(headFileName, sizeof headFileName);
}

void CCardAccessor_IDR210::setHeadFileName(const std::string& path) {
    const std::size_t length = std::min(path.size(), sizeof headFileName - 1);
    std::lock_guard<std::mutex> lock(headFileNameLock_);
    std::memset(headFileName, 0, sizeof headFileName);
    std::memcpy(headFileName, path.data(), length);
}
