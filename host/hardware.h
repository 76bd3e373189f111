// The host's device interfaces: the hardware base, its interface container and the card readers.
//
// The order of the virtual operations in every class below is the binary interface the host was
// compiled against; never reorder, insert or remove one.
#pragma once

#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "host/host_api.h"

enum HW_READER_TYPE {
    HW_READER_UNKNOWN = 0,
    HW_READER_MAGNETIC = 1,
    HW_READER_BARCODE = 2,
    HW_READER_PASSPORT = 3,
    HW_READER_2NDID = 4,
};

enum HW_CARD_TYPE {
    HW_CARD_UNKNOWN = 0,
    HW_CARD_2NDID = 1,
    HW_CARD_PASSPORT = 2,
    HW_CARD_HK_MACAO_PERMIT = 3,
    HW_CARD_TAIWAN_PERMIT = 4,
    HW_CARD_DRIVING_LICENCE = 5,
    HW_CARD_MAGNETIC = 6,
    HW_CARD_IC = 7,
};

enum HW_FUNCTION {
    HW_FUNC_READ_CARD = 0,
    HW_FUNC_SCAN_IMAGE = 1,
    HW_FUNC_READ_MAGNETIC = 2,
    HW_FUNC_WRITE_MAGNETIC = 3,
    HW_FUNC_READ_IC = 4,
    HW_FUNC_READ_UID = 5,
    HW_FUNC_WRITE_IC = 6,
};

class HOST_API IAny {
public:
    virtual ~IAny();
};

// A function group a device offers; the card-reader interfaces derive from it.
class HOST_API IFunction : public IAny {
public:
    IFunction();
    ~IFunction() override;
};

// Keeps the function groups a device registered and hands them out by interface name
// ("ItfCardReaderIC", "ItfCardReader2nd").
class HOST_API IInterfaceContainer : public IAny {
public:
    IInterfaceContainer();
    ~IInterfaceContainer() override;

    // getInterface(name, found) appends every registered function group that implements `name`
    // and answers how many it found; getInterface(name) answers the first of them, or null.
    // Microsoft's compiler puts overloads into the table in reverse order of declaration.
#if defined(_MSC_VER)
    virtual IFunction* getInterface(const std::string& name);
    virtual int getInterface(const std::string& name, std::list<IFunction*>& found);
#else
    virtual int getInterface(const std::string& name, std::list<IFunction*>& found);
    virtual IFunction* getInterface(const std::string& name);
#endif

protected:
    void addFuncInfo(IFunction* function);
    void removeFuncInfo(IFunction* function);

private:
    std::list<IFunction*> functions_;
};

class HOST_API IHardware : public IInterfaceContainer {
public:
    IHardware();
    ~IHardware() override;

    // The host's start and stop of the device; they call the device's _impl hooks.
    virtual bool initialize();
    virtual void terminate();
    virtual bool isFunctionEnabled(HW_FUNCTION function) = 0;
    virtual int check();
    virtual int repair();
    virtual std::string getDeviceUniqueID(bool refresh) = 0;
    virtual bool initialize_impl() = 0;
    virtual void terminate_impl() = 0;
    virtual int beep(int duration) = 0;
    virtual HW_READER_TYPE getHardwareType() = 0;
    virtual std::string getHardwareName() const;
    virtual std::map<HW_CARD_TYPE, std::string> getSupportedCardType() = 0;

    bool isInitialized() const;
    void setInitialized(bool initialized);
    void setConfigPort(int port);
    void UpdateLastSuccessTime(const ACE_Time_Value* when);
    std::string getDeviceDir() const;
    std::string getDevConfigFile(const std::string& directory) const;

    int activePort;
    std::string deviceDir;
    ACE_Thread_Mutex accessMutex;

private:
    bool initialized_;
};

class HOST_API IHardwareImpl : public IHardware {
public:
    IHardwareImpl();
    ~IHardwareImpl() override;

    // Overrides keep the slots of the functions they override, whatever their order here.
    int getInterface(const std::string& name, std::list<IFunction*>& found) override;
    IFunction* getInterface(const std::string& name) override;
    int check() override;
    int repair() override;
    std::string getHardwareName() const override;
};

class HOST_API ItfCardReaderUID : public virtual IFunction {
public:
    ItfCardReaderUID();
    ~ItfCardReaderUID() override;

    // The UID of the card on the reader; `record` receives the card record that goes with it.
    virtual std::string readUID(std::vector<std::string>& record, char* reserved) = 0;
};

class HOST_API ItfCardReaderIC : public ItfCardReaderUID {
public:
    ItfCardReaderIC();
    ~ItfCardReaderIC() override;

    virtual int read(std::string& out, int block, bool useKeyA, const unsigned char* key,
                     unsigned char* data, unsigned int length, std::string* error) = 0;
    virtual int write(unsigned char sector, std::string& in, int block, bool useKeyA,
                      unsigned char* key, unsigned char* data, unsigned int length,
                      std::string* error) = 0;
    virtual int password(unsigned char sector, std::string& in, int block, bool useKeyA,
                         unsigned char* oldKey, unsigned char* newKey) = 0;
    virtual int beep(int duration) = 0;
    virtual std::string getDeviceUniqueID(bool refresh) = 0;
    virtual std::string getErrorInfo(int code) = 0;
};

class HOST_API ItfCardReader2nd : public ItfCardReaderUID {
public:
    ItfCardReader2nd();
    ~ItfCardReader2nd() override;

    virtual bool readCard(std::vector<std::string>& record, HW_CARD_TYPE type, bool showMessage,
                          int reserved) = 0;
    virtual bool scanImg(const char* fileName) = 0;
    virtual std::string getTotalFileName() const = 0;
    virtual std::string getHeadFileName() const = 0;
};

// The host's display name of a card type (GBK).
HOST_API std::string getCardName(HW_CARD_TYPE type);
