// An SDK library whose first function crashes: a write through a null pointer, as a broken real
// SDK library might make; built with CRASHING_SDK_RAISES, the signal of such a crash sent by the
// library to itself (kill, as another process would), which no instruction raises again: the
// signal IDR210_CRASH_SIGNAL names by its number, SIGSEGV without it.
#include "sdk/sdtapi.h"

#if defined(CRASHING_SDK_RAISES)
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

int SDTAPI_CALL InitComm(int) {
    const char* number = std::getenv("IDR210_CRASH_SIGNAL");
    kill(getpid(), number != nullptr ? std::atoi(number) : SIGSEGV);
    return 1;
}
#else
namespace {

// Volatile, so the compiler cannot tell the write below goes nowhere.
volatile int* nowhere = nullptr;

}  // namespace

int SDTAPI_CALL InitComm(int) {
    *nowhere = 1;
    return 1;
}
#endif

int SDTAPI_CALL CloseComm() {
    return 1;
}

int SDTAPI_CALL SDT_GetSAMIDToStr(int, char*, int) {
    return 0;
}

int SDTAPI_CALL SDT_GetCOMBaud(int, unsigned int*) {
    return 0;
}

int SDTAPI_CALL Routon_BeepLED(int, int, int) {
    return 0;
}

int SDTAPI_CALL Authenticate() {
    return 0;
}

int SDTAPI_CALL ReadBaseMsg(unsigned char*, int) {
    return 0;
}

int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char*, int, int) {
    return 0;
}

int SDTAPI_CALL ReadNewAppMsg(unsigned char*, int*) {
    return 0;
}

int SDTAPI_CALL SDT_ReadMngInfo(int, unsigned char*, int) {
    return 0;
}

int SDTAPI_CALL Routon_IC_HL_ReadCardSN(char*) {
    return 0;
}
