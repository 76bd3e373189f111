// The IC card interface's data operations: serial numbers only; writing and keys are refused.
#include "host/host_utils.h"
#include "module/hardware_IDR210.h"
#include "module/user_texts.h"

int CCardAccessor_IDR210::read(std::string& out, int block, bool, const unsigned char*,
                               unsigned char*, unsigned int, std::string*) {
    // Any negative block, kIcSerialNumberBlock among them, asks for the serial number; this reader
    // reads no data blocks.
    if (block >= 0) {
        return -1;
    }
    out = readIcNo();
    if (!out.empty()) {
        return 0;
    }
    out = read2ndIcNo();
    return out.empty() ? -1 : 0;
}

int CCardAccessor_IDR210::write(unsigned char, std::string&, int, bool, unsigned char*,
                                unsigned char*, unsigned int, std::string*) {
    AllMessageBox(translateText(kWriteNotSupported), 0, 0);
    return -1;
}

int CCardAccessor_IDR210::password(unsigned char, std::string&, int, bool, unsigned char*,
                                   unsigned char*) {
    AllMessageBox(translateText(kPasswordNotSupported), 0, 0);
    return -1;
}
