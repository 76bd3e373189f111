// The accessor's construction, destruction and identity.
#include "module/hardware_IDR210.h"

#include <cstring>

#include "module/user_texts.h"

// Ties the accessor's two card-reader interfaces to its lifetime: the constructor adds both, and
// the destructor removes both before the base shutdown.
CCardAccessor_IDR210::CCardAccessor_IDR210() : openInIf(false), headFileName{} {
    addFuncInfo(static_cast<ItfCardReader2nd*>(this));
    addFuncInfo(static_cast<ItfCardReaderIC*>(this));
}

CCardAccessor_IDR210::~CCardAccessor_IDR210() {
    removeFuncInfo(static_cast<ItfCardReader2nd*>(this));
    removeFuncInfo(static_cast<ItfCardReaderIC*>(this));
    // The qualified call bypasses virtual dispatch; it runs while the members and bases still
    // exist.
    IHardware::terminate();
}

HW_READER_TYPE CCardAccessor_IDR210::getHardwareType() {
    return kIdentityReaderType;
}

std::string CCardAccessor_IDR210::getHardwareName() {
    return translateText(kHardwareName);
}
