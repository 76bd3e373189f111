// The IDR210 card reader as a device of the host: the accessor class the module exports.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/hardware.h"
#include "module/host_values.h"

#if defined(_WIN32)
#if defined(HARDWARE_IDR210_BUILD)
#define IDR210_API __declspec(dllexport)
#else
#define IDR210_API __declspec(dllimport)
#endif
#else
#define IDR210_API __attribute__((visibility("default")))
#endif

// The size of the portrait path buffer, terminating zero included.
constexpr std::size_t kHeadFileNameSize = 1024;

class IDR210_API CCardAccessor_IDR210 : public IHardwareImpl,
                                        public ItfCardReaderIC,
                                        public ItfCardReader2nd {
public:
    // Defined in module/hardware_IDR210.cpp.
    CCardAccessor_IDR210();
    ~CCardAccessor_IDR210() override;

    CCardAccessor_IDR210(const CCardAccessor_IDR210&) = delete;
    CCardAccessor_IDR210& operator=(const CCardAccessor_IDR210&) = delete;

    // The hardware interface.
    // Defined in connection/device_services.cpp.
    bool isFunctionEnabled(HW_FUNCTION function) override;
    std::string getDeviceUniqueID(bool refresh) override;
    // Defined in connection/port_binding.cpp.
    bool initialize_impl() override;
    void terminate_impl() override;
    // Defined in connection/device_services.cpp.
    int beep(int duration) override;
    // Defined in module/hardware_IDR210.cpp.
    HW_READER_TYPE getHardwareType() override;
    // Defined in idcard/card_types.cpp.
    std::map<HW_CARD_TYPE, std::string> getSupportedCardType() override;

    // The device's own name (GBK); the host's constant getHardwareName stays in force. Declared
    // before the reader interfaces' overrides, so it is the main table's first own entry.
    // Defined in module/hardware_IDR210.cpp.
    using IHardwareImpl::getHardwareName;
    virtual std::string getHardwareName();

    // Both card-reader interfaces.
    // Defined in iccard/uid.cpp.
    std::string readUID(std::vector<std::string>& record, char* reserved) override;

    // The IC card interface.
    // Defined in iccard/ic_data.cpp.
    int read(std::string& out, int block, bool useKeyA, const unsigned char* key,
             unsigned char* data, unsigned int length, std::string* error) override;
    int write(unsigned char sector, std::string& in, int block, bool useKeyA, unsigned char* key,
              unsigned char* data, unsigned int length, std::string* error) override;
    int password(unsigned char sector, std::string& in, int block, bool useKeyA,
                 unsigned char* oldKey, unsigned char* newKey) override;
    // Defined in connection/device_services.cpp.
    std::string getErrorInfo(int code) override;

    // The identity card interface.
    // Defined in idcard/card_read.cpp.
    bool readCard(std::vector<std::string>& record, HW_CARD_TYPE type, bool showMessage,
                  int reserved) override;
    // Defined in idcard/card_types.cpp.
    bool scanImg(const char* fileName) override;
    std::string getTotalFileName() const override;
    // Defined in idcard/head_file_name.cpp.
    std::string getHeadFileName() const override;

    // Card serial numbers as ten-digit texts; empty when none was read.
    // Defined in iccard/serial_reads.cpp.
    std::string readIcNo();
    std::string read2ndIcNo();

private:
    // Defined in idcard/card_read.cpp.
    bool readIdentityCard(std::vector<std::string>& record, bool showMessage);
    bool readIcCard(std::vector<std::string>& record);
    // The portrait file for the card's number and its path in headFileName, or neither when the
    // number makes no path that headFileName holds whole.
    void placePortrait(const std::string& cardNumber);
    // Replaces the portrait path; an empty text clears all of headFileName.
    // Defined in idcard/head_file_name.cpp.
    void setHeadFileName(const std::string& path);

    bool openInIf;
    char headFileName[kHeadFileNameSize];
    // Guards headFileName between a card read and getHeadFileName on another thread; held only
    // while the buffer is written or copied.
    mutable std::mutex headFileNameLock_;
};
