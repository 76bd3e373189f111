// Declaration-only copy of the reader maker's header: the eleven functions and their calling
// convention.
#pragma once

#if defined(_WIN32)
// Gives both platforms the same C names for the reader's functions. On Windows the macro imports
// them from the DLL as __stdcall, where on 32-bit x86 the callee pops the arguments, so caller and
// library must agree on it; elsewhere it is empty and the default convention applies.
#define SDTAPI_DECLARATION __declspec(dllimport) __stdcall
#else
#define SDTAPI_DECLARATION
#endif

extern "C" {

int SDTAPI_DECLARATION InitComm(int port);
int SDTAPI_DECLARATION CloseComm(void);
int SDTAPI_DECLARATION SDT_GetSAMIDToStr(int port, char* samId, int openInIf);
int SDTAPI_DECLARATION SDT_GetCOMBaud(int port, unsigned int* baud);
int SDTAPI_DECLARATION Routon_BeepLED(int beep, int led, int duration);
int SDTAPI_DECLARATION Authenticate(void);
int SDTAPI_DECLARATION ReadBaseMsg(unsigned char* text, int index);
int SDTAPI_DECLARATION ReadBaseMsgPhoto(unsigned char* text, int index, int photoPath);
int SDTAPI_DECLARATION ReadNewAppMsg(unsigned char* message, int* length);
int SDTAPI_DECLARATION SDT_ReadMngInfo(int port, unsigned char* info, int openInIf);
int SDTAPI_DECLARATION Routon_IC_HL_ReadCardSN(char* serial);
}
