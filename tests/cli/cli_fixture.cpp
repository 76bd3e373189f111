// The command-line host's test folder: a work directory with "img", scenarios and device files.
#include "tests/cli/cli_fixture.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/scratch_directory.h"

#if defined(_WIN32)
#include "recording/owner_only_windows.h"
#endif

// Runs before each test. The work directory is one level below the scratch root, so that the
// fixture's own files, such as the journal, stay out of the program's current directory.
void CliTest::SetUp() {
    root_ = makeTestScratchDirectory("idr210-cli-");
    work_ = root_ / "work";
    // Creates "work" and "img" in one call, and before canonical(), which fails on a path that
    // does not exist.
    std::filesystem::create_directories(work_ / "img");
    // The program sees its current directory with every link resolved.
    work_ = std::filesystem::canonical(work_);
}

// Removing the root takes the work directory with it. A failure is reported against the test that
// left the folder behind.
void CliTest::TearDown() {
    const std::error_code error = removeScratchDirectory(root_);
    EXPECT_FALSE(error) << "cannot remove " << root_ << ": " << error.message();
}

ProgramResult CliTest::run(const std::vector<std::string>& arguments) const {
    return runProgram(work_, withModule(arguments));
}

// The journal's path goes to the program through its environment, as an absolute path in the root,
// where journal() looks for it.
ProgramResult CliTest::runJournaled(const std::vector<std::string>& arguments) const {
    return runProgram(work_, withModule(arguments),
                      {"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
}

// The newline that ends the last entry adds no empty one, but a blank line between entries would
// be kept as an entry.
std::vector<std::string> CliTest::journal() const {
    std::vector<std::string> entries;
    std::istringstream lines(readFile(root_ / "journal.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        entries.push_back(line);
    }
    return entries;
}

// The module option goes in front, so a test's own arguments, subcommand included, follow it in
// their order.
std::vector<std::string> CliTest::withModule(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"--module", IDR210_MODULE_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

void CliTest::writeFile(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = work_ / name;
    std::filesystem::create_directories(path.parent_path());
    // Binary keeps "\n" as written on Windows too. The stream is a temporary, closed at the end of
    // this statement, so the file is complete before a program is started on it.
    std::ofstream(path, std::ios::binary) << text;
}

// In the patch a null removes a key and an array replaces the whole old one; a null pointer writes
// the example unchanged.
std::string CliTest::scenarioFrom(const std::string& example, const char* patch) const {
    nlohmann::json scenario =
        nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / example));
    if (patch != nullptr) {
        scenario.merge_patch(nlohmann::json::parse(patch));
    }
    return writeScenario(scenario);
}

// The name is fixed, so a second scenario in the same test overwrites the first. The answer is
// relative and holds only for a program started in the work directory.
std::string CliTest::writeScenario(const nlohmann::json& scenario) const {
    writeFile("scenario.json", scenario.dump(2));
    return "scenario.json";
}

std::string CliTest::shown(const std::string& text) const {
    // In the program's form: on Windows with its separators, which the rest of the path has too
    // and which are written "/".
    const std::string work = (work_ / "").lexically_normal().string();
    std::string result = text;
    // "/tmp/x/work/img/a.bmp" becomes "<work>/img/a.bmp". The search goes on from the replacement,
    // which does not contain the absolute path, so the loop ends.
    for (std::size_t at = result.find(work); at != std::string::npos; at = result.find(work, at)) {
        result.replace(at, work.size(), "<work>/");
        // The path is taken to end at the next blank or newline, or with the text; backslashes
        // beyond that are left alone.
        const std::size_t end = result.find_first_of(" \n", at);
        std::replace(result.begin() + static_cast<std::ptrdiff_t>(at),
                     end == std::string::npos ? result.end()
                                              : result.begin() + static_cast<std::ptrdiff_t>(end),
                     '\\', '/');
    }
    return result;
}

std::string CliTest::pathOf(const std::string& name) const {
    // In the program's own form: Windows' separators there.
    return (work_ / name).lexically_normal().string();
}

std::vector<std::string> CliTest::portraits() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_ / "img")) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting lets tests compare the names with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool CliTest::mountNamespaces() {
#if defined(_WIN32)
    return false;
#else
    // Tries it out with a command that does nothing. The result is 0 only when unshare exists, the
    // namespaces are granted and the command succeeds.
    return std::system("unshare --user --map-root-user --mount true 2>/dev/null") == 0;
#endif
}

// The program and its arguments are to follow this list: sh -c takes the first word after its
// script as $0 and the others as $@. "&&" keeps the program from starting when a mount fails, and
// exec puts it in the shell's place, so its exit status is what the caller sees.
std::vector<std::string> CliTest::afterMounts(const std::string& mounts) {
    return {"unshare",
            "--user",
            "--map-root-user",
            "--mount",
            "sh",
            "-c",
            mounts + " && exec \"$0\" \"$@\""};
}

#if defined(_WIN32)
// Gives a probe file a list with one entry, for this user, and reads it back through
// othersAccess(): the system must both accept the list and return it unchanged in effect.
bool CliTest::keepsAccessLists() const {
    const std::filesystem::path probe = root_ / "access-probe";
    std::ofstream(probe) << "";
    std::vector<unsigned char> storage;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = static_cast<LPWSTR>(recording::processUser(storage));
    PACL list = nullptr;
    if (access.Trustee.ptstrName == nullptr ||
        SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) {
        return false;
    }
    std::wstring name = probe.wstring();
    // The protected flag cuts off the folder's entries; without it othersAccess() would answer
    // "inheriting".
    const DWORD set =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr);
    LocalFree(list);
    return set == ERROR_SUCCESS && othersAccess(probe).empty();
}

// Builds its answer from parts, each added only for a finding, so an empty text means a protected
// list without an allowing entry for another account.
std::string CliTest::othersAccess(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL list = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "an access list that cannot be read";
    }
    std::vector<unsigned char> storage;
    const PSID user = recording::processUser(storage);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::string others = (control & SE_DACL_PROTECTED) != 0 ? "" : "inheriting";
    // A null list grants everyone full access, whereas a list without entries grants nobody any;
    // only the former is reported.
    if (list == nullptr) {
        others += " no list: everyone";
    }
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(list, i, &entry);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry from SidStart on, so the address of that field is the
        // SID. When the process's user is unknown, every allowing entry counts as another's.
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (user == nullptr || !EqualSid(&allowed->SidStart, user))) {
            char rights[16];
            std::snprintf(rights, sizeof rights, "%#lx", allowed->Mask);
            others += std::string(" allow other ") + rights;
        }
    }
    // The list points into the descriptor, so this one call frees both, and it must come after the
    // loop.
    LocalFree(descriptor);
    return others;
}
#else
bool CliTest::keepsAccessLists() const {
    return true;
}

std::string CliTest::othersAccess(const std::filesystem::path& path) {
    struct stat status {};
    // lstat looks at a link itself, not at its target. A missing file gets a text of its own, so
    // it cannot pass for one that nobody else may read.
    if (lstat(path.c_str(), &status) != 0) {
        return "no file";
    }
    // Mode 0640 leaves 040 here and answers "mode 0640"; 0600 leaves 0 and answers the empty text.
    const unsigned others = status.st_mode & (S_IRWXG | S_IRWXO);
    if (others == 0) {
        return "";
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o", status.st_mode & 07777);
    return mode;
}
#endif

// A line that does not parse, an empty one included, fails the test but does not stop the loop.
// The result may then be shorter than the output, so callers check its size before they index it.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        try {
            objects.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << "not a JSON object: " << line << " (" << error.what() << ")";
        }
    }
    return objects;
}
