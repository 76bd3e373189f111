// The module's registration with the host: one accessor from load to unload.
//
// Every other static object of the module is constant-initialised, so the registrar is the last
// one constructed when the module loads and the first one destroyed when it unloads.
#include "module/registrar.h"

#include "host/hardware_mgr.h"
#include "module/hardware_IDR210.h"

REGISTER_IDR210_ALL::REGISTER_IDR210_ALL() : accessor_(new CCardAccessor_IDR210) {
    CHardwareMgr::Instance()->addHardware(accessor_);
}

REGISTER_IDR210_ALL::~REGISTER_IDR210_ALL() {
    CHardwareMgr::Instance()->removeHardware(accessor_);
    if (accessor_ != nullptr && accessor_->isInitialized()) {
        accessor_->terminate_impl();
        accessor_->setInitialized(false);
    }
    delete accessor_;
    accessor_ = nullptr;
}

namespace {

REGISTER_IDR210_ALL registrar;

}  // namespace
