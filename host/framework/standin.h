// Control of the stand-in host framework, for tests and programs that embed the module.
//
// Journal: while calljournal is enabled, every function and member operation of the stand-in
// host (constructors and destructors included) records one entry when it is called, before it
// does its work, as calljournal::format writes it: the qualified name of the declaration, then
// its arguments in declaration order, each as operator<< writes it:
//   "CHardwareMgr::Instance()", "CHardwareMgr::setUsbUsed(1001, 1)"   (bool as 0 or 1)
//   "CHardwareMgr::addHardware(0x55d0c0a8)"                           (pointers as addresses)
//   "IHardware::UpdateLastSuccessTime(0)"                              (a null pointer as 0)
//   "IInterfaceContainer::addFuncInfo(0x55d0c0b0)", "IFunction::IFunction()",
//   "ItfCardReaderIC::~ItfCardReaderIC()", "IHardware::setConfigPort(3)",
//   "zelGetPrivateProfileInt(port, start, -1, /tmp/x\device.ini)"    (texts as they came, GBK)
//   "zelMoveFile(photo.bmp, img\P1.bmp, 1)", "translateCode(unit, 70, text)", "getCardName(1)"
//   "AllMessageBox(3, <text>, 4, 0)", "AllMessageBox(<text>, 0, 0)"
//   "CEventManager::notify(1002)"     (the event only: the payload addresses change every run)
//   "CEventManager::addListener()", "CEventManager::removeListener(2)"
// An override that hands the work to its base records itself and then the base records its own
// entry ("IHardwareImpl::getInterface(x)" followed by "IInterfaceContainer::getInterface(x)").
// The functions of this header are the embedding program's and record nothing.
#pragma once

#include <functional>
#include <string>

#include "host/hardware.h"
#include "host/host_api.h"

namespace hoststandin {

// Answers the message boxes of AllMessageBox: `question` is true for the yes/no form.
using MessageBoxHandler = std::function<int(const std::string& text, bool question)>;
HOST_API void setMessageBoxHandler(MessageBoxHandler handler);  // empty function = none

// Answers translateCode.
using Translator =
    std::function<std::string(const std::string& unit, int line, const std::string& text)>;
HOST_API void setTranslator(Translator translator);  // empty = answer the text unchanged

HOST_API void setCardName(HW_CARD_TYPE type, const std::string& name);

// Gives the host's blank set USELESS other characters (at most 63 bytes are kept).
HOST_API void setUselessSet(const std::string& set);

// Back to a fresh host: language 936, translation off, no handler, no translator, default card
// names, the blank set " \t\r\n", no port marks, no event listeners. The device list stays as it
// is: the module's registrar owns the devices it registered.
HOST_API void reset();

}  // namespace hoststandin
