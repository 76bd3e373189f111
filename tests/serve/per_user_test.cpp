// `idr210 serve --per-user`: the token made at the first start and kept, the user's folders, the
// log of every line said on standard error (no card data, no token, rotated at its bound, a failed
// start too), and `--show-token`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/serve/serve_fixture.h"
#include "tests/support/scratch_directory.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kStartLine =
    std::string("idr210: idr210 ") + IDR210_VERSION + " serve --per-user starts";
// The time before each line of the log, and its blank.
constexpr std::size_t kTimeWidth = 21;

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each line of a log's text without its time, once the time is checked.
std::vector<std::string> linesOf(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream text(log);
    const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ");
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(std::regex_match(line.substr(0, kTimeWidth), time)) << line;
        lines.push_back(line.substr(std::min(line.size(), kTimeWidth)));
    }
    return lines;
}

std::vector<std::string> logLines(const fs::path& path) {
    return linesOf(contents(path));
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Where the program must find the user's folders: the environment it gets, "<root>" standing for
// the test's folder.
struct Places {
    std::vector<std::string> environment;
    std::string tokenFile;
    std::string logFile;
    std::string workFolder;
};

#if defined(_WIN32)
const Places kOwnPlaces{{"LOCALAPPDATA=<root>/local"},
                        "local/hardware_IDR210/token",
                        "local/hardware_IDR210/serve.log",
                        "local/hardware_IDR210"};
#else
const Places kOwnPlaces{{"HOME=<root>/home", "XDG_CONFIG_HOME=<root>/config",
                         "XDG_STATE_HOME=<root>/state", "XDG_RUNTIME_DIR=<root>/runtime"},
                        "config/idr210/token",
                        "state/idr210/serve.log",
                        "runtime/idr210"};
#endif

class PerUserTest : public ServeTest {
protected:
    void SetUp() override {
        ServeTest::SetUp();
        // The folder the service is started in has no img/: it works in the user's own folder.
        fs::remove_all(work_ / "img");
        use(kOwnPlaces);
    }

    void use(const Places& places) {
        environment_.clear();
        for (std::string setting : places.environment) {
            if (const std::size_t at = setting.find("<root>/"); at != std::string::npos) {
                setting.replace(at, 7, (root_ / "").make_preferred().string());
            }
            environment_.push_back(fs::path(setting).make_preferred().string());
        }
        tokenFile_ = (root_ / places.tokenFile).make_preferred();
        logFile_ = (root_ / places.logFile).make_preferred();
        workFolder_ = (root_ / places.workFolder).make_preferred();
    }

    // The program with the user's environment, journaled, until it ends.
    ProgramResult runAsUser(const std::vector<std::string>& arguments) const {
        std::vector<std::string> environment = environment_;
        environment.push_back("IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string());
        RunningProgram program(work_, withModule(arguments), -1, environment);
        return program.wait();
    }

    fs::path tokenFile_;
    fs::path logFile_;
    fs::path workFolder_;
};

// The first start makes the token for the user alone and asks every request for it; the portrait
// comes from the user's own folder and is removed there; the log holds every line said, with its
// time, and no card data and no token. The next start takes the same token and adds to the log.
TEST_F(PerUserTest, FirstStartMakesTheTokenAndLogsNoCardData) {
    startService({"--per-user"});
    const std::string token = contents(tokenFile_);
    ASSERT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}\n"))) << token;
    const HttpHeaders bearer{{"Authorization", "Bearer " + token.substr(0, 64)}};
    HttpClient client = this->client();
    const std::optional<HttpResponse> refused = client.get("/v1/device");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    const std::optional<HttpResponse> card = client.post("/v1/read", "", bearer);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, 200);
    EXPECT_THAT(card->body, HasSubstr(R"("portrait":"data:image/bmp;base64,)"));
    EXPECT_TRUE(fs::is_directory(workFolder_ / "img"));
    EXPECT_TRUE(fs::is_empty(workFolder_ / "img"));
    EXPECT_FALSE(fs::exists(work_ / "img"));
    const ProgramResult first = stopService();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const std::string port = std::to_string(port_);
    const std::vector<std::string> said{
        "idr210: a new token is in " + tokenFile_.string() +
            ", for this user alone; idr210 serve --show-token shows it",
        "idr210: serving on http://127.0.0.1:" + port + "/", "idr210: GET /v1/device 401 -",
        "idr210: POST /v1/read 200 -"};
    EXPECT_THAT(logLines(logFile_), ElementsAre(kStartLine, said[0], said[1], said[2], said[3],
                                                "idr210: ended with exit code 0"));
    // Standard error still gets every line, without the log's times.
    EXPECT_EQ(first.err, said[0] + "\n" + said[1] + "\n" + said[2] + "\n" + said[3] + "\n");
    const std::string log = contents(logFile_);
    for (const std::string& secret : {token.substr(0, 64), std::string("110105199003071239"),
                                      std::string("\xE5\xBC\xA0\xE4\xBC\x9F"),  // 张伟
                                      std::string("\xD5\xC5\xCE\xB0"),          // 张伟 in GBK
                                      std::string("base64")}) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
#if !defined(_WIN32)
    for (const fs::path& folder :
         {tokenFile_.parent_path(), logFile_.parent_path(), workFolder_, workFolder_ / "img"}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    for (const fs::path& file : {tokenFile_, logFile_}) {
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
#endif

    startService({"--per-user"});
    HttpClient again = this->client();
    const std::optional<HttpResponse> taken = again.get("/v1/device", bearer);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200);
    EXPECT_EQ(stopService().exitCode, 0);
    EXPECT_EQ(contents(tokenFile_), token);
    const std::vector<std::string> both = logLines(logFile_);
    ASSERT_EQ(both.size(), 10U) << contents(logFile_);
    EXPECT_EQ(both[6], kStartLine);
    EXPECT_EQ(both[7], "idr210: serving on http://127.0.0.1:" + std::to_string(port_) + "/");
}

struct PlacesCase {
    const char* name;
    Places places;
    // The folder of a path that must not be used: a relative one, as the program's current
    // directory would take it.
    const char* notUsed;
};

void PrintTo(const PlacesCase& row, std::ostream* out) {
    *out << row.name;
}

const PlacesCase kPlaces[] = {
    {"OwnFolders", kOwnPlaces, nullptr},
#if defined(_WIN32)
    {"RelativeLocalAppDataLeftForTheKnownFolder", {{"LOCALAPPDATA=local"}, "", "", ""}, "local"},
#else
    {"HomeAlone",
     {{"HOME=<root>/home", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR="},
      "home/.config/idr210/token",
      "home/.local/state/idr210/serve.log",
      "home/.local/state/idr210"},
     nullptr},
    {"RelativeFoldersLeftForHome",
     {{"HOME=<root>/home", "XDG_CONFIG_HOME=config", "XDG_STATE_HOME=state",
       "XDG_RUNTIME_DIR=runtime"},
      "home/.config/idr210/token",
      "home/.local/state/idr210/serve.log",
      "home/.local/state/idr210"},
     "config"},
#endif
};

class PerUserPlaces : public PerUserTest, public ::testing::WithParamInterface<PlacesCase> {};

TEST_P(PerUserPlaces, HoldTheTokenTheLogAndThePortraits) {
    const PlacesCase& row = GetParam();
    use(row.places);
#if defined(_WIN32)
    if (row.places.tokenFile.empty()) {
        // The system's own folder, which only a test in a Wine prefix of its own may fill.
        wchar_t* known = nullptr;
        ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
        const fs::path folder = fs::path(known) / L"hardware_IDR210";
        CoTaskMemFree(known);
        if (!runsUnderWine() || fs::exists(folder)) {
            GTEST_SKIP() << "the user's own " << folder << " is no test's to fill";
        }
        tokenFile_ = folder / "token";
        logFile_ = folder / "serve.log";
        workFolder_ = folder;
    }
#endif
    startService({"--per-user"});
    const ProgramResult result = stopService();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_regular_file(tokenFile_)) << tokenFile_;
    EXPECT_THAT(logLines(logFile_),
                ElementsAre(kStartLine, StartsWith("idr210: a new token is in "),
                            StartsWith("idr210: serving on "), "idr210: ended with exit code 0"));
    EXPECT_TRUE(fs::is_directory(workFolder_ / "img")) << workFolder_;
    if (row.notUsed != nullptr) {
        EXPECT_FALSE(fs::exists(work_ / row.notUsed));
    }
#if defined(_WIN32)
    if (row.places.tokenFile.empty()) {
        // The service's current folder was that one: it may be held a moment after the end.
        removeScratchDirectory(workFolder_);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Serve, PerUserPlaces, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    // Puts in place what the start meets.
    void (*prepare)(PerUserTest& test, const fs::path& token, const fs::path& log);
    // The one line said, "<token>" and "<log>" standing for the files' paths; it begins so.
    std::string message;
    // Whether the log holds it.
    bool logged;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

void nothing(PerUserTest&, const fs::path&, const fs::path&) {}

const RefusalCase kRefusals[] = {
    {"WithTokenFile",
     {"--per-user", "--token-file", "token"},
     nothing,
     "idr210: --token-file and --per-user cannot be given together (idr210 --help shows the "
     "usage)\n",
     false},
    {"WithNewToken",
     {"--per-user", "--new-token", "token"},
     nothing,
     "idr210: --per-user and --new-token cannot be given together (idr210 --help shows the "
     "usage)\n",
     false},
    {"ShowTokenWithTokenFile",
     {"--show-token", "--token-file", "token"},
     nothing,
     "idr210: --token-file and --show-token cannot be given together (idr210 --help shows the "
     "usage)\n",
     false},
    {"ShortToken",
     {"--per-user"},
     [](PerUserTest&, const fs::path& token, const fs::path&) {
         fs::create_directories(token.parent_path());
         writeTokenFile(token, "k3y-0f-th3-d3sk", fs::perms::owner_read | fs::perms::owner_write);
     },
     "idr210: --per-user's token file <token> holds a token shorter than 16 bytes",
     true},
    {"TokenReadableByOthers",
     {"--per-user"},
     [](PerUserTest&, const fs::path& token, const fs::path&) {
         fs::create_directories(token.parent_path());
         writeTokenFile(token, "k3y-0f-th3-fr0nt-d3sk",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
     },
     "idr210: --per-user's token file <token> may be read",
     true},
    {"LogFolderIsAFile",
     {"--per-user"},
     [](PerUserTest&, const fs::path&, const fs::path& log) {
         fs::create_directories(log.parent_path().parent_path());
         std::ofstream(log.parent_path()) << "no folder";
     },
     "idr210: the log <log> cannot be kept: <folder> is no folder\n",
     false},
    {"OriginThatIsNone",
     {"--per-user", "--allow-origin", "*"},
     nothing,
     "idr210: --allow-origin takes an origin such as http://localhost:8080 (scheme, host, port), "
     "and '*' is not one\n",
     true},
};

class PerUserRefused : public PerUserTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal is one line and exit code 2, before the device is touched; once the log is open,
// the line is there too, and the end.
TEST_P(PerUserRefused, EndsTheStartWithOneLine) {
    const RefusalCase& row = GetParam();
    row.prepare(*this, tokenFile_, logFile_);
    const ProgramResult result = runAsUser([&] {
        std::vector<std::string> arguments{"serve"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        return arguments;
    }());
    std::string message = row.message;
    for (const auto& [name, path] : {std::pair<std::string, fs::path>{"<token>", tokenFile_},
                                     {"<log>", logFile_},
                                     {"<folder>", logFile_.parent_path()}}) {
        if (const std::size_t at = message.find(name); at != std::string::npos) {
            message.replace(at, name.size(), path.string());
        }
    }
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, StartsWith(message));
    EXPECT_EQ(lineCount(result.err), 1U) << result.err;
    EXPECT_THAT(journal(), IsEmpty());
    if (row.logged) {
        const std::string said = result.err.substr(0, result.err.size() - 1);
        EXPECT_THAT(logLines(logFile_),
                    ElementsAre(kStartLine, said, "idr210: ended with exit code 2"));
    } else {
        EXPECT_FALSE(fs::is_regular_file(logFile_));
    }
}

INSTANTIATE_TEST_SUITE_P(Serve, PerUserRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder of the user's that cannot be made, a file standing where its parent should be, ends
// the start in one line with the system's own reason.
TEST_F(PerUserTest, AFolderThatCannotBeMadeGivesTheSystemsReason) {
    std::ofstream(tokenFile_.parent_path().parent_path()) << "no folder";
    const ProgramResult result = runAsUser({"serve", "--per-user"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(lineCount(result.err), 1U) << result.err;
#if defined(_WIN32)
    // The system's text, its full stop and line end left out, then its code.
    EXPECT_THAT(result.err, HasSubstr("(error 3)\n"));
    EXPECT_THAT(result.err, Not(AnyOf(HasSubstr("system error"), HasSubstr(". (error"))))
        << result.err;
#else
    EXPECT_THAT(result.err, HasSubstr(std::strerror(ENOTDIR)));
#endif
    EXPECT_THAT(journal(), IsEmpty());
}

#if !defined(_WIN32)
TEST_F(PerUserTest, WithoutAFolderOfTheUserSaysWhich) {
    environment_ = {"HOME=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR="};
    const ProgramResult result = runAsUser({"serve", "--per-user"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err,
              "idr210: --per-user finds no folder of this user's: neither XDG_CONFIG_HOME nor HOME "
              "holds an absolute path\n");
    EXPECT_THAT(journal(), IsEmpty());
}
#endif

// A line longer than the log keeps is cut there, and the next line comes whole.
TEST_F(PerUserTest, LongLineIsCut) {
    const std::string origin(5000, 'x');
    const ProgramResult result = runAsUser({"serve", "--per-user", "--allow-origin", origin});
    EXPECT_EQ(result.exitCode, 2);
    const std::string said = result.err.substr(0, result.err.size() - 1);
    ASSERT_GT(said.size(), 4096U);
    EXPECT_THAT(logLines(logFile_),
                ElementsAre(kStartLine, said.substr(0, 4096), "idr210: ended with exit code 2"));
}

struct BoundCase {
    const char* name;
    // The bytes the log holds before the start, beyond those that leave just room for its first
    // line.
    int beyond;
    // The lines of the older file, after the bytes before.
    std::vector<std::string> olderLines;
    std::vector<std::string> lines;
};

void PrintTo(const BoundCase& row, std::ostream* out) {
    *out << row.name;
}

const std::string kOriginRefused =
    "idr210: --allow-origin takes an origin such as http://localhost:8080 (scheme, host, port), "
    "and 'x' is not one";

// The bound the documents give, written out rather than taken from the program's constant.
constexpr std::size_t kLogBound = 1024 * 1024;

const BoundCase kBounds[] = {
    {"FirstLineReachesTheBound",
     0,
     {kStartLine},
     {kOriginRefused, "idr210: ended with exit code 2"}},
    {"FirstLinePastTheBound",
     1,
     {},
     {kStartLine, kOriginRefused, "idr210: ended with exit code 2"}},
};

class PerUserLogBound : public PerUserTest, public ::testing::WithParamInterface<BoundCase> {};

// The program's own bound: a log of 1 MiB is moved aside by the line that would pass it.
TEST_P(PerUserLogBound, MovesTheFullLogAside) {
    const BoundCase& row = GetParam();
    fs::create_directories(logFile_.parent_path());
    const std::size_t room = kTimeWidth + kStartLine.size() + 1;
    const std::string before(kLogBound - room + row.beyond, '.');
    std::ofstream(logFile_, std::ios::binary) << before;
    const ProgramResult result = runAsUser({"serve", "--per-user", "--allow-origin", "x"});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    const fs::path older = logFile_.string() + ".1";
    const std::string olderText = contents(older);
    ASSERT_THAT(olderText, StartsWith(before));
    EXPECT_EQ(linesOf(olderText.substr(before.size())), row.olderLines);
    EXPECT_LE(olderText.size(), kLogBound);
    EXPECT_EQ(logLines(logFile_), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Serve, PerUserLogBound, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// The token shown is the one the service takes, made when there is none, and kept; showing it
// starts no service and writes no log.
TEST_F(PerUserTest, ShowTokenShowsTheTokenOfTheService) {
    const std::string shown = "idr210: the token of idr210 serve --per-user, from " +
                              tokenFile_.string() +
                              "; a page sends it as Authorization: Bearer TOKEN\n";
    const ProgramResult first = runAsUser({"serve", "--show-token"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, contents(tokenFile_));
    EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n"))) << first.out;
    EXPECT_EQ(first.err, "idr210: a new token is in " + tokenFile_.string() +
                             ", for this user alone; idr210 serve --show-token shows it\n" + shown);
    const ProgramResult again = runAsUser({"serve", "--per-user", "--show-token"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(again.err, shown);
    EXPECT_FALSE(fs::exists(logFile_));
    EXPECT_THAT(journal(), IsEmpty());
}

#if defined(_WIN32)
// Started on a console of its own, as the Start menu's entry starts it, it shows the token until
// a key is pressed.
TEST_F(PerUserTest, ShowTokenOnItsOwnConsoleWaitsForAKey) {
    RunningProgram program(work_, withModule({"serve", "--show-token"}), -1, environment_,
                           RunningProgram::kProgramConsole);
    // Not read before the program has asked whose its console is: the reader joins it meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(tokenFile_) && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string screen;
    while (screen.find("press a key") == std::string::npos && program.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        screen = program.consoleText();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(program.running());
    EXPECT_THAT(screen, HasSubstr("\n" + contents(tokenFile_)));
    EXPECT_THAT(screen, HasSubstr("idr210: press a key to close this window\n"));
}

// The windowless program has no standard error at all: a failed start is in the log.
TEST_F(PerUserTest, WindowlessProgramLogsItsFailedStart) {
    const fs::path windowless = fs::path(IDR210_PROGRAM).parent_path() / "idr210w.exe";
    std::wstring commandLine =
        L"\"" + windowless.wstring() + L"\" serve --per-user --allow-origin x";
    const std::wstring local = (root_ / "local").wstring();
    // The test program's own, handed on to the program and put back then.
    std::wstring own(32768, L'\0');
    own.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", own.data(), 32768));
    ASSERT_NE(SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str()), 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, work_.wstring().c_str(), &startup, &process) != 0;
    SetEnvironmentVariableW(L"LOCALAPPDATA", own.empty() ? nullptr : own.c_str());
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 2U);
    EXPECT_THAT(logLines(logFile_),
                ElementsAre(kStartLine, kOriginRefused, "idr210: ended with exit code 2"));
}
#endif

}  // namespace
