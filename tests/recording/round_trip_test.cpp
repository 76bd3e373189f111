// A session of the command-line host recorded over the recording SDK library in front of the
// simulator, then replayed by the simulator alone: the module makes the same calls and produces
// the same records, portraits, UIDs, events, output and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/recording/replay_fixture.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "recording/owner_only_windows.h"
#endif

namespace {

const SessionRow kRows[] = {
    {"FullRead", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0},
    {"FullReadAsJson", "{" + kUsbReader + kSampleCard + "}", "", {"--json", "read"}, 0},
    {"SimpleRead",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nsimple-read-enabled=1\n",
     {"read"},
     0},
    {"SerialNumberAdded",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nread-2nd-id-with-2nd=1\n",
     {"--json", "read"},
     0},
    {"IcRead",
     "{" + kUsbReader + R"("card": {"type": "ic", "serial": "1A2B3C4D"}})",
     "",
     {"read", "--type", "ic"},
     0},
    {"UidOfIdentityCardFromIcSource", "{" + kUsbReader + kSampleCard + "}", "", {"uid"}, 0},
    {"UidFromIdentityCardNumber",
     "{" + kUsbReader + kSampleCard + "}",
     "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n",
     {"uid"},
     0},
    {"UidFromIcCard",
     "{" + kUsbReader + R"("card": {"type": "ic", "serial": "1A2B3C4D"}})",
     "[common]\nuid-read-2nd-ic=0\nuid-read-2nd=0\n",
     {"uid"},
     0},
    {"UidWithoutCard", "{" + kUsbReader + R"("card": null})", "", {"uid"}, 6},
    {"PortSearchWithFailingPorts",
     R"({"reader_ports": [3], "sam_id": "05.01-20150101-0012345678",)" + kSampleCard + "}",
     "",
     {"info"},
     0},
    {"ComBaudQueried", "{" + kUsbReader + kSampleCard + "}", "[port]\ncombaud=1\n", {"info"}, 0},
    {"CardTakenOffDuringRead",
     "{" + kUsbReader + kSampleCard + R"(, "answers": {"ReadBaseMsgPhoto": 0}})",
     "",
     {"read"},
     7},
    {"FailingBeep",
     "{" + kUsbReader + kSampleCard + R"(, "answers": {"Routon_BeepLED": 0}})",
     "",
     {"beep"},
     0},
    {"NoReader", R"({"reader_ports": []})", "", {"--no", "read"}, 5},
};

class RoundTrip : public Replaying, public ::testing::WithParamInterface<SessionRow> {};

TEST_P(RoundTrip, ReplayGivesTheSameSession) {
    const Outcome original = recorded(GetParam());
    ASSERT_FALSE(original.journal.empty()) << original.result.err;
    ASSERT_TRUE(fs::exists(recording()));
    const Outcome replayed = run(GetParam(), recording().string(), {});
    EXPECT_EQ(original.result.exitCode, GetParam().exitCode) << original.result.err;
    EXPECT_EQ(replayed.result.exitCode, original.result.exitCode);
    EXPECT_EQ(replayed.result.out, original.result.out);
    EXPECT_EQ(replayed.result.err, original.result.err);
    EXPECT_EQ(replayed.journal, original.journal);
    EXPECT_EQ(replayed.portraits, original.portraits);
}

// `idr210 replay` runs the recorded command line on the recording.
TEST_P(RoundTrip, ReplayCommandGivesTheSameSession) {
    const Outcome original = recorded(GetParam());
    ASSERT_EQ(original.result.exitCode, GetParam().exitCode) << original.result.err;
    const Outcome replayed = execute(GetParam().deviceIni, {"replay", recording().string()}, {});
    EXPECT_EQ(replayed.result.exitCode, original.result.exitCode);
    EXPECT_EQ(replayed.result.out, original.result.out);
    EXPECT_EQ(replayed.result.err, original.result.err);
    EXPECT_EQ(replayed.journal, original.journal);
    EXPECT_EQ(replayed.portraits, original.portraits);
}

// A recording with what differs between runs and systems taken out: the header's program,
// module and scenario paths and folders, each call's duration, and a portrait's bytes, which the
// round trip compares in full, reduced to their FNV-1a hash.
std::string normalised(const fs::path& recording) {
    std::string text;
    std::ifstream lines(recording);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line);
        if (entry.contains("recording")) {
            nlohmann::ordered_json& command = entry["command"];
            command[0] = "idr210";
            for (std::size_t i = 1; i + 1 < command.size(); ++i) {
                if (command[i] == "--module" || command[i] == "--scenario") {
                    command[i + 1] = "<" + command[i].get<std::string>().substr(2) + ">";
                }
            }
            entry["directory"] = "<work>";
            entry["real_sdk"] = "<real SDK>";
        } else {
            entry["duration_us"] = 0;
            if (entry.contains("files")) {
                for (nlohmann::ordered_json& file : entry["files"]) {
                    std::uint64_t hash = 14695981039346656037ull;
                    for (const char digit : file["hex"].get<std::string>()) {
                        hash = (hash ^ static_cast<unsigned char>(digit)) * 1099511628211ull;
                    }
                    file["hex"] = "fnv1a64:" + std::to_string(hash);
                }
            }
        }
        text += entry.dump() + "\n";
    }
    return text;
}

// The recording of each row, normalised, is the one committed in tests/recording/golden/: the
// same file on Linux and under Wine, so both systems' recording libraries record alike.
// IDR210_UPDATE_RECORDINGS=1 writes the files anew instead (docs/testing.md).
TEST_P(RoundTrip, RecordingIsTheCommittedOne) {
    ASSERT_EQ(recorded(GetParam()).result.exitCode, GetParam().exitCode);
    const fs::path golden =
        fs::path(RECORDING_GOLDEN_DIR) / (GetParam().name + std::string(".jsonl"));
    const char* update = std::getenv("IDR210_UPDATE_RECORDINGS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << normalised(recording());
        GTEST_SKIP() << "written " << golden;
    }
    EXPECT_EQ(normalised(recording()), readFile(golden)) << golden;
}

INSTANTIATE_TEST_SUITE_P(Sessions, RoundTrip, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Recorded in simple mode, replayed in full mode: the module's fourth call reads the portrait too.
TEST_F(Replaying, ADifferentCallStopsTheReplayAtItsPosition) {
    SessionRow row{"Simple",
                   "{" + kUsbReader + kSampleCard + "}",
                   "[common]\nsimple-read-enabled=1\n",
                   {"read"},
                   0};
    ASSERT_EQ(recorded(row).result.exitCode, 0);
    row.deviceIni = "[common]\nsimple-read-enabled=0\n";
    const Outcome replayed = run(row, recording().string(), {});
    EXPECT_THAT(replayed.result.err,
                ::testing::HasSubstr("sdtsim: the replay of " + recording().string() +
                                     " stopped at call 4: recorded ReadBaseMsg{\"index\":0}, came "
                                     "ReadBaseMsgPhoto{\"index\":0,\"photoPath\":0}\n"));
    EXPECT_THAT(replayed.result.err,
                ::testing::EndsWith("idr210: the session differs from the recording: call 4: "
                                    "recorded ReadBaseMsg{\"index\":0}, came "
                                    "ReadBaseMsgPhoto{\"index\":0,\"photoPath\":0}\n"));
    EXPECT_EQ(replayed.result.exitCode, 8);
}

struct ReplayOptionCase {
    const char* name;
    // device.ini of the recorded run's device directory "dev", none when empty.
    std::string deviceIni;
    // Given to `idr210 replay`; "<root>" stands for the test's folder.
    std::vector<std::string> options;
    int exitCode;
    // The end of standard error, "<root>" for the test's folder.
    std::string errEnd;
};

void PrintTo(const ReplayOptionCase& row, std::ostream* out) {
    *out << row.name;
}

const ReplayOptionCase kReplayOptions[] = {
    // The recorded "dev" is not there: the given folder, with the same configuration, is taken.
    {"DeviceDirectory",
     "[common]\nsimple-read-enabled=1\n",
     {"--device-dir", "<root>/elsewhere"},
     0,
     ""},
    {"Module",
     "",
     {"--module", "<root>/none/module"},
     3,
     "idr210: module library not found: <root>/none/module (--module PATH names another)\n"},
};

class ReplayOption : public Replaying, public ::testing::WithParamInterface<ReplayOptionCase> {};

// `idr210 replay` takes the program's --device-dir and --module in place of the recorded ones.
TEST_P(ReplayOption, TakesThePlaceOfTheRecordedOne) {
    const SessionRow row{
        "Read", "{" + kUsbReader + kSampleCard + "}", GetParam().deviceIni, {"read"}, 0};
    const Outcome original = recorded(row);
    ASSERT_EQ(original.result.exitCode, 0) << original.result.err;
    fs::create_directory(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere" / "device.ini") << row.deviceIni;
    auto placed = [&](std::string text) {
        for (std::size_t at; (at = text.find("<root>")) != std::string::npos;) {
            text.replace(at, 6, root_.string());
        }
        return text;
    };
    std::vector<std::string> arguments{"replay", recording().string()};
    for (const std::string& option : GetParam().options) {
        arguments.push_back(placed(option));
    }
    const Outcome replayed = execute("", arguments, {});
    EXPECT_EQ(replayed.result.exitCode, GetParam().exitCode) << replayed.result.err;
    EXPECT_THAT(replayed.result.err, ::testing::EndsWith(placed(GetParam().errEnd)));
    if (GetParam().exitCode == 0) {
        EXPECT_EQ(replayed.result.out, original.result.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ReplayOption, ::testing::ValuesIn(kReplayOptions),
                         [](const auto& info) { return std::string(info.param.name); });

// A file holding a second session after the first: `idr210 replay` runs the first one's command,
// which makes the first session's calls alone. The left-over calls fail the replay with one line
// after the command's own output, which stays.
TEST_F(Replaying, CallsLeftOverEndTheReplayWithTheirCountAndTheFirst) {
    const SessionRow read{"Read", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0};
    const Outcome original = recorded(read);
    ASSERT_EQ(original.result.exitCode, 0) << original.result.err;
    std::size_t firstSession = 0;
    {
        std::ifstream lines(recording());
        for (std::string line; std::getline(lines, line);) {
            ++firstSession;
        }
    }
    const SessionRow beep{"Beep", read.scenario, "", {"beep"}, 0};
    ASSERT_EQ(recorded(beep).result.exitCode, 0);
    const Outcome replayed = execute("", {"replay", recording().string()}, {});
    EXPECT_EQ(replayed.result.exitCode, 8);
    EXPECT_EQ(replayed.result.out, original.result.out);
    // The beep's session: InitComm, SDT_GetSAMIDToStr, Routon_BeepLED, CloseComm after the
    // first session's calls, one line fewer than that session's lines with its header.
    EXPECT_THAT(replayed.result.err,
                ::testing::EndsWith("idr210: the session made fewer calls than the recording: 4 "
                                    "recorded calls were not made, the first call " +
                                    std::to_string(firstSession) + ": InitComm{\"port\":1001}\n"));
}

std::vector<nlohmann::json> linesOf(const fs::path& recording) {
    std::vector<nlohmann::json> lines;
    std::ifstream file(recording);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// With no real SDK library where the recording library looks, the program fails as on a
// simulator without a reader, and every line of the recording says why.
TEST_F(Replaying, WithoutTheRealLibraryEveryCallFailsAsWithoutReader) {
    const SessionRow row{"Missing", "", "", {"--no", "read"}, 5};
    const auto [missing, path] = recordedOver(row.arguments, "");
    std::ofstream(root_ / "none.json") << R"({"reader_ports": []})";
    const Outcome noReader = run(row, (root_ / "none.json").string(), {});
    EXPECT_EQ(missing.result.exitCode, noReader.result.exitCode);
    EXPECT_EQ(noReader.result.exitCode, row.exitCode);
    EXPECT_EQ(missing.result.out, noReader.result.out);
    EXPECT_EQ(missing.result.err, noReader.result.err);
    const std::vector<nlohmann::json> lines = linesOf(recording());
    ASSERT_GE(lines.size(), 2u);
    const std::string problem = lines[0].value("problem", "");
    EXPECT_THAT(problem, ::testing::StartsWith("cannot load the real SDK library " + path + ": "));
    EXPECT_EQ(lines[0]["real_sdk"], path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["problem"], problem) << lines[i];
        EXPECT_FALSE(lines[i].contains("duration_us")) << lines[i];
        if (lines[i]["function"] == "InitComm") {
            EXPECT_EQ(lines[i]["result"], 0) << lines[i];
        }
    }
}

#if defined(_WIN32)
// A desk folder whose path is longer than MAX_PATH, removed through the system's calls with the
// "\\?\" prefix: under Wine std::filesystem fails or hangs removing it.
class LongDesk : public Replaying {
protected:
    void SetUp() override {
        Replaying::SetUp();
        desk_ = root_ / std::string(120, 'd') / std::string(120, 'e');
    }
    void TearDown() override {
        const std::wstring prefix = L"\\\\?\\";
        for (const fs::path& name : {fs::path(IDR210_MODULE_PATH).filename(),
                                     fs::path("sdtapi.dll"), fs::path("sdtapi_real.dll")}) {
            DeleteFileW((prefix + (desk_ / name).native()).c_str());
        }
        RemoveDirectoryW((prefix + desk_.native()).c_str());
        RemoveDirectoryW((prefix + desk_.parent_path().native()).c_str());
        Replaying::TearDown();
    }
};

// There the recording library still tells its own folder, and takes the real SDK library from it.
TEST_F(LongDesk, RecordingLibraryFindsTheRealOneBesideIt) {
    ASSERT_GT((desk_ / "sdtapi.dll").native().size(), std::size_t{MAX_PATH});
    const SessionRow row{"PastMaxPath", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0};
    const Outcome outcome = recorded(row);
    EXPECT_EQ(outcome.result.exitCode, row.exitCode) << outcome.result.err;
    const std::vector<nlohmann::json> lines = linesOf(recording());
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(lines[0].contains("problem")) << lines[0];
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(fs::u8path(lines[0].value("real_sdk", "")),
                               desk_ / "sdtapi_real.dll", error))
        << lines[0] << " " << error.message();
}
#endif

// Under AddressSanitizer, whose handler reports a crash and lets the program set its own only when
// asked: asks it, for the programs a test starts, which inherit the setting.
void letTheProgramsHandleCrashes() {
#if defined(__SANITIZE_ADDRESS__)
    const std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (options + ":allow_user_segv_handler=1").c_str(), 1);
#endif
}

// A real SDK library that crashes in the module's first call: the program ends as it does on
// that library alone, and the recording's last line names the call and the crash. Replayed, the
// call stops the replay with what happened when it was recorded.
TEST_F(Replaying, ACrashOfTheRealLibraryGoesOnAndIsRecorded) {
    letTheProgramsHandleCrashes();
    const std::vector<std::string> arguments{"--no", "read"};
    const Outcome alone = runOver(arguments, CRASHING_SDK_PATH);
    const Outcome recorded = recordedOver(arguments, CRASHING_SDK_PATH).first;
#if defined(_WIN32)
    // An access violation, the exit code of a process it ended (scripts/windows/wine-run starts
    // no debugger for it).
    constexpr const char* kCrash = "exception 0xc0000005";
    EXPECT_EQ(static_cast<unsigned>(alone.result.exitCode), 0xc0000005u);
#elif defined(__SANITIZE_ADDRESS__)
    constexpr const char* kCrash = "SIGSEGV";
    EXPECT_THAT(alone.result.err, ::testing::HasSubstr("AddressSanitizer: SEGV"));
#else
    constexpr const char* kCrash = "SIGSEGV";
    EXPECT_EQ(alone.result.signal, SIGSEGV);
#endif
    EXPECT_EQ(recorded.result.out, alone.result.out);
    EXPECT_EQ(recorded.result.exitCode, alone.result.exitCode);
    EXPECT_EQ(recorded.result.signal, alone.result.signal);
    const std::vector<nlohmann::json> lines = linesOf(recording());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], nlohmann::json({{"call", 1},
                                        {"function", "InitComm"},
                                        {"arguments", {{"port", 1001}}},
                                        {"crash", kCrash}}));
    const Outcome replayed = execute("", {"--scenario", recording().string(), "--no", "read"}, {});
    EXPECT_EQ(replayed.result.exitCode, 8);
    EXPECT_THAT(replayed.result.err,
                ::testing::EndsWith("idr210: the session differs from the recording: call 1: "
                                    "InitComm{\"port\":1001} crashed the real SDK library when "
                                    "it was recorded (" +
                                    std::string(kCrash) + ")\n"));
}

#if !defined(_WIN32)
struct CrashSignal {
    int number;
    const char* name;
};

void PrintTo(const CrashSignal& row, std::ostream* out) {
    *out << row.name;
}

class CrashSignalSent : public Replaying, public ::testing::WithParamInterface<CrashSignal> {};

// A real SDK library that sends itself a crash's signal (kill, as another process would): no
// instruction raises it again after the recording library's handler, which must hand it on, so that
// the program still ends by it; the recording names it.
TEST_P(CrashSignalSent, StillEndsTheProgramAndIsNamed) {
    letTheProgramsHandleCrashes();
    setenv("IDR210_CRASH_SIGNAL", std::to_string(GetParam().number).c_str(), 1);
    const std::vector<std::string> arguments{"--no", "read"};
    const Outcome alone = runOver(arguments, RAISING_SDK_PATH);
    const Outcome recorded = recordedOver(arguments, RAISING_SDK_PATH).first;
    unsetenv("IDR210_CRASH_SIGNAL");
    EXPECT_NE(alone.result.exitCode, 0);
    EXPECT_EQ(recorded.result.exitCode, alone.result.exitCode) << recorded.result.err;
    EXPECT_EQ(recorded.result.signal, alone.result.signal);
    EXPECT_EQ(recorded.result.out, alone.result.out);
    const std::vector<nlohmann::json> lines = linesOf(recording());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].value("crash", ""), GetParam().name) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalSent,
                         ::testing::Values(CrashSignal{SIGSEGV, "SIGSEGV"},
                                           CrashSignal{SIGBUS, "SIGBUS"},
                                           CrashSignal{SIGILL, "SIGILL"},
                                           CrashSignal{SIGFPE, "SIGFPE"},
                                           CrashSignal{SIGABRT, "SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

#if defined(_WIN32)
// Whom a security descriptor's access list lets in: "protected" when it takes no entries from the
// folder, then each entry as "allow" or "deny", "user" for the process's own user or "other", and
// the rights.
std::string accessOf(PSECURITY_DESCRIPTOR descriptor) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::vector<unsigned char> user(256);
    DWORD size = 0;
    const bool known =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!known || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
        return "unreadable";
    }
    std::string access = (control & SE_DACL_PROTECTED) != 0 ? "protected" : "inheriting";
    if (!present || list == nullptr) {
        return access + ", no list: everyone";
    }
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(list, i, &entry);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        char rights[16];
        std::snprintf(rights, sizeof rights, "%#lx", allowed->Mask);
        access += std::string(", ") +
                  (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "deny ") +
                  (EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                            reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)
                       ? "user "
                       : "other ") +
                  rights;
    }
    return access;
}

std::string accessOf(const fs::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "unreadable";
    }
    const std::string access = accessOf(descriptor);
    LocalFree(descriptor);
    return access;
}

constexpr const char* kOwnerOnly = "protected, allow user 0x1f01ff";

// What the recording DLL gives the file it makes, and sets on one that was there.
TEST(RecordingFileSecurity, LetsInTheProcessUserAlone) {
    recording::OwnerOnlySecurity security;
    ASSERT_TRUE(security.valid());
    EXPECT_EQ(accessOf(security.descriptor()), kOwnerOnly);
}

// The access list a file made with the owner-only descriptor has, where the system keeps it. Wine
// keeps no access list of a file where it cannot store one beside it (it answers one made from
// the Unix mode): there the tests of files' lists show nothing, and are skipped.
std::string probedAccess(const fs::path& probe) {
    recording::OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    HANDLE file = CreateFileW(probe.wstring().c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "not made";
    }
    CloseHandle(file);
    return accessOf(probe);
}

// The recording and its anonymised copy: each lets in the process's user alone and takes nothing
// from its folder's list, also when the file was there before with the folder's.
TEST_F(Replaying, TheRecordingAndItsAnonymisedCopyLetInTheirOwnerAlone) {
    const std::string probe = probedAccess(root_ / "probe");
    if (probe != kOwnerOnly) {
        GTEST_SKIP() << "this system keeps no access list given to a file: " << probe;
    }
    std::ofstream(recording()) << "";
    ASSERT_NE(accessOf(recording()), kOwnerOnly);
    const SessionRow row{"Read", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0};
    ASSERT_EQ(recorded(row).result.exitCode, 0);
    EXPECT_EQ(accessOf(recording()), kOwnerOnly);

    const fs::path anonymous = root_ / "anonymous.jsonl";
    std::ofstream(anonymous) << "";
    ASSERT_NE(accessOf(anonymous), kOwnerOnly);
    const Outcome anonymised =
        execute("", {"anonymise", recording().string(), anonymous.string()}, {});
    ASSERT_EQ(anonymised.result.exitCode, 0) << anonymised.result.err;
    EXPECT_EQ(accessOf(anonymous), kOwnerOnly);
}

struct OtherFileCase {
    const char* name;
    // Makes `place` lead to `target`; false when this system cannot.
    bool (*make)(const fs::path& place, const fs::path& target);
};

void PrintTo(const OtherFileCase& row, std::ostream* out) {
    *out << row.name;
}

const OtherFileCase kOtherFiles[] = {
    {"HardLink",
     [](const fs::path& place, const fs::path& target) {
         return CreateHardLinkW(place.c_str(), target.c_str(), nullptr) != 0;
     }},
    {"SymbolicLink",
     [](const fs::path& place, const fs::path& target) {
         std::error_code error;
         fs::create_symlink(target, place, error);
         return !error && (GetFileAttributesW(place.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
     }},
};

class RecordingThroughALink : public Replaying,
                              public ::testing::WithParamInterface<OtherFileCase> {};

// A recording file that is another file's second name, or a link, gets nothing of the session,
// which goes on unrecorded: what it leads to may be read by someone else.
TEST_P(RecordingThroughALink, GetsNothing) {
    const fs::path target = root_ / "elsewhere.txt";
    std::ofstream(target, std::ios::binary) << "kept\n";
    if (!GetParam().make(recording(), target)) {
        GTEST_SKIP() << "this system makes no such link here (Wine shows a Unix symbolic link as "
                        "no reparse point)";
    }
    const SessionRow row{"Read", "{" + kUsbReader + kSampleCard + "}", "", {"read"}, 0};
    const Outcome session = recorded(row);
    EXPECT_EQ(session.result.exitCode, 0) << session.result.err;
    EXPECT_EQ(readFile(target), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Files, RecordingThroughALink, ::testing::ValuesIn(kOtherFiles),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Each call of the recorded session took 400 ms; the replay keeps that only when asked to. The
// replay without the durations is compared with the one that keeps them, not with the recorded
// sum alone, as the program's start (slow under Wine on a busy machine) is in both.
TEST_F(Replaying, ReplayTimingKeepsTheRecordedDurations) {
    const SessionRow row{
        "Slow", "{" + kUsbReader + kSampleCard + R"(, "delay_ms": 400})", "", {"info"}, 0};
    ASSERT_EQ(recorded(row).result.exitCode, 0);
    long long recordedUs = 0;
    std::ifstream lines(recording());
    for (std::string line; std::getline(lines, line);) {
        recordedUs += nlohmann::json::parse(line).value("duration_us", 0LL);
    }
    ASSERT_GE(recordedUs, 1200000);
    auto timed = [&](const std::vector<std::string>& options) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"replay", recording().string()});
        EXPECT_EQ(execute("", arguments, {}).result.exitCode, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    const long long keepingDurations = timed({"--replay-timing"});
    EXPECT_GE(keepingDurations, recordedUs);
    EXPECT_LT(timed({}), keepingDurations - recordedUs / 2);
}

}  // namespace
