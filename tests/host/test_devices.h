// Small devices and reader functions built on the host's base classes, for the framework tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/hardware.h"

// A device whose start and stop hooks count their calls and answer what the test sets.
class TestDevice : public IHardwareImpl {
public:
    using IInterfaceContainer::addFuncInfo;
    using IInterfaceContainer::removeFuncInfo;

    bool isFunctionEnabled(HW_FUNCTION) override { return true; }
    std::string getDeviceUniqueID(bool) override { return "test"; }
    bool initialize_impl() override {
        ++initializeCalls;
        return startAnswer;
    }
    void terminate_impl() override { ++terminateCalls; }
    int beep(int) override { return 0; }
    HW_READER_TYPE getHardwareType() override { return HW_READER_UNKNOWN; }
    std::map<HW_CARD_TYPE, std::string> getSupportedCardType() override { return {}; }

    bool startAnswer = true;
    int initializeCalls = 0;
    int terminateCalls = 0;
};

class TestIcReader : public ItfCardReaderIC {
public:
    std::string readUID(std::vector<std::string>&, char*) override { return ""; }
    int read(std::string&, int, bool, const unsigned char*, unsigned char*, unsigned int,
             std::string*) override {
        return -1;
    }
    int write(unsigned char, std::string&, int, bool, unsigned char*, unsigned char*, unsigned int,
              std::string*) override {
        return -1;
    }
    int password(unsigned char, std::string&, int, bool, unsigned char*, unsigned char*) override {
        return -1;
    }
    int beep(int) override { return 0; }
    std::string getDeviceUniqueID(bool) override { return ""; }
    std::string getErrorInfo(int) override { return ""; }
};

class TestIdReader : public ItfCardReader2nd {
public:
    std::string readUID(std::vector<std::string>&, char*) override { return ""; }
    bool readCard(std::vector<std::string>&, HW_CARD_TYPE, bool, int) override { return false; }
    bool scanImg(const char*) override { return false; }
    std::string getTotalFileName() const override { return ""; }
    std::string getHeadFileName() const override { return ""; }
};

// Shaped like a card reader module's device: the hardware base first, then both reader
// interfaces sharing one IFunction.
class TestCombinedDevice : public TestDevice, public TestIcReader, public TestIdReader {
public:
    std::string readUID(std::vector<std::string>&, char*) override { return ""; }
    int beep(int) override { return 0; }
    std::string getDeviceUniqueID(bool) override { return ""; }

    IFunction* function() { return static_cast<ItfCardReader2nd*>(this); }
};
