// Another SDK library in the simulator's place: the eleven functions, a reader on USB 1002.
#include <cstring>

#include "sdk/sdtapi.h"

namespace {

constexpr int kReaderPort = 1002;
constexpr int kOk = 0x90;
constexpr int kNoReader = 0x41;
constexpr int kNoCard = 0x80;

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
    if (port == 0 || port != openPort) {
        return kNoReader;
    }
    std::strcpy(samId, "OTHER-SDK-SAM");
    return kOk;
}

int SDT_GetCOMBaud(int, unsigned int* baud) {
    *baud = 9600;
    return kOk;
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
    return kNoCard;
}
int Routon_IC_HL_ReadCardSN(char*) {
    return 0;
}
