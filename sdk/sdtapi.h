// The reader maker's SDK for the IDR210: port, identity card, serial numbers, beeper, identifier.
//
// The eleven functions and their calling convention, as the maker's own header declares them, so
// that it can take this one's place. Buffer sizes, results and the buffers' layout are in
// sdk/sdt_protocol.h.
#pragma once

#if defined(_WIN32)
#define SDTAPI_CALL __stdcall
#if defined(SDTAPI_BUILD)
#define SDTAPI_EXPORT
#else
#define SDTAPI_EXPORT __declspec(dllimport)
#endif
#else
#define SDTAPI_CALL
#define SDTAPI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// COM ports 1 to 16, USB ports 1001 to 1016. Nonzero: the port is open.
SDTAPI_EXPORT int SDTAPI_CALL InitComm(int port);
SDTAPI_EXPORT int SDTAPI_CALL CloseComm(void);

// The reader's SAM identifier as text.
SDTAPI_EXPORT int SDTAPI_CALL SDT_GetSAMIDToStr(int port, char* samId, int openInIf);
SDTAPI_EXPORT int SDTAPI_CALL SDT_GetCOMBaud(int port, unsigned int* baud);
SDTAPI_EXPORT int SDTAPI_CALL Routon_BeepLED(int beep, int led, int duration);

// Identity card: 0 is a failure.
SDTAPI_EXPORT int SDTAPI_CALL Authenticate(void);
// Above 0: `text` holds the card's nine texts at their fixed offsets.
SDTAPI_EXPORT int SDTAPI_CALL ReadBaseMsg(unsigned char* text, int index);
// As ReadBaseMsg, and the portrait is written to "photo.bmp".
SDTAPI_EXPORT int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char* text, int index, int photoPath);
// The card's newest address message as text.
SDTAPI_EXPORT int SDTAPI_CALL ReadNewAppMsg(unsigned char* message, int* length);

// The card's management information, its serial number among it.
SDTAPI_EXPORT int SDTAPI_CALL SDT_ReadMngInfo(int port, unsigned char* info, int openInIf);
// The IC card's serial number as hexadecimal text; empty when no card is there.
SDTAPI_EXPORT int SDTAPI_CALL Routon_IC_HL_ReadCardSN(char* serial);

#ifdef __cplusplus
}
#endif
