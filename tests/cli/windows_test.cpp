// What only Windows does: the libraries the module gets and what is said when one is missing,
// names in any script at a Chinese desk's code page, and the stops that Ctrl-C and the session's
// end send while a replay or a watch runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

class WindowsTest : public CliTest {
public:
    // A desk folder under the test's root holding copies of the program and the module, and of
    // the simulated SDK library when `sdk` is given; answers the folder.
    fs::path desk(const std::string& name, const fs::path& sdk) const {
        const fs::path folder = root_ / fs::u8path(name);
        fs::create_directories(folder);
        fs::copy_file(fs::u8path(IDR210_PROGRAM), folder / "idr210.exe");
        fs::copy_file(fs::u8path(IDR210_MODULE_PATH), folder / "hardware_IDR210.dll");
        if (!sdk.empty()) {
            fs::copy_file(sdk, folder / "sdtapi.dll");
        }
        return folder;
    }

protected:
    ProgramResult runCopy(const fs::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {}) const {
        RunningProgram running(RunningProgram::Copy{program}, work_, arguments, environment);
        return running.wait();
    }
};

// The system's own text for `code` in UTF-8, up to its closing punctuation: at code page 936 a
// Chinese one, which the program's UTF-8 output must carry as it is.
std::string systemText(DWORD code) {
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, 512, nullptr);
    std::wstring wide(text);
    wide = wide.substr(0, wide.find_first_of(L".\r\n\x3002"));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// The bytes of the DLL at `path` with the machine of its header set to x64's.
void makeSixtyFourBit(const fs::path& path) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    char offset[4] = {};
    file.seekg(0x3C);
    file.read(offset, 4);
    const auto header = static_cast<std::streamoff>(static_cast<unsigned char>(offset[0]) |
                                                    (static_cast<unsigned char>(offset[1]) << 8));
    file.seekp(header + 4);
    file.write("\x64\x86", 2);
}

struct LoadCase {
    const char* name;
    // Prepares the desk folder (with the program, the module and the simulated SDK library) and
    // the work directory.
    std::function<void(const fs::path& desk, const fs::path& work)> prepare;
    // What follows "cannot load the module library <desk>\hardware_IDR210.dll: " up to the
    // system's error code ("(error 193)"), which Wine gives as 126 for a needed DLL of another
    // width; "<desk>" stands for the desk folder.
    std::string reason;
};

void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.name;
}

const LoadCase kLoads[] = {
    // The current directory is no place a library comes from, whoever may write there.
    {"SdkInTheCurrentDirectoryOnly",
     [](const fs::path& desk, const fs::path& work) {
         fs::rename(desk / "sdtapi.dll", work / "sdtapi.dll");
     },
     "the DLL sdtapi.dll it needs is missing: neither its folder, this program's nor the "
     "system's holds it (error 126"},
    {"SdkOfAnotherWidth",
     [](const fs::path& desk, const fs::path&) { makeSixtyFourBit(desk / "sdtapi.dll"); },
     "the DLL sdtapi.dll it needs is no 32-bit DLL: <desk>\\sdtapi.dll (error "},
    {"ModuleOfAnotherWidth",
     [](const fs::path& desk, const fs::path&) { makeSixtyFourBit(desk / "hardware_IDR210.dll"); },
     "it is no 32-bit DLL, which this 32-bit program needs (error 193"},
    // Any other reason is the system's own text, whole but for its full stop, with its number.
    {"ModuleIsAFolder",
     [](const fs::path& desk, const fs::path&) {
         fs::remove(desk / "hardware_IDR210.dll");
         fs::create_directory(desk / "hardware_IDR210.dll");
     },
     "<system 5> (error 5"},
    {"ModuleNoDll",
     [](const fs::path& desk, const fs::path&) {
         std::ofstream(desk / "hardware_IDR210.dll", std::ios::trunc) << "not a library\n";
     },
     "it is no Windows DLL (error 193"},
};

class LibraryLoad : public WindowsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LibraryLoad, NamesWhatIsMissingOrOfAnotherWidth) {
    const fs::path folder = desk("desk", SDTAPI_LIBRARY_PATH);
    GetParam().prepare(folder, work_);
    const ProgramResult result = runCopy(folder / "idr210.exe", {"info"});
    std::string reason = GetParam().reason;
    if (const std::size_t at = reason.find("<desk>"); at != std::string::npos) {
        reason.replace(at, 6, folder.u8string());
    }
    if (const std::size_t at = reason.find("<system 5>"); at != std::string::npos) {
        reason.replace(at, 10, systemText(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_THAT(result.err,
                ::testing::StartsWith("idr210: cannot load the module library " +
                                      (folder / "hardware_IDR210.dll").u8string() + ": " + reason));
    EXPECT_THAT(result.err, ::testing::EndsWith(")\n"));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Windows, LibraryLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    // Prepares the work directory; answers the program to run, empty for the built one.
    std::function<fs::path(const WindowsTest& test, const fs::path& root, const fs::path& work)>
        prepare;
    std::vector<std::string> arguments;
    int exitCode;
    // Part of the standard output, and of standard error.
    std::string out;
    std::string err;
    // A file the run makes in the work directory; none when empty.
    std::string made;
};

void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

// The committed recording of a full read, copied to `name` in `work`.
void copyRecording(const fs::path& work, const std::string& name) {
    fs::copy_file(fs::u8path(REPLAY_SESSION_DIR) / "sample_full_read.jsonl",
                  work / fs::u8path(name));
}

const std::string kAnonymousId = "110101197103077924";

const NameCase kNames[] = {
    {"ProgramInAChineseFolder",  // 前台
     [](const WindowsTest& test, const fs::path&, const fs::path&) {
         return test.desk("\xE5\x89\x8D\xE5\x8F\xB0", SDTAPI_LIBRARY_PATH) / "idr210.exe";
     },
     {"read"},
     0,
     kSampleFields,
     "",
     ""},
    {"ProgramInAFrenchFolder",  // Café
     [](const WindowsTest& test, const fs::path&, const fs::path&) {
         return test.desk("Caf\xC3\xA9", SDTAPI_LIBRARY_PATH) / "idr210.exe";
     },
     {"read"},
     0,
     kSampleFields,
     "",
     ""},
    {"ModuleInAUserFolder",  // 张伟
     [](const WindowsTest& test, const fs::path&, const fs::path&) {
         test.desk("\xE5\xBC\xA0\xE4\xBC\x9F", SDTAPI_LIBRARY_PATH);
         return fs::path();
     },
     {"--module", "<root>/\xE5\xBC\xA0\xE4\xBC\x9F/hardware_IDR210.dll", "read"},
     0,
     kSampleFields,
     "",
     ""},
    // A value without a number names the device's configuration file, found and named again.
    {"DeviceDirectory",  // 设备
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::create_directory(work / fs::u8path("\xE8\xAE\xBE\xE5\xA4\x87"));
         std::ofstream(work / fs::u8path("\xE8\xAE\xBE\xE5\xA4\x87") / "device.ini")
             << "[port]\ncombaud=fast\n";
         return fs::path();
     },
     {"--device-dir", "\xE8\xAE\xBE\xE5\xA4\x87", "info"},
     0,
     "hardware name:",
     "\xE8\xAE\xBE\xE5\xA4\x87/device.ini: [port] combaud = fast holds no number",
     ""},
    // A name of one byte in the code page is a name like any other.
    {"DeviceDirectoryOfOneLetter",
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::create_directory(work / "d");
         std::ofstream(work / "d" / "device.ini") << "[port]\ncombaud=fast\n";
         return fs::path();
     },
     {"--device-dir", "d", "info"},
     0,
     "hardware name:",
     "d/device.ini: [port] combaud = fast holds no number",
     ""},
    // A folder whose name the code page lacks cannot be handed to the module in it.
    {"DeviceDirectoryOutsideTheCodePage",  // 😀
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::create_directory(work / fs::u8path("\xF0\x9F\x98\x80"));
         return fs::path();
     },
     {"--device-dir", "\xF0\x9F\x98\x80", "info"},
     2,
     "",
     "idr210: --device-dir \xF0\x9F\x98\x80 holds characters that the system's code page lacks",
     ""},
    // A folder under the module's name, which the system refuses to load in its own words.
    {"SystemMessage",  // 模块.dll
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::create_directory(work / fs::u8path("\xE6\xA8\xA1\xE5\x9D\x97.dll"));
         return fs::path();
     },
     {"--module", "\xE6\xA8\xA1\xE5\x9D\x97.dll", "info"},
     3,
     "",
     "idr210: cannot load the module library \xE6\xA8\xA1\xE5\x9D\x97.dll: " +
         systemText(ERROR_ACCESS_DENIED),
     ""},
    {"Scenario",  // 场景.json
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::copy_file(fs::u8path(SCENARIO_DIR) / "sample.json",
                       work / fs::u8path("\xE5\x9C\xBA\xE6\x99\xAF.json"));
         return fs::path();
     },
     {"--scenario", "\xE5\x9C\xBA\xE6\x99\xAF.json", "read"},
     0,
     kSampleFields,
     "",
     ""},
    {"NewToken",  // 令牌.txt
     [](const WindowsTest&, const fs::path&, const fs::path&) { return fs::path(); },
     {"serve", "--new-token", "\xE4\xBB\xA4\xE7\x89\x8C.txt"},
     0,
     "\xE4\xBB\xA4\xE7\x89\x8C.txt, for its owner alone",
     "",
     "\xE4\xBB\xA4\xE7\x89\x8C.txt"},
    {"Recording",  // 会话.jsonl
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         copyRecording(work, "\xE4\xBC\x9A\xE8\xAF\x9D.jsonl");
         return fs::path();
     },
     {"replay", "\xE4\xBC\x9A\xE8\xAF\x9D.jsonl"},
     0,
     kAnonymousId,
     "",
     ""},
    // The replay runs the program again with the recording's path, quoted for its space and
    // with its backslash kept.
    {"RecordingInAFolderWithASpace",  // desk sessions\会话.jsonl
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         fs::create_directory(work / "desk sessions");
         copyRecording(work, "desk sessions\\\xE4\xBC\x9A\xE8\xAF\x9D.jsonl");
         return fs::path();
     },
     {"replay", "desk sessions\\\xE4\xBC\x9A\xE8\xAF\x9D.jsonl"},
     0,
     kAnonymousId,
     "",
     ""},
    {"AnonymisedCopy",  // 会话.jsonl to 匿名.jsonl
     [](const WindowsTest&, const fs::path&, const fs::path& work) {
         copyRecording(work, "\xE4\xBC\x9A\xE8\xAF\x9D.jsonl");
         return fs::path();
     },
     {"anonymise", "\xE4\xBC\x9A\xE8\xAF\x9D.jsonl", "\xE5\x8C\xBF\xE5\x90\x8D.jsonl"},
     0,
     "",
     "",
     "\xE5\x8C\xBF\xE5\x90\x8D.jsonl"},
};

class ChineseDesk : public WindowsTest, public ::testing::WithParamInterface<NameCase> {};

// At code page 936 every name reaches the system as written, whatever script it is in.
TEST_P(ChineseDesk, TakesNamesInAnyScript) {
    const NameCase& row = GetParam();
    const fs::path program = row.prepare(*this, root_, work_);
    std::vector<std::string> arguments;
    for (std::string argument : row.arguments) {
        if (const std::size_t at = argument.find("<root>"); at != std::string::npos) {
            argument.replace(at, 6, root_.u8string());
        }
        arguments.push_back(argument);
    }
    ASSERT_EQ(GetACP(), 936u) << "the suite runs this table with LANG=zh_CN.UTF-8";
    const bool namesModule = arguments.front() == "--module";
    const ProgramResult result =
        !program.empty() ? runCopy(program, arguments)
                         : runProgram(work_, namesModule ? arguments : withModule(arguments));
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr(row.out));
    EXPECT_THAT(result.err, ::testing::HasSubstr(row.err));
    if (!row.made.empty()) {
        EXPECT_TRUE(fs::is_regular_file(work_ / fs::u8path(row.made)));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ChineseDesk, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample card's portrait held open by another program without letting it be replaced, as a
// virus scanner holds a new file for a moment, while `read` moves the reader's photo.bmp onto it.
class HeldPortrait : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        writeFile("img/" + kSamplePortrait, "an earlier portrait");
        held_ =
            CreateFileW((work_ / "img" / kSamplePortrait).c_str(), GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        release();
        WindowsTest::TearDown();
    }
    void release() {
        if (held_ != INVALID_HANDLE_VALUE) {
            CloseHandle(held_);
            held_ = INVALID_HANDLE_VALUE;
        }
    }

    HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_F(HeldPortrait, ForAMomentIsWaitedFor) {
    RunningProgram program(work_, withModule({"read"}));
    // The reader's file is there once the read has begun to move it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(work_ / "photo.bmp") && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release();
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(shown(result.out), kSampleCard);
    EXPECT_EQ(portraits(), std::vector<std::string>{kSamplePortrait});
}

TEST_F(HeldPortrait, ThroughoutIsNamedAsTheCause) {
    const ProgramResult result = run({"read"});
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_THAT(result.err,
                ::testing::EndsWith("was not saved: the reader's photo.bmp could not be moved "
                                    "there: " +
                                    pathOf("img/" + kSamplePortrait) +
                                    " is held open by another program, a virus scanner perhaps\n"));
}

// A replay runs the recorded command as another program on the same console: a Ctrl-C reaches
// both, and the replaying one waits for the other's verdict, here that the watch, stopped in the
// recording's second call (slow, as the replay keeps the recorded times), went past the recording.
TEST_F(WindowsTest, CtrlCDuringAReplayKeepsItsVerdict) {
    std::ifstream committed(fs::u8path(REPLAY_SESSION_DIR) / "sample_full_read.jsonl");
    std::string line;
    std::getline(committed, line);
    nlohmann::json header = nlohmann::json::parse(line);
    header["command"] = {"idr210", "watch", "--interval", "20"};
    std::ofstream recording(work_ / "watch.jsonl", std::ios::binary);
    recording << header.dump() << "\n";
    while (std::getline(committed, line)) {
        nlohmann::json entry = nlohmann::json::parse(line);
        if (entry.value("call", 0) == 2) {
            entry["duration_us"] = 5000000;
        }
        recording << entry.dump() << "\n";
    }
    recording.close();
    RunningProgram program(work_, withModule({"--replay-timing", "replay", "watch.jsonl"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(program.running()) << program.errorsSoFar();
    program.sendSignal(SIGINT);
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_THAT(result.err, ::testing::HasSubstr("idr210: the session differs from the recording: "
                                                 "call 3: recorded Authenticate{}, came "))
        << result.err;
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchSessionWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->processId && std::wstring(name) == L"idr210-session-end") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The window of `processId` that hears of the session's end; null when it has none.
HWND sessionWindow(unsigned long processId) {
    WindowSearch search{processId, nullptr};
    EnumWindows(matchSessionWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Logging off, as the system tells a program that loads USER32: the end-of-session messages to
// its top-level windows. The watch stops the device and ends with exit code 0 before the system
// would end it.
TEST_F(WindowsTest, LoggingOffStopsTheWatch) {
    RunningProgram program(work_, withModule({"watch", "--interval", "20"}), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    HWND window = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((window = sessionWindow(program.processId())) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(window, nullptr) << "the watch has no window that hears of the session's end";
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                  5000, &answer),
              0);
    EXPECT_EQ(answer, TRUE);
    const auto sent = std::chrono::steady_clock::now();
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
    const ProgramResult result = program.wait(std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(journal(), ::testing::Contains(::testing::HasSubstr("CloseComm")));
}

}  // namespace
