// Another SDK library in the simulator's place: the eleven functions, a reader on USB 1002.
#include <cstring>

#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"

namespace {

// Answers the SDK's calls with fixed values, so a test can tell this library by what the host
// prints. InitComm and CloseComm set openPort, the one piece of state, which SDT_GetSAMIDToStr
// checks.
constexpr int kReaderPort = 1002;

int openPort = 0;

}  // namespace

int InitComm(int port) {
    openPort = port == kReaderPort ? port : 0;
    return openPort != 0 ? 1 : 0;
}

int CloseComm() {
    openPort = 0;
    return 1;
}

int SDT_GetSAMIDToStr(int port, char* samId, int) {
    // Port 0 is refused on its own: openPort is 0 while closed, and the two would match.
    if (port == 0 || port != openPort) {
        return sdt::kResultNoReader;
    }
    std::strcpy(samId, "OTHER-SDK-SAM");
    return sdt::kResultOk;
}

int SDT_GetCOMBaud(int, unsigned int* baud) {
    *baud = 9600;
    return sdt::kResultOk;
}

int Routon_BeepLED(int, int, int) {
    return 1;
}
int Authenticate() {
    return 0;
}
int ReadBaseMsg(unsigned char*, int) {
    return 0;
}
int ReadBaseMsgPhoto(unsigned char*, int, int) {
    return 0;
}
int ReadNewAppMsg(unsigned char*, int*) {
    return 0;
}
int SDT_ReadMngInfo(int, unsigned char*, int) {
    return sdt::kResultNoCard;
}
int Routon_IC_HL_ReadCardSN(char*) {
    return 0;
}
