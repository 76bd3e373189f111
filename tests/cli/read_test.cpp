// The command-line host's commands on scenario files: exact output, exit code, portrait files.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace {

struct CommandCase {
    const char* name;
    // A file of sdk/simulator/scenarios, given after the subcommand; null: the built-in reader.
    const char* scenario;
    // A JSON merge patch applied to that scenario first; null: none.
    const char* patch;
    // The device.ini of a device directory "dev" given with --device-dir; null: no device
    // directory.
    const char* deviceIni;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;
    std::vector<std::string> portraits;
};

void PrintTo(const CommandCase& row, std::ostream* out) {
    *out << row.name;
}

// What `info` prints for the device on this port with these functions and card types.
std::string deviceInfo(const std::string& port, const std::string& functions,
                       const std::string& cardTypes) {
    const std::string lines[] = {
        "hardware type:     4 (identity card reader)",
        "hardware name:     " + kHardwareName,
        "port:              " + port,
        "SAM identifier:    05.01-20150101-0012345678-1234567890",
        "functions:         " + functions,
        "card types:        " + cardTypes,
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

const CommandCase kCommandCases[] = {
    // The first command of the README: no set-up at all.
    {"BuiltInSampleCard",
     nullptr,
     nullptr,
     nullptr,
     {"read"},
     0,
     kSampleCard,
     "",
     {kSamplePortrait}},
    {"SampleScenarioFile",
     "sample.json",
     nullptr,
     nullptr,
     {"read"},
     0,
     kSampleCard,
     "",
     {kSamplePortrait}},
    // The configuration file steers the module: text fields only, no portrait.
    {"SimpleModeByDeviceIni",
     "sample.json",
     nullptr,
     "[common]\nsimple-read-enabled=1\n",
     {"read"},
     0,
     kSampleFields,
     "",
     {}},
    {"SerialNumberByDeviceIni",
     "sample.json",
     nullptr,
     "[common]\nread-2nd-id-with-2nd=1\n",
     {"read"},
     0,
     kSampleCard + "serial number:     0305419896\n",
     "",
     {kSamplePortrait}},
    // The reader leaves the portrait in the device directory, where the module looks second.
    {"PortraitFromDeviceDirectory",
     "sample.json",
     R"({"device_directory": "dev", "card": {"portrait": "device"}})",
     "",
     {"read"},
     0,
     kSampleCard,
     "",
     {kSamplePortrait}},
    // 张 (D5 C5), a byte that starts no GBK character, then A.
    {"InvalidGbkShownAsReplacement",
     "sample.json",
     R"({"card": {"name": {"hex": "D5C5FF41"}}})",
     nullptr,
     {"read"},
     0,
     "name:              \xE5\xBC\xA0\xEF\xBF\xBD"  // 张 U+FFFD
     "A\n" +
         kSampleCard.substr(kSampleCard.find("sex:")),
     "",
     {kSamplePortrait}},
    {"IcCard",
     "ic_card.json",
     nullptr,
     nullptr,
     {"read", "--type", "ic"},
     0,
     "card number:       1295788826\n",
     "",
     {}},
    // The card type is taken in any case.
    {"IcCardTypeInCapitals",
     "ic_card.json",
     nullptr,
     nullptr,
     {"read", "--type", "IC"},
     0,
     "card number:       1295788826\n",
     "",
     {}},
    {"NoCard",
     "no_card.json",
     nullptr,
     nullptr,
     {"read"},
     6,
     "",
     "idr210: " + kReadFailedNotice + "\nidr210: no card on the reader\n",
     {}},
    // The IC read shows no notice of its own.
    {"NoIcCard",
     "no_card.json",
     nullptr,
     nullptr,
     {"read", "--type", "ic"},
     6,
     "",
     "idr210: no card on the reader\n",
     {}},
    // The card gives its serial number but not its texts; the reader wrote its photo.bmp all the
    // same.
    {"ReadFailed",
     "sample.json",
     R"({"answers": {"ReadBaseMsgPhoto": 0}})",
     nullptr,
     {"read"},
     7,
     "",
     "idr210: " + kReadFailedNotice +
         "\nidr210: the card on the reader answers, but reading it failed; take it off and place "
         "it again\n",
     {}},
    // The identity card's read finds an IC card, which its own type reads.
    {"IcCardReadAsIdentityCard",
     "ic_card.json",
     nullptr,
     nullptr,
     {"read"},
     7,
     "",
     "idr210: " + kReadFailedNotice +
         "\nidr210: the card on the reader is an IC card, not an identity card: read --type ic "
         "reads its number\n",
     {}},
    // An IC card's serial text is taken whatever its length.
    {"IcCardWithAShortSerialReadAsIdentityCard",
     "ic_card.json",
     R"({"card": {"serial": "A"}})",
     nullptr,
     {"read"},
     7,
     "",
     "idr210: " + kReadFailedNotice +
         "\nidr210: the card on the reader is an IC card, not an identity card: read --type ic "
         "reads its number\n",
     {}},
    {"IcReadSwitchedOff",
     "ic_card.json",
     nullptr,
     "[common]\nread-ic-by-type-enabled=0\n",
     {"read", "--type", "ic"},
     7,
     "",
     "idr210: the device is configured not to read IC cards (read-ic-by-type-enabled = 0 in "
     "section [common] of device.ini)\n",
     {}},
    {"NoReader",
     "no_reader.json",
     nullptr,
     nullptr,
     {"read"},
     5,
     "",
     "idr210: " + kPortQuestion + " [y/N] no (no terminal to ask; --yes answers yes)\n" +
         kNoReaderMessage,
     {}},
    {"Uid", "sample.json", nullptr, nullptr, {"uid"}, 0, "UID:               0305419896\n", "", {}},
    {"UidOfIcCard",
     "ic_card.json",
     nullptr,
     nullptr,
     {"uid"},
     0,
     "UID:               1295788826\n",
     "",
     {}},
    {"NoUid",
     "no_card.json",
     nullptr,
     nullptr,
     {"uid"},
     6,
     "",
     "idr210: no card on the reader gave a UID\n",
     {}},
    {"Info",
     "com_reader.json",
     nullptr,
     nullptr,
     {"info"},
     0,
     deviceInfo("COM 3", "read card, read IC, read UID",
                "1 " + kIdentityCardName + ", 7 " + kIcCardName),
     "",
     {}},
    {"InfoWithIcSwitchedOff",
     "sample.json",
     nullptr,
     "[common]\nic-func-enabled=0\nread-ic-by-type-enabled=0\n",
     {"info"},
     0,
     deviceInfo("USB 1001", "read card", "1 " + kIdentityCardName),
     "",
     {}},
    // The last port of the USB range is still a USB port.
    {"InfoOnTheLastUsbPort",
     "sample.json",
     R"({"reader_ports": [1016]})",
     nullptr,
     {"info"},
     0,
     deviceInfo("USB 1016", "read card, read IC, read UID",
                "1 " + kIdentityCardName + ", 7 " + kIcCardName),
     "",
     {}},
    {"Beep", "sample.json", nullptr, nullptr, {"beep", "50"}, 0, "", "", {}},
    // The port opens, but the reader gives no SAM identifier: no port question, another cause.
    {"NoSamIdentifier",
     "sample.json",
     R"({"sam_id": ""})",
     nullptr,
     {"info"},
     5,
     "",
     "idr210: a reader answered, but it gives no SAM identifier, and the device does not start "
     "without one\n",
     {}},
    {"UidWithEverySourceOff",
     "sample.json",
     nullptr,
     "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\nuid-read-2nd=0\n",
     {"uid"},
     7,
     "",
     "idr210: every UID source is switched off: set uid-read-2nd-ic, uid-read-ic or uid-read-2nd "
     "to 1 in section [common] of dev/device.ini\n",
     {}},
    // One source left on: an empty reader is the cause again.
    {"NoUidWithOneSourceOn",
     "no_card.json",
     nullptr,
     "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n",
     {"uid"},
     6,
     "",
     "idr210: no card on the reader gave a UID\n",
     {}},
    // "yes" reads as 0: the full read, and the value named.
    {"SwitchThatIsNoNumber",
     "sample.json",
     nullptr,
     "[common]\nsimple-read-enabled=yes\nread-2nd-id-with-2nd = -0\n",
     {"read"},
     0,
     kSampleCard,
     "idr210: dev/device.ini: [common] simple-read-enabled = yes holds no number, which the "
     "device reads as 0\n",
     {kSamplePortrait}},
    // The same settings in a file saved on Windows, blanks and tabs around the names, the values
    // and the section: the value named as above, a blank value and an indented comment passed over.
    {"SwitchThatIsNoNumberAmongBlanksAndCrlf",
     "sample.json",
     nullptr,
     "\t[common] \r\n  simple-read-enabled\t=\t\"yes\" \r\n\t; kept aside = no\r\nuid-read-ic = "
     "\t\r\nread-2nd-id-with-2nd = -0\r\n",
     {"read"},
     0,
     kSampleCard,
     "idr210: dev/device.ini: [common] simple-read-enabled = yes holds no number, which the "
     "device reads as 0\n",
     {kSamplePortrait}},
    // Single quotes around a value are cut as double ones are; a value that begins and ends with
    // the same other character, or with two different quotes, is shown whole.
    {"SwitchesThatAreNoNumberQuotedOrNot",
     "sample.json",
     nullptr,
     "[common]\nsimple-read-enabled='yes'\nuid-read-ic=enable\nuid-read-2nd=\"yes'\n",
     {"read"},
     0,
     kSampleCard,
     "idr210: dev/device.ini: [common] simple-read-enabled = yes holds no number, which the "
     "device reads as 0\n"
     "idr210: dev/device.ini: [common] uid-read-ic = enable holds no number, which the device "
     "reads as 0\n"
     "idr210: dev/device.ini: [common] uid-read-2nd = \"yes' holds no number, which the device "
     "reads as 0\n",
     {kSamplePortrait}},
    {"PortThatIsNoNumber",
     "com_reader.json",
     nullptr,
     "[port]\nfix=\"COM3\"\n",
     {"--no", "info"},
     5,
     "",
     "idr210: dev/device.ini: [port] fix = COM3 holds no number, which the device reads as 0\n"
     "idr210: " +
         kPortQuestion +
         " [y/N] no (--no)\nidr210: the device tries no port: fix=0 in section [port] of "
         "dev/device.ini names none (COM 1 to 16, USB 1001 to 1016)\n",
     {}},
};

class CommandTest : public CliTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, PrintsExactlyThisAndExitsSo) {
    const CommandCase& row = GetParam();
    std::vector<std::string> arguments;
    if (row.deviceIni != nullptr) {
        writeFile("dev/device.ini", row.deviceIni);
        arguments = {"--device-dir", "dev"};
    }
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    if (row.scenario != nullptr) {
        arguments.push_back("--scenario");
        arguments.push_back(scenarioFrom(row.scenario, row.patch));
    }
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(shown(result.out), row.out);
    EXPECT_EQ(shown(result.err), row.err);
    EXPECT_EQ(portraits(), row.portraits);
    // The visitor's picture stays nowhere but in img, whatever the command's end.
    EXPECT_FALSE(std::filesystem::exists(work_ / "photo.bmp"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "dev" / "photo.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, FullReadLeavesTheReadersBitmapUnderImgAndNothingBesideIt) {
    const ProgramResult result = run({"read"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string bitmap = readFile(work_ / "img" / kSamplePortrait);
    ASSERT_GE(bitmap.size(), 54u);
    EXPECT_EQ(bitmap.substr(0, 2), "BM");
    EXPECT_FALSE(std::filesystem::exists(work_ / "photo.bmp"));
}

// How the work directory is changed before the read; the last two give the program a mount
// namespace of its own, where img is a read-only view of itself or a file system of 4 KiB.
enum class PortraitSetUp {
    kNoImg,
    kNoImgReaderWritesInDeviceDirectory,
    kImgIsAFile,
    kFolderAtTheName,
    kReaderLeavesNone,
    kImgReadOnly,
    kImgFull
};

struct PortraitCase {
    const char* name;
    PortraitSetUp setUp;
    std::string problem;
};

void PrintTo(const PortraitCase& row, std::ostream* out) {
    *out << row.name;
}

const PortraitCase kPortraitCases[] = {
    {"NoImgFolder", PortraitSetUp::kNoImg, "no folder img in the current directory"},
    // The reader's photo.bmp lies in the device directory, where it is not left either.
    {"NoImgFolderPortraitInDeviceDirectory", PortraitSetUp::kNoImgReaderWritesInDeviceDirectory,
     "no folder img in the current directory"},
    {"ImgIsAFile", PortraitSetUp::kImgIsAFile, "img in the current directory is not a folder"},
    {"FolderAtTheName", PortraitSetUp::kFolderAtTheName, "a folder has its name"},
    // An earlier read's portrait of the same card lies there; it is not this read's.
    {"ReaderLeavesNone", PortraitSetUp::kReaderLeavesNone, "the reader left no portrait"},
    {"ImgReadOnly", PortraitSetUp::kImgReadOnly,
     "the folder img is not writable (Read-only file system)"},
    {"ImgOnAFullDisk", PortraitSetUp::kImgFull, "the disk that holds img is full"},
};

class PortraitFailureTest : public CliTest, public ::testing::WithParamInterface<PortraitCase> {};

TEST_P(PortraitFailureTest, ReadShowsTheCardAndFailsWithTheCause) {
    const PortraitSetUp setUp = GetParam().setUp;
    std::vector<std::string> arguments{"read"};
    std::vector<std::string> launcher;
    const char* const mounts[] = {"mount --bind img img && mount -o remount,bind,ro img",
                                  "mount -t tmpfs -o size=4k tmpfs img"};
    switch (setUp) {
        case PortraitSetUp::kNoImg:
            std::filesystem::remove(work_ / "img");
            break;
        case PortraitSetUp::kNoImgReaderWritesInDeviceDirectory:
            std::filesystem::remove(work_ / "img");
            std::filesystem::create_directories(work_ / "dev");
            arguments.insert(arguments.end(),
                             {"--device-dir", "dev", "--scenario",
                              scenarioFrom("sample.json", R"({"device_directory": "dev",
                                  "card": {"portrait": "device"}})")});
            break;
        case PortraitSetUp::kImgIsAFile:
            std::filesystem::remove(work_ / "img");
            writeFile("img", "not a folder");
            break;
        case PortraitSetUp::kFolderAtTheName:
            std::filesystem::create_directories(work_ / "img" / kSamplePortrait);
            break;
        case PortraitSetUp::kReaderLeavesNone:
            ASSERT_EQ(run({"read"}).exitCode, 0);
            arguments.push_back("--scenario");
            arguments.push_back(scenarioFrom("sample.json", R"({"card": {"portrait": "none"}})"));
            break;
        case PortraitSetUp::kImgReadOnly:
        case PortraitSetUp::kImgFull:
            if (!mountNamespaces()) {
                GTEST_SKIP() << "needs a mount namespace (unshare) for a read-only or full img, "
                                "which Windows and this user lack";
            }
            launcher = afterMounts(mounts[setUp == PortraitSetUp::kImgFull ? 1 : 0]);
            break;
    }
    RunningProgram program(work_, withModule(arguments), -1, {}, -1, -1, launcher);
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_EQ(shown(result.out), kSampleFields + "portrait:          <work>/img/" +
                                     kSamplePortrait + " (not saved)\n");
    EXPECT_EQ(shown(result.err), "idr210: the portrait <work>/img/" + kSamplePortrait +
                                     " was not saved: " + GetParam().problem + "\n");
    // What the program said it did not keep is not kept: the reader's picture is removed.
    EXPECT_FALSE(std::filesystem::exists(work_ / "photo.bmp"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "dev" / "photo.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Causes, PortraitFailureTest, ::testing::ValuesIn(kPortraitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    // The device.ini of the device directory "dev"; empty: none.
    const char* deviceIni;
    // A JSON merge patch applied to the sample scenario; null: none.
    const char* patch;
    int exitCode;
    std::string err;
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

const FolderCase kFolderCases[] = {
    // The reader cannot write its photo.bmp, which fails the read: placing the card again
    // cannot help.
    {"FullRead", "", nullptr, 7,
     "idr210: " + kReadFailedNotice +
         "\nidr210: the card on the reader answers, but the reader cannot write its photo.bmp in "
         "the current directory (Read-only file system); start idr210 in a folder it may write\n"},
    // Without a portrait the folder plays no part: a read that fails is the card's.
    {"SimpleReadThatFails", "[common]\nsimple-read-enabled=1\n",
     R"({"answers": {"ReadBaseMsg": 0}})", 7,
     "idr210: " + kReadFailedNotice +
         "\nidr210: the card on the reader answers, but reading it failed; take it off and place "
         "it again\n"},
    {"SimpleRead", "[common]\nsimple-read-enabled=1\n", nullptr, 0, ""},
};

class ReadOnlyFolderTest : public CliTest, public ::testing::WithParamInterface<FolderCase> {};

// The current directory, where the reader writes the portrait, is a read-only view of itself.
TEST_P(ReadOnlyFolderTest, ReadNamesTheFolderOnlyWhereItFailsTheRead) {
    if (!mountNamespaces()) {
        GTEST_SKIP() << "needs a mount namespace (unshare), which Windows and this user lack";
    }
    writeFile("dev/device.ini", GetParam().deviceIni);
    const std::string scenario = scenarioFrom("sample.json", GetParam().patch);
    RunningProgram program(
        work_, withModule({"--device-dir", "dev", "read", "--scenario", scenario}), -1, {}, -1, -1,
        afterMounts("mount --bind . . && mount -o remount,bind,ro . && cd \"$PWD\""));
    const ProgramResult result = program.wait();
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadOnlyFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OwnerCase {
    const char* name;
    std::vector<std::string> arguments;
    // Shell commands run in a mount namespace of the program's own before it starts; null: none.
    const char* mounts;
};

void PrintTo(const OwnerCase& row, std::ostream* out) {
    *out << row.name;
}

const OwnerCase kOwnerCases[] = {
    {"Read", {"read"}, nullptr},
    {"Watch", {"watch", "--interval", "1", "--limit", "1"}, nullptr},
    // The portrait reaches img as a copy, not by a rename.
    {"ImgOnAnotherFileSystem", {"read"}, "mount -t tmpfs tmpfs img"},
};

class PortraitOwnerTest : public CliTest, public ::testing::WithParamInterface<OwnerCase> {};

// Every portrait the program keeps is its user's alone, also where one that others could read lay
// before under the same name.
TEST_P(PortraitOwnerTest, NobodyElseMayReadThePortrait) {
    std::vector<std::string> launcher;
    const std::filesystem::path modes = root_ / "modes";
    if (GetParam().mounts != nullptr) {
        if (!mountNamespaces()) {
            GTEST_SKIP() << "needs a mount namespace (unshare), which Windows and this user lack";
        }
        // The mounted img goes with the namespace: its files' modes are written down before.
        launcher = {"unshare",
                    "--user",
                    "--map-root-user",
                    "--mount",
                    "sh",
                    "-c",
                    std::string(GetParam().mounts) + " && echo 'an earlier picture' > img/" +
                        kSamplePortrait + " && \"$0\" \"$@\"; code=$?; stat -c %a img/* > " +
                        modes.string() + "; exit $code"};
    }
    if (!keepsAccessLists()) {
        GTEST_SKIP() << "this system keeps no access list given to a file";
    }
    writeFile("img/" + kSamplePortrait, "an earlier visitor's picture");
    ASSERT_NE(othersAccess(work_ / "img" / kSamplePortrait), "")
        << "the test's own file is already its owner's alone";
    RunningProgram program(work_, withModule(GetParam().arguments), -1, {}, -1, -1, launcher);
    const ProgramResult result = program.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    if (GetParam().mounts != nullptr) {
        EXPECT_EQ(readFile(modes), "600\n");
    } else {
        EXPECT_EQ(othersAccess(work_ / "img" / kSamplePortrait), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, PortraitOwnerTest, ::testing::ValuesIn(kOwnerCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The reader's bitmap is its owner's alone from the moment the SDK writes it, before the module
// moves it: every SDK call of this reader takes 200 ms, and photo.bmp is looked at while the call
// after the portrait's lasts. On Windows it takes its folder's access list until it is moved.
TEST_F(CliTest, ReadersBitmapIsItsOwnersAloneWhileItLiesThere) {
    const std::string scenario = scenarioFrom("sample.json", R"({"delay_ms": 200})");
    RunningProgram program(work_, withModule({"read", "--scenario", scenario}), -1,
                           {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto readingNewAddress = [this] {
        const std::vector<std::string> calls = journal();
        return std::find(calls.begin(), calls.end(), "ReadNewAppMsg()") != calls.end();
    };
    while (!readingNewAddress() && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(othersAccess(work_ / "photo.bmp"), "");
    EXPECT_EQ(program.wait().exitCode, 0);
}

// The environment of a run with tests/cli/file_calls_preload.cpp's library preloaded, and
// `settings` ("NAME=value") beside it.
std::vector<std::string> withFileCalls(const std::vector<std::string>& settings) {
    // The sanitizer's runtime wants to come first among the libraries; here it comes second.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment{
        "LD_PRELOAD=" FILE_CALLS_PRELOAD,
        "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
            "verify_asan_link_order=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

// Where a portrait cannot be made its owner's alone, as on a file system that keeps no modes, it
// is not kept.
TEST_F(CliTest, PortraitThatCannotBeMadeItsOwnersAloneIsNotKept) {
    const ProgramResult result =
        runProgram(work_, withModule({"read"}), withFileCalls({"IDR210_TEST_CHMOD_FAILS=1"}));
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_EQ(shown(result.err), "idr210: the portrait <work>/img/" + kSamplePortrait +
                                     " was not saved: it could not be made its owner's alone "
                                     "(Operation not permitted)\n");
    EXPECT_EQ(portraits(), std::vector<std::string>());
}
#endif

#if !defined(_WIN32)
// A desk's img holds a portrait per visitor, thousands a year: a read tells its own portrait by
// the one file it names, never by listing the folder, so that its cost stays that of one read.
// Windows has no preloading; its read runs the same code of the program.
TEST_F(CliTest, ReadNeverListsTheFolderOfPortraits) {
    for (int i = 0; i < 3; ++i) {
        writeFile("img/P" + std::to_string(220102198001011230 + i) + ".bmp", "earlier visitor");
    }
    const ProgramResult result =
        runProgram(work_, withModule({"read"}), withFileCalls({"IDR210_TEST_LISTINGS=1"}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, ::testing::EndsWith(
                                "portrait:          " + pathOf("img/" + kSamplePortrait) + "\n"));
}
#endif

// A "photo.bmp" beside the program, left by a read that was cut off before it was moved, must not
// become the next card's portrait.
TEST_F(CliTest, PortraitLeftBesideTheProgramNeverBecomesTheNextCardsPortrait) {
    ASSERT_EQ(run({"read"}).exitCode, 0);
    std::filesystem::rename(work_ / "img" / kSamplePortrait, work_ / "photo.bmp");
    const std::string leftover = readFile(work_ / "photo.bmp");
    ASSERT_FALSE(leftover.empty());
    std::filesystem::create_directories(work_ / "dev");
    const std::string scenario = scenarioFrom("sample.json",
                                              R"({"device_directory": "dev",
            "card": {"portrait": "device", "id_number": "220102198001011234",
                     "birth_date": "19800101"}})");

    const ProgramResult result = run({"read", "--device-dir", "dev", "--scenario", scenario});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(
        result.out,
        ::testing::EndsWith("portrait:          " + pathOf("img/P220102198001011234.bmp") + "\n"));
    ASSERT_EQ(portraits(), std::vector<std::string>{"P220102198001011234.bmp"});
    const std::string placed = readFile(work_ / "img" / "P220102198001011234.bmp");
    EXPECT_EQ(placed.substr(0, 2), "BM");
    EXPECT_TRUE(placed != leftover) << "the earlier card's picture took this card's name";
    EXPECT_FALSE(std::filesystem::exists(work_ / "photo.bmp"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "dev" / "photo.bmp"));
}

}  // namespace
