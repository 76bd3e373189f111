// The recording SDK library in front of the simulator: the caller sees what the simulator gives,
// and the recording holds every call with what the SDK wrote.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sdk/sdt_protocol.h"
#include "sdk/simulator/simulator.h"
#include "tests/recording/sdk_session.h"
#include "tests/support/scratch_directory.h"

namespace {

using nlohmann::json;

// A buffer prefilled with `fill`, as the caller had it, and kept whole in what the session saw.
std::vector<unsigned char> filled(std::size_t size, unsigned char fill) {
    return std::vector<unsigned char>(size, fill);
}

void fullRead(const SdkFunctions& sdk, json& seen) {
    seen.push_back(sdk.initComm(1001));
    std::vector<unsigned char> sam = filled(sdt::kSamIdBufferSize, 0x11);
    seen.push_back(sdk.getSamId(1001, reinterpret_cast<char*>(sam.data()), 0));
    seen.push_back(hexOf(sam));
    unsigned baud = 7;
    seen.push_back(sdk.getBaud(1001, &baud));
    seen.push_back(baud);
    seen.push_back(sdk.authenticate());
    std::vector<unsigned char> text = filled(sdt::kTextBufferSize, 0x5a);
    seen.push_back(sdk.readBaseMsgPhoto(text.data(), 0, 0));
    seen.push_back(hexOf(text));
    seen.push_back(hexOf(bytesOf("photo.bmp")));
    std::vector<unsigned char> message = filled(sdt::kTextBufferSize, 0);
    int length = -1;
    seen.push_back(sdk.readNewAppMsg(message.data(), &length));
    seen.push_back(length);
    seen.push_back(hexOf(message));
    std::vector<unsigned char> info = filled(sdt::kManagementInfoSize, 0x33);
    seen.push_back(sdk.readMngInfo(1001, info.data(), 0));
    seen.push_back(hexOf(info));
    seen.push_back(sdk.beep(1, 1, 100));
    seen.push_back(sdk.closeComm());
}

void icRead(const SdkFunctions& sdk, json& seen) {
    seen.push_back(sdk.initComm(1001));
    std::vector<unsigned char> serial = filled(sdt::kIcSerialBufferSize, 0);
    seen.push_back(sdk.readCardSn(reinterpret_cast<char*>(serial.data())));
    seen.push_back(hexOf(serial));
    seen.push_back(sdk.authenticate());
    seen.push_back(sdk.closeComm());
}

void noReader(const SdkFunctions& sdk, json& seen) {
    seen.push_back(sdk.initComm(3));
    std::vector<unsigned char> sam = filled(sdt::kSamIdBufferSize, 0x11);
    seen.push_back(sdk.getSamId(3, reinterpret_cast<char*>(sam.data()), 1));
    seen.push_back(hexOf(sam));
    std::vector<unsigned char> text = filled(sdt::kTextBufferSize, 0x5a);
    seen.push_back(sdk.readBaseMsg(text.data(), 1));
    seen.push_back(hexOf(text));
}

void rawBuffer(const SdkFunctions& sdk, json& seen) {
    seen.push_back(sdk.initComm(1001));
    std::vector<unsigned char> text = filled(sdt::kTextBufferSize, 0xee);
    seen.push_back(sdk.readBaseMsg(text.data(), 0));
    seen.push_back(hexOf(text));
}

struct SessionCase {
    const char* name;
    std::function<void()> prepare;
    Session session;
    // The functions the recording names, in order.
    std::vector<std::string> functions;
};

void PrintTo(const SessionCase& row, std::ostream* out) {
    *out << row.name;
}

const SessionCase kSessions[] = {
    {"FullRead",
     [] { sdtsim::reset(); },
     fullRead,
     {"InitComm", "SDT_GetSAMIDToStr", "SDT_GetCOMBaud", "Authenticate", "ReadBaseMsgPhoto",
      "ReadNewAppMsg", "SDT_ReadMngInfo", "Routon_BeepLED", "CloseComm"}},
    {"IcCard",
     [] {
         sdtsim::reset();
         sdtsim::placeCard(sdtsim::IcCard{"04A1B2C3"});
     },
     icRead,
     {"InitComm", "Routon_IC_HL_ReadCardSN", "Authenticate", "CloseComm"}},
    {"NoReaderOnPort",
     [] { sdtsim::reset(); },
     noReader,
     {"InitComm", "SDT_GetSAMIDToStr", "ReadBaseMsg"}},
    {"PartlyWrittenBuffer",
     [] {
         sdtsim::Scenario scenario = sdtsim::builtInScenario();
         scenario.buffers["ReadBaseMsg"] = {1, 2, 3};
         sdtsim::load(scenario);
     },
     rawBuffer,
     {"InitComm", "ReadBaseMsg"}},
};

class RecordingLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTestScratchDirectory("idr210-recording-");
        std::filesystem::create_directory(root_ / "direct");
        std::filesystem::create_directory(root_ / "recorded");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path recording() const { return root_ / "session.jsonl"; }
    std::vector<std::string> environment(const std::string& realSdk) const {
        return {"IDR210_REAL_SDK=" + realSdk, "IDR210_RECORDING=" + recording().string()};
    }
    json recorded(const std::function<void()>& prepare, const Session& session,
                  const std::string& realSdk = SDTAPI_LIBRARY_PATH) const {
        return runSession(root_ / "recorded", RECORDING_SDK_PATH, environment(realSdk), prepare,
                          session);
    }

    std::filesystem::path root_;
};

class RecordedSession : public RecordingLibrary,
                        public ::testing::WithParamInterface<SessionCase> {};

TEST_P(RecordedSession, CallerSeesWhatTheSimulatorGives) {
    const SessionCase& row = GetParam();
    const json direct =
        runSession(root_ / "direct", SDTAPI_LIBRARY_PATH, {}, row.prepare, row.session);
    ASSERT_TRUE(direct.is_array()) << direct;
    EXPECT_EQ(recorded(row.prepare, row.session), direct);
}

TEST_P(RecordedSession, RecordingHoldsEveryCallInOrder) {
    const SessionCase& row = GetParam();
    const json seen = recorded(row.prepare, row.session);
    ASSERT_TRUE(seen.is_array()) << seen;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), row.functions.size() + 1);
    EXPECT_EQ(lines[0]["recording"], "idr210 SDK session");
    std::vector<std::string> functions;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        functions.push_back(lines[i]["function"]);
        EXPECT_EQ(lines[i]["call"], i);
        EXPECT_TRUE(lines[i]["duration_us"].is_number_integer()) << lines[i];
    }
    EXPECT_EQ(functions, row.functions);
    // Every answer the caller saw is the one recorded; the session's first entry is the first
    // call's answer.
    EXPECT_EQ(lines[1]["result"], seen[0]);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordedSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingLibrary, RecordsOnlyTheBytesTheSdkChanged) {
    ASSERT_TRUE(recorded(kSessions[3].prepare, kSessions[3].session).is_array());
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["buffers"], json::parse(R"({"text": {"offset": 0, "hex": "010203"}})"));
}

TEST_F(RecordingLibrary, RecordsTheArgumentsAndTheAnswers) {
    ASSERT_TRUE(recorded(kSessions[2].prepare, kSessions[2].session).is_array());
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["arguments"], json::parse(R"({"port": 3})"));
    EXPECT_EQ(lines[1]["result"], 0);
    EXPECT_EQ(lines[2]["arguments"], json::parse(R"({"port": 3, "openInIf": 1})"));
    EXPECT_EQ(lines[2]["result"], sdt::kResultNoReader);
    EXPECT_FALSE(lines[2].contains("buffers"));
}

struct NullArgumentCase {
    const char* name;
    // One call after InitComm(1001), its out-arguments null.
    std::function<int(const SdkFunctions& sdk)> call;
    json arguments;
};

void PrintTo(const NullArgumentCase& row, std::ostream* out) {
    *out << row.name;
}

class NullOutArgument : public RecordingLibrary,
                        public ::testing::WithParamInterface<NullArgumentCase> {};

// A caller that hands over no variable or buffer: the line names it null, with no output.
TEST_P(NullOutArgument, IsRecordedAsNull) {
    const NullArgumentCase& row = GetParam();
    const json seen = recorded([] { sdtsim::reset(); },
                               [&row](const SdkFunctions& sdk, json& answers) {
                                   answers.push_back(sdk.initComm(1001));
                                   answers.push_back(row.call(sdk));
                               });
    ASSERT_TRUE(seen.is_array()) << seen;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["arguments"], row.arguments) << lines[2];
    EXPECT_EQ(lines[2]["result"], seen[1]);
    EXPECT_FALSE(lines[2].contains("outputs")) << lines[2];
    EXPECT_FALSE(lines[2].contains("buffers")) << lines[2];
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NullOutArgument,
    ::testing::Values(
        NullArgumentCase{"BaudVariable",
                         [](const SdkFunctions& sdk) { return sdk.getBaud(1001, nullptr); },
                         json::parse(R"({"port": 1001, "baud": null})")},
        NullArgumentCase{"SamIdBuffer",
                         [](const SdkFunctions& sdk) { return sdk.getSamId(1001, nullptr, 0); },
                         json::parse(R"({"port": 1001, "openInIf": 0, "samId": null})")},
        NullArgumentCase{
            "MessageAndLength",
            [](const SdkFunctions& sdk) { return sdk.readNewAppMsg(nullptr, nullptr); },
            json::parse(R"({"message": null, "length": null})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingLibrary, RecordsThePortraitFileAndTheOutputs) {
    const json seen = recorded(kSessions[0].prepare, kSessions[0].session);
    ASSERT_TRUE(seen.is_array()) << seen;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 10u);
    const json& photo = lines[5];
    ASSERT_EQ(photo["files"].size(), 1u) << photo;
    EXPECT_EQ(photo["files"][0]["place"], "current");
    EXPECT_EQ(photo["files"][0]["name"], "photo.bmp");
    EXPECT_EQ(photo["files"][0]["hex"], seen[8]);
    EXPECT_EQ(photo["files"][0]["size"], bytesOf(root_ / "recorded" / "photo.bmp").size());
    EXPECT_EQ(lines[3]["outputs"]["baud"], sdtsim::kBaudRate);
    EXPECT_EQ(lines[6]["outputs"]["length"], seen[10]);
}

// An earlier visitor's photo.bmp left in the folder: the read's own file is recorded all the same.
TEST_F(RecordingLibrary, RecordsThePortraitWrittenOverAnOlderOne) {
    std::ofstream(root_ / "recorded" / "photo.bmp", std::ios::binary) << "an older portrait";
    const json seen = recorded(kSessions[0].prepare, kSessions[0].session);
    ASSERT_TRUE(seen.is_array()) << seen;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 10u);
    ASSERT_TRUE(lines[5].contains("files")) << lines[5];
    ASSERT_EQ(lines[5]["files"].size(), 1u) << lines[5];
    EXPECT_EQ(lines[5]["files"][0]["hex"], seen[8]);
    EXPECT_FALSE(lines[4].contains("files")) << lines[4];
}

TEST_F(RecordingLibrary, TheFileIsTheOwnersOnly) {
    std::ofstream(recording()) << "";
    std::filesystem::permissions(recording(), std::filesystem::perms(0644));
    ASSERT_TRUE(recorded(kSessions[2].prepare, kSessions[2].session).is_array());
    struct stat status {};
    ASSERT_EQ(stat(recording().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

struct ForeignFileCase {
    const char* name;
    // Puts at `path` what another user left there; answers the file that must stay empty, or an
    // empty path when the test cannot make the case as this user.
    std::function<std::filesystem::path(const std::filesystem::path& path)> leave;
};

void PrintTo(const ForeignFileCase& row, std::ostream* out) {
    *out << row.name;
}

class ForeignRecordingFile : public RecordingLibrary,
                             public ::testing::WithParamInterface<ForeignFileCase> {};

// In a folder others may write to, a file that is not the user's own gets nothing of the session.
TEST_P(ForeignRecordingFile, GetsNothing) {
    const std::filesystem::path kept = GetParam().leave(recording());
    if (kept.empty()) {
        GTEST_SKIP() << "this user cannot give a file to another user";
    }
    // A session held up for ever by its recording ends its process instead of the run.
    const json seen = recorded(
        [] {
            alarm(20);
            kSessions[0].prepare();
        },
        kSessions[0].session);
    ASSERT_TRUE(seen.is_array()) << seen;
    EXPECT_EQ(seen[0], 1) << "the session goes on as without the recording";
    if (std::filesystem::is_regular_file(kept)) {
        EXPECT_EQ(std::filesystem::file_size(kept), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignRecordingFile,
    ::testing::Values(
        // Readable by everyone and owned by another user, who can widen its mode again.
        ForeignFileCase{"OwnedByAnotherUser",
                        [](const std::filesystem::path& path) {
                            std::ofstream(path) << "";
                            chmod(path.c_str(), 0666);
                            return chown(path.c_str(), 65534, 65534) == 0 ? path
                                                                          : std::filesystem::path();
                        }},
        // A link to a file elsewhere, which the recording would append to and narrow.
        ForeignFileCase{"ASymbolicLink",
                        [](const std::filesystem::path& path) {
                            const std::filesystem::path target = path.parent_path() / "other.txt";
                            std::ofstream(target) << "";
                            std::filesystem::create_symlink(target, path);
                            return target;
                        }},
        // A FIFO nobody reads, whose opening for writing would wait for a reader.
        ForeignFileCase{"AFifo",
                        [](const std::filesystem::path& path) {
                            mkfifo(path.c_str(), 0666);
                            return path;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingLibrary, HeaderNamesTheCommandAndTheRealLibrary) {
    ASSERT_TRUE(recorded(kSessions[2].prepare, kSessions[2].session).is_array());
    const json header = jsonLinesOf(recording()).at(0);
    ASSERT_TRUE(header["command"].is_array());
    EXPECT_THAT(header["command"][0].get<std::string>(), ::testing::EndsWith("/recording_tests"));
    EXPECT_EQ(header["real_sdk"], SDTAPI_LIBRARY_PATH);
    EXPECT_FALSE(header.contains("problem"));
}

// Without IDR210_REAL_SDK the real library is libsdtapi_real.so in the recording library's own
// folder, as the maker's library renamed beside it at a site.
TEST_F(RecordingLibrary, FindsTheRealLibraryBesideItself) {
    const std::filesystem::path desk = root_ / "desk";
    std::filesystem::create_directory(desk);
    std::filesystem::copy_file(RECORDING_SDK_PATH, desk / "libsdtapi.so");
    std::filesystem::copy_file(SDTAPI_LIBRARY_PATH, desk / "libsdtapi_real.so");
    const json seen = runSession(
        root_ / "recorded", (desk / "libsdtapi.so").string(),
        {"IDR210_RECORDING=" + recording().string()}, [] {}, fullRead);
    ASSERT_TRUE(seen.is_array()) << seen;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0]["real_sdk"], (desk / "libsdtapi_real.so").string());
    EXPECT_FALSE(lines[0].contains("problem")) << lines[0];
    EXPECT_FALSE(lines[1].contains("problem")) << lines[1];
}

struct ScenarioLoadCase {
    const char* name;
    // IDR210_RECORDING_DEVICE_DIR, a folder under the test's; none when null.
    const char* environmentDirectory;
    // The device directory the host hands the simulator's loading, a folder under the test's;
    // null when it hands none.
    const char* hostDirectory;
    // The scenario's own device_directory, a folder under the test's; none when null.
    const char* scenarioDirectory;
    // Where the simulator leaves photo.bmp, and so where the recording finds it: "current" (the
    // session's folder) or "device" (the folder `deviceFolder`).
    const char* place;
    const char* deviceFolder;
};

void PrintTo(const ScenarioLoadCase& row, std::ostream* out) {
    *out << row.name;
}

const ScenarioLoadCase kScenarioLoads[] = {
    {"NoDeviceDirectory", nullptr, nullptr, nullptr, "current", nullptr},
    {"TheHostsDeviceDirectory", nullptr, "host", nullptr, "device", "host"},
    // The folder the environment names stands, whatever the host hands the simulator: the
    // scenario's own device_directory has the simulator leave the portrait there.
    {"TheEnvironmentsOverTheHosts", "named", "host", "named", "device", "named"},
};

class ScenarioThroughRecording : public RecordingLibrary,
                                 public ::testing::WithParamInterface<ScenarioLoadCase> {};

// The simulator's scenario loading, passed on by the recording library, and the read after it:
// the recording holds the portrait the simulator left in the device directory it was told of.
TEST_P(ScenarioThroughRecording, RecordsThePortraitWhereTheSimulatorLeftIt) {
    const ScenarioLoadCase& row = GetParam();
    auto folder = [this](const char* name) {
        return name == nullptr ? std::string() : (root_ / name).string();
    };
    for (const char* name : {row.environmentDirectory, row.hostDirectory, row.scenarioDirectory}) {
        if (name != nullptr) {
            std::filesystem::create_directories(root_ / name);
        }
    }
    json scenario = json::parse(std::ifstream(SCENARIO_DIR "/sample.json"));
    scenario["card"]["portrait"] = row.place;
    if (row.scenarioDirectory != nullptr) {
        scenario["device_directory"] = folder(row.scenarioDirectory);
    }
    const std::string scenarioFile = (root_ / "scenario.json").string();
    std::ofstream(scenarioFile) << scenario.dump();
    std::vector<std::string> settings = environment(SDTAPI_LIBRARY_PATH);
    if (row.environmentDirectory != nullptr) {
        settings.push_back("IDR210_RECORDING_DEVICE_DIR=" + folder(row.environmentDirectory));
    }
    const std::string hostDirectory = folder(row.hostDirectory);
    const json seen = runSession(
        root_ / "recorded", RECORDING_SDK_PATH, settings, [] { sdtsim::reset(); },
        [&](const SdkFunctions& sdk, json& out) {
            void* self = dlopen(RECORDING_SDK_PATH, RTLD_NOW | RTLD_NOLOAD);
            auto load = reinterpret_cast<int (*)(const char*, const char*, char*, std::size_t)>(
                self == nullptr ? nullptr : dlsym(self, "sdtsim_load_scenario_file"));
            if (load == nullptr) {
                out.push_back("no sdtsim_load_scenario_file");
                return;
            }
            char error[256] = {};
            out.push_back(load(scenarioFile.c_str(),
                               row.hostDirectory == nullptr ? nullptr : hostDirectory.c_str(),
                               error, sizeof error));
            out.push_back(error);
            fullRead(sdk, out);
        });
    ASSERT_TRUE(seen.is_array()) << seen;
    EXPECT_EQ(seen[0], 0) << seen[1];
    const std::filesystem::path portrait = row.deviceFolder == nullptr
                                               ? root_ / "recorded" / "photo.bmp"
                                               : root_ / row.deviceFolder / "photo.bmp";
    ASSERT_TRUE(std::filesystem::is_regular_file(portrait)) << portrait;
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 10u);
    const json& photo = lines[5];
    EXPECT_EQ(photo["function"], "ReadBaseMsgPhoto");
    ASSERT_TRUE(photo.contains("files")) << photo;
    ASSERT_EQ(photo["files"].size(), 1u) << photo;
    EXPECT_EQ(photo["files"][0]["place"], row.place);
    EXPECT_EQ(photo["files"][0]["hex"], hexOf(bytesOf(portrait)));
}

INSTANTIATE_TEST_SUITE_P(Loads, ScenarioThroughRecording, ::testing::ValuesIn(kScenarioLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// A recording file that gets descriptor 0, as one does in a program started with standard input
// closed, is written as any other.
TEST_F(RecordingLibrary, RecordsOnDescriptorZero) {
    const json seen = recorded(
        [] {
            sdtsim::reset();
            close(0);
        },
        [](const SdkFunctions& sdk, json& out) {
            fullRead(sdk, out);
            out.push_back(std::filesystem::read_symlink("/proc/self/fd/0").string());
        });
    ASSERT_TRUE(seen.is_array()) << seen;
    EXPECT_EQ(seen.back(), std::filesystem::canonical(recording()).string())
        << "the recording file is not on descriptor 0, which the test is about";
    EXPECT_EQ(jsonLinesOf(recording()).size(), 10u);
}

struct RealSdkTextCase {
    const char* name;
    std::size_t size;
    // The text in the buffer of 4095 bytes 'x' and a zero after the call; null: untouched.
    const char* text;
};

void PrintTo(const RealSdkTextCase& row, std::ostream* out) {
    *out << row.name;
}

const RealSdkTextCase kRealSdkTexts[] = {
    {"NoRoom", 0, nullptr},
    // One byte holds the empty text alone, whatever it held before.
    {"OneByte", 1, ""},
    {"Whole", 4096, SDTAPI_LIBRARY_PATH},
};

class RealSdkText : public RecordingLibrary,
                    public ::testing::WithParamInterface<RealSdkTextCase> {};

// The account of the real library behind the recording library: 2 for the simulator, its path
// written within the caller's size.
TEST_P(RealSdkText, IsWrittenWithinTheBuffer) {
    const std::size_t size = GetParam().size;
    const json seen = recorded([] { sdtsim::reset(); },
                               [size](const SdkFunctions&, json& out) {
                                   void* self = dlopen(RECORDING_SDK_PATH, RTLD_NOW | RTLD_NOLOAD);
                                   auto realSdk = reinterpret_cast<int (*)(char*, std::size_t)>(
                                       self == nullptr ? nullptr : dlsym(self, "sdtrec_real_sdk"));
                                   if (realSdk == nullptr) {
                                       out.push_back("no sdtrec_real_sdk");
                                       return;
                                   }
                                   std::vector<char> text(4096, 'x');
                                   text.back() = '\0';
                                   out.push_back(realSdk(text.data(), size));
                                   out.push_back(std::string(text.data()));
                               });
    ASSERT_TRUE(seen.is_array()) << seen;
    ASSERT_EQ(seen.size(), 2u) << seen;
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], GetParam().text == nullptr ? std::string(4095, 'x') : GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealSdkText, ::testing::ValuesIn(kRealSdkTexts),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnusableCase {
    const char* name;
    std::string realSdk;
    std::string problem;
};

// What the dynamic loader says when it cannot load the library at `path`.
std::string whyNotLoaded(const char* path) {
    return dlopen(path, RTLD_NOW) == nullptr ? dlerror() : "it loads";
}

void PrintTo(const UnusableCase& row, std::ostream* out) {
    *out << row.name;
}

class UnusableRealSdk : public RecordingLibrary,
                        public ::testing::WithParamInterface<UnusableCase> {};

// Every call fails as with no reader attached; the recording says why.
TEST_P(UnusableRealSdk, EveryCallFailsAsWithoutReader) {
    // A library that waits for itself ends its session's process instead of holding up the run.
    const json seen = recorded(
        [] {
            alarm(20);
            sdtsim::reset();
        },
        fullRead, GetParam().realSdk);
    ASSERT_TRUE(seen.is_array()) << seen;
    // Every buffer and output as the caller had it, and no portrait file.
    const json expected = {0,
                           sdt::kResultNoReader,
                           std::string(2 * sdt::kSamIdBufferSize, '1'),
                           sdt::kResultNoReader,
                           7,
                           0,
                           0,
                           hexOf(filled(sdt::kTextBufferSize, 0x5a)),
                           "",
                           0,
                           -1,
                           hexOf(filled(sdt::kTextBufferSize, 0)),
                           sdt::kResultNoReader,
                           hexOf(filled(sdt::kManagementInfoSize, 0x33)),
                           0,
                           0};
    ASSERT_EQ(seen.size(), expected.size()) << seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(seen[i] == expected[i]) << "call result or buffer " << i << ": " << seen[i];
    }
    const std::vector<json> lines = jsonLinesOf(recording());
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_THAT(lines[0]["problem"].get<std::string>(), ::testing::HasSubstr(GetParam().problem));
    EXPECT_EQ(lines[1]["problem"], lines[0]["problem"]);
}

// The text-only read fails as well, its buffer as the caller had it.
TEST_P(UnusableRealSdk, ATextReadFailsAsWithoutReader) {
    const json seen = recorded(
        [] {
            alarm(20);
            sdtsim::reset();
        },
        rawBuffer, GetParam().realSdk);
    const json expected = {0, 0, hexOf(filled(sdt::kTextBufferSize, 0xee))};
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableRealSdk,
    ::testing::Values(UnusableCase{"Missing", "/nonexistent/libsdtapi_real.so",
                                   "cannot load the real SDK library "
                                   "/nonexistent/libsdtapi_real.so: " +
                                       whyNotLoaded("/nonexistent/libsdtapi_real.so")},
                      UnusableCase{"LackingFunctions", PARTIAL_SDK_PATH,
                                   "lacks CloseComm, SDT_GetSAMIDToStr"},
                      // The maker's library renamed twice at a site, the second time over it.
                      UnusableCase{"TheRecordingLibraryItself", RECORDING_SDK_PATH,
                                   "is the recording library itself"},
                      // A name the library search would look up could be anyone's library.
                      UnusableCase{"RelativePath", "libsdtapi.so",
                                   "IDR210_REAL_SDK must name the real SDK library by an absolute "
                                   "path, not libsdtapi.so"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
