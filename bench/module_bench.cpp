// The module's operations beside their floors: the same SDK and host calls made directly, in the
// same order, with no module around them. The table printed last is the module's cost as a ratio
// to its floor. Runs on the simulated reader with no delay and the journal off.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "host/event_manager.h"
#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "idcard/card_record.h"
#include "module/hardware_IDR210.h"
#include "sdk/sdt_protocol.h"
#include "sdk/sdtapi.h"
#include "sdk/simulator/simulator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 1001;
constexpr int kEventCardRead = 1002;
// Without a "fix" key the module searches for its port, USB numbers from 1001 first, which is the
// port the floors open. Switches not named here take their defaults, so the full read and its
// event are on.
constexpr char kPortSettings[] = "[port]\nstart=1\n[common]\nopeninif=0\n";
constexpr char kSimpleMode[] = "[port]\nstart=1\n[common]\nopeninif=0\nsimple-read-enabled=1\n";

// The folder the benchmarks run in: a fresh temporary one holding "img" and the device folder.
struct Workplace {
    fs::path root;
    fs::path device;
};

// One instance for the whole program. main must fill it before any run, since writeConfig and
// FloorDevice take the device folder from it.
Workplace& workplace() {
    static Workplace place;
    return place;
}

void writeConfig(const char* text) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the caller goes on to load the module.
    std::ofstream(workplace().device / "device.ini", std::ios::binary | std::ios::trunc) << text;
}

// The module loaded as a host loads it, with the device folder set, for one benchmark run.
class LoadedModule {
public:
    explicit LoadedModule(const char* config) {
        // A switch keeps the first value it reads until the module is unloaded, so the file must
        // be in place before the load, and another mode needs another load.
        writeConfig(config);
        handle_ = dlopen(IDR210_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        const std::list<IHardware*> devices = CHardwareMgr::Instance()->getHardwareList();
        // Exactly one device must be listed. With none or two, device_ stays null and usable()
        // skips the run instead of timing the wrong device.
        if (handle_ != nullptr && devices.size() == 1) {
            device_ = devices.front();
            device_->deviceDir = workplace().device.string();
        }
    }
    ~LoadedModule() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Call this before hardware() or accessor(): both dereference device_ without a check.
    bool usable(benchmark::State& state) const {
        if (device_ == nullptr) {
            state.SkipWithError("the module did not load");
        }
        return device_ != nullptr;
    }
    IHardware& hardware() const { return *device_; }
    // The hardware base is the accessor's first base, so the conversion needs no type information.
    CCardAccessor_IDR210& accessor() const { return static_cast<CCardAccessor_IDR210&>(*device_); }

private:
    void* handle_ = nullptr;
    IHardware* device_ = nullptr;
};

// A device of the host with nothing behind it: it carries the lock and the members the floors
// call on the hardware base.
class FloorDevice : public IHardwareImpl {
public:
    // The same folder the module's device gets, so startStopFloor reads the same device.ini.
    FloorDevice() { deviceDir = workplace().device.string(); }
    bool isFunctionEnabled(HW_FUNCTION) override { return false; }
    std::string getDeviceUniqueID(bool) override { return std::string(); }
    bool initialize_impl() override { return false; }
    void terminate_impl() override {}
    int beep(int) override { return 0; }
    HW_READER_TYPE getHardwareType() override { return HW_READER_2NDID; }
    std::map<HW_CARD_TYPE, std::string> getSupportedCardType() override { return {}; }
};

// A card text at its field, as a caller of the SDK would take it.
std::string textAt(const unsigned char* buffer, const sdt::TextField& field) {
    const char* start = reinterpret_cast<const char*>(buffer) + field.offset;
    // Stops at the first zero byte or at the end of the field: 6 characters in a room of 30 give
    // 6, and a field filled to its end, with no zero byte, gives all 30.
    return std::string(start, strnlen(start, field.room));
}

void readCardModule(benchmark::State& state, const char* config) {
    const LoadedModule module(config);
    if (!module.usable(state) || !module.hardware().initialize()) {
        state.SkipWithError("the module did not start");
        return;
    }
    ItfCardReader2nd& reader = module.accessor();
    std::vector<std::string> warmUp;
    // The first read also loads the switches from the configuration file. Done here, that one-time
    // cost stays out of the timed loop.
    reader.readCard(warmUp, HW_CARD_2NDID, true, 0);
    for (auto _ : state) {
        std::vector<std::string> record;
        benchmark::DoNotOptimize(reader.readCard(record, HW_CARD_2NDID, true, 0));
    }
    // Stopped before the module is unloaded, so that the port is given back. The search passes
    // over a port still marked as taken, and the next load would open 1002 instead of 1001.
    module.hardware().terminate();
}

void readCardFullFloor(benchmark::State& state) {
    FloorDevice device;
    // Opened once, outside the loop, because readCardModule also starts its device only once; the
    // cost of opening belongs to start_stop.
    InitComm(kPort);
    for (auto _ : state) {
        std::vector<std::string> record;
        device.accessMutex.acquire();
        Authenticate();
        unsigned char text[sdt::kTextBufferSize] = {};
        ReadBaseMsgPhoto(text, 0, 0);
        unsigned char message[sdt::kTextBufferSize] = {};
        int length = 0;
        ReadNewAppMsg(message, &length);
        for (const sdt::TextField& field : cardrecord::kCardTexts) {
            record.push_back(QdString::Trim(textAt(text, field), USELESS));
        }
        // Treats the whole buffer as one field, so the text ends at its first zero byte and the
        // returned length is not needed.
        record.push_back(textAt(message, sdt::TextField{0, sizeof message}));
        // Pads the record with empty strings to its fixed length, whatever number of texts was
        // added above.
        record.resize(cardrecord::kRecordLength);
        // The source path is relative, so the portrait is looked for in the folder main made
        // current. An identity number 220102198000000000 gives the name P220102198000000000.bmp.
        zelMoveFile("photo.bmp", "img\\P" + record[cardrecord::kIdNumber] + ".bmp", true);
        device.UpdateLastSuccessTime(nullptr);
        CardReadEvent event{&device, nullptr};
        // The event and the record are locals passed by address, valid only until this iteration
        // ends.
        CEventManager::Instance()->notify(kEventCardRead, reinterpret_cast<std::intptr_t>(&event),
                                          &record);
        Routon_BeepLED(1, 1, 100);
        device.accessMutex.release();
        benchmark::DoNotOptimize(record.data());
    }
    CloseComm();
}

void readCardSimpleFloor(benchmark::State& state) {
    FloorDevice device;
    InitComm(kPort);
    for (auto _ : state) {
        std::vector<std::string> record;
        device.accessMutex.acquire();
        Authenticate();
        unsigned char text[sdt::kTextBufferSize] = {};
        // Reads the texts alone: this floor has no portrait to move, no additional message, no
        // trimming and no success time, which is why it is kept apart from the full one.
        ReadBaseMsg(text, 0);
        for (const sdt::TextField& field : cardrecord::kCardTexts) {
            record.push_back(textAt(text, field));
        }
        record.resize(cardrecord::kRecordLength);
        CardReadEvent event{&device, nullptr};
        CEventManager::Instance()->notify(kEventCardRead, reinterpret_cast<std::intptr_t>(&event),
                                          &record);
        Routon_BeepLED(1, 1, 100);
        device.accessMutex.release();
        benchmark::DoNotOptimize(record.data());
    }
    CloseComm();
}

void readUidModule(benchmark::State& state) {
    const LoadedModule module(kPortSettings);
    if (!module.usable(state) || !module.hardware().initialize()) {
        state.SkipWithError("the module did not start");
        return;
    }
    ItfCardReaderIC& reader = module.accessor();
    std::vector<std::string> warmUp;
    reader.readUID(warmUp, nullptr);
    for (auto _ : state) {
        std::vector<std::string> record;
        benchmark::DoNotOptimize(reader.readUID(record, nullptr));
    }
    module.hardware().terminate();
}

void readUidFloor(benchmark::State& state) {
    InitComm(kPort);
    for (auto _ : state) {
        std::vector<std::string> record(cardrecord::kRecordLength);
        unsigned char info[sdt::kManagementInfoSize] = {};
        // When the read fails the serial number stays an empty string, and the record still has
        // its full length.
        if (SDT_ReadMngInfo(kPort, info, 0) == sdt::kResultOk) {
            const unsigned char* serial = info + sdt::kSerialOffset;
            // The first byte is the highest: bytes 1, 2, 3, 4 make 16909060, written as
            // "0016909060". Each byte becomes unsigned before its shift, since a first byte of 128
            // or more shifted by 24 would not fit an int.
            record[cardrecord::kIcSerialNumber] = QdString::Format(
                "%010u",
                static_cast<unsigned>(serial[0]) << 24 | static_cast<unsigned>(serial[1]) << 16 |
                    static_cast<unsigned>(serial[2]) << 8 | static_cast<unsigned>(serial[3]));
        }
        benchmark::DoNotOptimize(record[cardrecord::kIcSerialNumber]);
    }
    CloseComm();
}

void cardTypesModule(benchmark::State& state) {
    const LoadedModule module(kPortSettings);
    if (!module.usable(state)) {
        return;
    }
    IHardware& hardware = module.hardware();
    // Reads the switch behind the list once, so the loop times the later calls. The device is
    // never started, as this answer needs no port.
    hardware.getSupportedCardType();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hardware.getSupportedCardType());
    }
}

void cardTypesFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::map<HW_CARD_TYPE, std::string> types;
        // Both types are listed because the configuration used by cardTypesModule leaves the IC
        // switch at its default, on.
        types[HW_CARD_2NDID] = getCardName(HW_CARD_2NDID);
        types[HW_CARD_IC] = getCardName(HW_CARD_IC);
        benchmark::DoNotOptimize(types);
    }
}

void functionsModule(benchmark::State& state) {
    const LoadedModule module(kPortSettings);
    if (!module.usable(state)) {
        return;
    }
    IHardware& hardware = module.hardware();
    hardware.isFunctionEnabled(HW_FUNC_READ_IC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hardware.isFunctionEnabled(HW_FUNC_READ_IC));
    }
}

// After its first use the answer costs no call at all: the floor is the empty loop.
void functionsFloor(benchmark::State& state) {
    for (auto _ : state) {
        bool offered = true;
        benchmark::DoNotOptimize(offered);
    }
}

void startStopModule(benchmark::State& state) {
    const LoadedModule module(kPortSettings);
    if (!module.usable(state)) {
        return;
    }
    IHardware& hardware = module.hardware();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hardware.initialize());
        hardware.terminate();
    }
}

void startStopFloor(benchmark::State& state) {
    // Written here as well, because this floor loads no module and may be the only benchmark a
    // filter selects.
    writeConfig(kPortSettings);
    FloorDevice device;
    for (auto _ : state) {
        const std::string file = device.getDevConfigFile(device.deviceDir);
        // The same four keys, defaults and order as readPortSettings, with one profile call for
        // each.
        benchmark::DoNotOptimize(zelGetPrivateProfileInt("port", "start", -1, file));
        benchmark::DoNotOptimize(zelGetPrivateProfileInt("port", "fix", -1, file));
        benchmark::DoNotOptimize(zelGetPrivateProfileInt("port", "combaud", 0, file));
        benchmark::DoNotOptimize(zelGetPrivateProfileInt("common", "openinif", 0, file));
        // The port is opened only if unmarked, and marked only if InitComm answered other than 0,
        // as openFirstFree does.
        if (!CHardwareMgr::Instance()->isUsbUsed(kPort) && InitComm(kPort) != 0) {
            CHardwareMgr::Instance()->setUsbUsed(kPort, true);
        }
        char samId[sdt::kSamIdBufferSize] = {};
        // Part of the floor because initialize_impl asks for the identifier on each start and
        // gives up when it is empty.
        SDT_GetSAMIDToStr(kPort, samId, 0);
        benchmark::DoNotOptimize(std::string(samId, strnlen(samId, sizeof samId)));
        CloseComm();
        // Without this the next iteration would find the port marked and skip InitComm, timing
        // less than a full start.
        CHardwareMgr::Instance()->setUsbUsed(kPort, false);
        device.setInitialized(false);
    }
}

// One row of the table. The operation's name is the common part of both benchmark names, so
// registration and printing cannot drift apart.
struct Pair {
    const char* operation;
    std::function<void(benchmark::State&)> module;
    std::function<void(benchmark::State&)> floor;
};

const std::vector<Pair>& pairs() {
    static const std::vector<Pair> table{
        {"readCard_full", [](benchmark::State& s) { readCardModule(s, kPortSettings); },
         readCardFullFloor},
        {"readCard_simple", [](benchmark::State& s) { readCardModule(s, kSimpleMode); },
         readCardSimpleFloor},
        {"readUID", readUidModule, readUidFloor},
        {"getSupportedCardType", cardTypesModule, cardTypesFloor},
        {"isFunctionEnabled", functionsModule, functionsFloor},
        {"start_stop", startStopModule, startStopFloor},
    };
    return table;
}

void printRatios(const MedianReporter& reporter) {
    std::printf("\n%-22s %14s %14s %8s\n", "operation", "module ns", "floor ns", "ratio");
    for (const Pair& pair : pairs()) {
        const auto module = reporter.time(std::string(pair.operation) + "/module");
        const auto floor = reporter.time(std::string(pair.operation) + "/floor");
        // A row is left out when either side has no time, for example when a filter selected only
        // one of them.
        if (!module || !floor) {
            continue;
        }
        // 1200 ns for the module over 1000 ns for its floor prints 1.20.
        std::printf("%-22s %14.1f %14.1f %8.2f\n", pair.operation, *module, *floor,
                    *module / *floor);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // TMPDIR chooses the file system the portraits are written to and moved on.
    std::string folder = (fs::temp_directory_path() / "idr210-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so folder names the created
    // directory from here on.
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    workplace().root = folder;
    workplace().device = workplace().root / "device";
    fs::create_directories(workplace().root / "img");
    fs::create_directories(workplace().device);
    const fs::path previous = fs::current_path();
    // The floors name photo.bmp and img relative to the current directory, so this must come
    // before the first run.
    fs::current_path(workplace().root);
    sdtsim::reset();

    for (const Pair& pair : pairs()) {
        benchmark::RegisterBenchmark((std::string(pair.operation) + "/module").c_str(), pair.module)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((std::string(pair.operation) + "/floor").c_str(), pair.floor)
            ->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();

    // Moves out of the work folder before deleting it.
    fs::current_path(previous);
    fs::remove_all(workplace().root);
    return reporter.failed() ? 1 : 0;
}
