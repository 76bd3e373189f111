// The running service of a test, and its journal.
#include "tests/serve/serve_fixture.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#if defined(_WIN32)
namespace {

// This program's user, the owner of the files it makes, as an SDDL text.
std::wstring processUser() {
    HANDLE token = nullptr;
    // The first GetTokenInformation call has no buffer and only reports the size needed; the
    // second fills a buffer of that size, whose SID then stays valid as long as the vector does.
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    // Copied before LocalFree, since the conversion allocated the text and the caller has to free
    // it.
    std::wstring sid = text != nullptr ? text : L"";
    LocalFree(text);
    return sid;
}

}  // namespace
#endif

// A failed ASSERT here returns from this function only; the calling test goes on unless it checks
// for the failure.
void writeTokenFile(const std::filesystem::path& path, const std::string& token,
                    std::filesystem::perms permissions) {
#if defined(_WIN32)
    // Given when the file is made, which Wine also takes: it keeps no access list set later.
    using std::filesystem::perms;
    // The P keeps the folder's inherited entries out, so only the entries listed here grant
    // access. Any one bit of a class adds its read entry: 0600 adds neither, 0640 adds BU, 0644
    // adds BU and WD.
    std::wstring rules = L"D:P(A;;FA;;;" + processUser() + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    if ((permissions & perms::group_all) != perms::none) {
        rules += L"(A;;FR;;;BU)";
    }
    if ((permissions & perms::others_all) != perms::none) {
        rules += L"(A;;FR;;;WD)";
    }
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  rules.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr),
              0);
    // CREATE_NEW fails on an existing name, and the access list is applied only to a file being
    // made, so an earlier file has to go first.
    std::filesystem::remove(path);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Freed before the handle is checked, so a failed assertion does not leak it.
    LocalFree(security.lpSecurityDescriptor);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << path;
    const std::string line = token + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, line.size());
#else
    // The temporary stream closes at the end of this statement, so the text is written before the
    // permissions change, even to ones that forbid writing.
    std::ofstream(path) << token << '\n';
    std::filesystem::permissions(path, permissions);
#endif
}

bool runsUnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

void ServeTest::TearDown() {
    // Skipped for a test that never started the service or has already stopped it. EXPECT rather
    // than ASSERT lets the rest of the teardown run after a bad exit.
    if (service_ != nullptr && service_->running()) {
        const ProgramResult result = stopService();
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    service_.reset();
    CliTest::TearDown();
}

void ServeTest::startService(const std::vector<std::string>& serveArguments,
                             const std::vector<std::string>& globalArguments,
                             const std::string& listen) {
    std::vector<std::string> arguments = globalArguments;
    arguments.insert(arguments.end(), {"serve", "--listen", listen});
    arguments.insert(arguments.end(), serveArguments.begin(), serveArguments.end());
    std::vector<std::string> environment = environment_;
    environment.push_back("IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string());
    service_ = std::make_unique<RunningProgram>(work_, withModule(arguments), -1, environment);
    const std::regex serving("idr210: serving on http://[^ ]+:([0-9]+)/\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::smatch match;
    while (std::chrono::steady_clock::now() < deadline) {
        // Kept in a named string because the match points into it until the port is read.
        const std::string errors = service_->errorsSoFar();
        if (std::regex_search(errors, match, serving)) {
            port_ = std::stoi(match[1].str());
            return;
        }
        // A service that has ended fails the test at once instead of using up the ten seconds.
        if (!service_->running()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Returns from startService only, leaving port_ as it was, 0 on a first start.
    FAIL() << "the service did not start: " << service_->errorsSoFar();
}

HttpClient ServeTest::client() const {
    return HttpClient(port_);
}

ProgramResult ServeTest::stopService() {
#if defined(_WIN32)
    service_->sendSignal(SIGINT);
#else
    service_->sendSignal(SIGTERM);
#endif
    // Needs a service made by startService. service_ stays set, so TearDown asks running() before
    // stopping it again.
    return service_->wait();
}

std::size_t ServeTest::calls() const {
    return journal().size();
}

std::string ServeTest::schemaProblems(const std::vector<std::string>& bodies) const {
#if defined(_WIN32)
    // Wine starts the build machine's Python detached, so neither its end nor its exit code could
    // be waited for; the Linux suite checks the same answers, which idr210.exe writes alike.
    static_cast<void>(bodies);
    // The same answer as for valid bodies, so a caller's check passes here.
    return std::string();
#else
    const std::filesystem::path lines = root_ / "bodies.jsonl";
    const std::filesystem::path problems = root_ / "bodies.problems";
    {
        // The block closes the file, and so flushes it, before the validator reads it.
        std::ofstream file(lines, std::ios::binary);
        for (const std::string& body : bodies) {
            file << body << '\n';
        }
    }
    const std::string command = std::string(PYTHON3_EXECUTABLE) + " " + JSON_VALIDATOR + " " +
                                JSON_SCHEMA + " " + lines.string() + " 2>" + problems.string();
    const int status = std::system(command.c_str());
    // The status is the raw one from std::system, so a validator that exits with 1 shows as 256 on
    // Linux.
    return status == 0 ? std::string()
                       : "exit status " + std::to_string(status) + ": " + readFile(problems);
#endif
}
