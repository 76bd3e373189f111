// Declaration-only copy of the host's device interfaces: what the host's own header declares of
// them, and nothing of this project.
#pragma once

#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <list>
#include <map>
#include <string>
#include <vector>

// The host names the values of its enumerations in its own words; the module relies on the
// numbers alone, so these names are of no use to it.
enum HW_READER_TYPE { HW_READER_0_, HW_READER_1_, HW_READER_2_, HW_READER_3_, HW_READER_4_ };
// No value is assigned, so each enumerator's position is its number: one inserted before
// HW_CARD_3_ would turn that from 3 into 4 and shift all after it.
enum HW_CARD_TYPE {
    HW_CARD_0_,
    HW_CARD_1_,
    HW_CARD_2_,
    HW_CARD_3_,
    HW_CARD_4_,
    HW_CARD_5_,
    HW_CARD_6_,
    HW_CARD_7_
};
enum HW_FUNCTION {
    HW_FUNCTION_0_,
    HW_FUNCTION_1_,
    HW_FUNCTION_2_,
    HW_FUNCTION_3_,
    HW_FUNCTION_4_,
    HW_FUNCTION_5_,
    HW_FUNCTION_6_
};

// The virtual destructor allows deletion through a base pointer and makes dynamic_cast usable
// throughout the hierarchy.
class IAny {
public:
    virtual ~IAny();
};

class IFunction : public IAny {
public:
    IFunction();
    ~IFunction() override;
};

class IInterfaceContainer : public IAny {
public:
    IInterfaceContainer();
    ~IInterfaceContainer() override;

    // The two overloads share a name, so a derived class that overrides just one hides the other
    // from callers using the derived type.
    virtual int getInterface(const std::string& name, std::list<IFunction*>& found);
    virtual IFunction* getInterface(const std::string& name);

protected:
    void addFuncInfo(IFunction* function);
    void removeFuncInfo(IFunction* function);
};

// On the usual C++ ABIs the order of the virtual functions and data members fixes the binary
// layout, so reordering or inserting any breaks agreement with code built against the host's
// header.
class IHardware : public IInterfaceContainer {
public:
    IHardware();
    ~IHardware() override;

    virtual bool initialize();
    virtual void terminate();
    virtual bool isFunctionEnabled(HW_FUNCTION function) = 0;
    virtual int check();
    virtual int repair();
    virtual std::string getDeviceUniqueID(bool refresh) = 0;
    // Pure, unlike initialize() and terminate(), so a concrete device has to supply this pair
    // itself.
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
    // ACE promises re-entry only for its recursive mutex type, so code holding this one must not
    // call anything that locks it again. Being a mutex, it also makes the device uncopyable.
    ACE_Thread_Mutex accessMutex;
};

// Still abstract: isFunctionEnabled(), initialize_impl(), beep() and the other pure functions it
// does not override are left to the concrete device.
class IHardwareImpl : public IHardware {
public:
    IHardwareImpl();
    ~IHardwareImpl() override;

    int getInterface(const std::string& name, std::list<IFunction*>& found) override;
    IFunction* getInterface(const std::string& name) override;
    int check() override;
    int repair() override;
    std::string getHardwareName() const override;
};

// With the virtual base, a class implementing both the IC and the identity card interface has a
// single IFunction and converts to it without ambiguity. It still holds two ItfCardReaderUID
// parts, and getting back from IFunction* needs dynamic_cast, as static_cast cannot leave a
// virtual base.
class ItfCardReaderUID : public virtual IFunction {
public:
    ItfCardReaderUID();
    ~ItfCardReaderUID() override;

    virtual std::string readUID(std::vector<std::string>& record, char* reserved) = 0;
};

class ItfCardReaderIC : public ItfCardReaderUID {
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
    // This and getDeviceUniqueID() have the same signatures as in IHardware, so in a class
    // deriving from both, one definition overrides both.
    virtual int beep(int duration) = 0;
    virtual std::string getDeviceUniqueID(bool refresh) = 0;
    virtual std::string getErrorInfo(int code) = 0;
};

class ItfCardReader2nd : public ItfCardReaderUID {
public:
    ItfCardReader2nd();
    ~ItfCardReader2nd() override;

    virtual bool readCard(std::vector<std::string>& record, HW_CARD_TYPE type, bool showMessage,
                          int reserved) = 0;
    virtual bool scanImg(const char* fileName) = 0;
    virtual std::string getTotalFileName() const = 0;
    virtual std::string getHeadFileName() const = 0;
};

std::string getCardName(HW_CARD_TYPE type);
