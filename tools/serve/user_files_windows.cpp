// The service's files of one user on Windows: the local application data, folders and a log file
// with an access list of this user alone, the system's time, the C runtime's pipe in place of
// descriptor 2, and a console of the program's own kept open. UTF-16 at every system call.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

#include "recording/owner_only_windows.h"
#include "tools/exit_codes.h"
#include "tools/serve/user_files.h"

namespace {

namespace fs = std::filesystem;

// The folder of the user's local application data: %LOCALAPPDATA% when it holds an absolute
// path, else the system's known folder.
std::optional<fs::path> localApplicationData() {
    std::wstring value(32768, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (length > 0 && length < value.size()) {
        value.resize(length);
        if (fs::path(value).is_absolute()) {
            return fs::path(value);
        }
    }
    wchar_t* known = nullptr;
    const bool found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK;
    std::optional<fs::path> folder;
    if (found) {
        folder = fs::path(known);
    }
    CoTaskMemFree(known);
    return folder;
}

// The security of a folder for this user alone, passed on to what is made in it.
class OwnerOnlyFolder {
public:
    OwnerOnlyFolder() {
        std::vector<unsigned char> storage;
        void* user = recording::processUser(storage);
        wchar_t* sid = nullptr;
        if (user == nullptr || ConvertSidToStringSidW(static_cast<PSID>(user), &sid) == 0) {
            return;
        }
        const std::wstring rules = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    ~OwnerOnlyFolder() { LocalFree(descriptor_); }
    OwnerOnlyFolder(const OwnerOnlyFolder&) = delete;
    OwnerOnlyFolder& operator=(const OwnerOnlyFolder&) = delete;

    void* descriptor() const { return descriptor_; }

private:
    void* descriptor_ = nullptr;
};

// The system's text for an error code in UTF-8, with its code.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    const std::string message = fs::path(wide).u8string();
    return (message.empty() ? "system error" : message) + " (error " + std::to_string(code) + ")";
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

namespace userfiles {

PerUserPlaces perUserPlaces() {
    const std::optional<fs::path> local = localApplicationData();
    if (!local) {
        throw Failure(kUsage,
                      "--per-user finds no folder of this user's: neither %LOCALAPPDATA% nor the "
                      "system names the local application data");
    }
    const fs::path folder = *local / L"hardware_IDR210";
    return {folder / L"token", folder / L"serve.log", folder};
}

std::string makeOwnerOnlyFolders(const fs::path& folder) {
    const OwnerOnlyFolder security;
    if (security.descriptor() == nullptr) {
        return "this program's user cannot be told";
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        std::error_code error;
        if (fs::is_directory(made, error)) {
            continue;
        }
        if (CreateDirectoryW(made.c_str(), &attributes) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return made.u8string() + ": " + systemMessage(GetLastError());
        }
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return folder.u8string() + " is no folder";
    }
    return std::string();
}

AppendedFile::~AppendedFile() {
    close();
}

std::string AppendedFile::open(const fs::path& path) {
    close();
    recording::OwnerOnlySecurity security;
    if (!security.valid()) {
        return "this program's user cannot be told";
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    // Written at its end only; others may read it meanwhile. A reparse point is opened itself,
    // not what it leads to, and then refused.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ, &attributes, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return systemMessage(GetLastError());
    }
    // One that was there keeps its own access list: it is narrowed.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::string refused = recording::whyNotOwnFile(file, security.user());
    if (refused.empty() && existed &&
        SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, static_cast<PACL>(security.list()), nullptr) != ERROR_SUCCESS) {
        refused = "has an access list that cannot be narrowed to its owner";
    }
    LARGE_INTEGER size{};
    if (refused.empty() && GetFileSizeEx(file, &size) == 0) {
        refused = "has a size that cannot be read";
    }
    if (!refused.empty()) {
        CloseHandle(file);
        return "it " + refused;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<std::uintmax_t>(size.QuadPart);
    return std::string();
}

void AppendedFile::write(const std::string& bytes) {
    DWORD written = 0;
    if (handle_ != -1 && WriteFile(handleOf(handle_), bytes.data(),
                                   static_cast<DWORD>(bytes.size()), &written, nullptr) != 0) {
        size_ += written;
    }
}

void AppendedFile::close() {
    if (handle_ != -1) {
        CloseHandle(handleOf(handle_));
        handle_ = -1;
    }
    size_ = 0;
}

std::string utcNow() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

std::optional<DivertedError> divertStandardError() {
    int ends[2];
    if (_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
        return std::nullopt;
    }
    // The windowless program has no standard error at all: -1.
    const int before = _dup(2);
    if (_dup2(ends[1], 2) != 0) {
        for (const int fd : {ends[0], ends[1], before}) {
            closeDescriptor(fd);
        }
        return std::nullopt;
    }
    _close(ends[1]);
    return DivertedError{ends[0], before};
}

void restoreStandardError(int before) {
    if (before >= 0) {
        _dup2(before, 2);
    } else {
        _close(2);
    }
}

// A console's stop requests come on a thread of their own.
void takeNoSignals() {}

long readDescriptor(int fd, char* bytes, std::size_t count) {
    return _read(fd, bytes, static_cast<unsigned>(count));
}

void writeDescriptor(int fd, const char* bytes, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const int put = _write(fd, bytes + written, static_cast<unsigned>(count - written));
        if (put <= 0) {
            return;
        }
        written += static_cast<std::size_t>(put);
    }
}

void closeDescriptor(int fd) {
    if (fd >= 0) {
        _close(fd);
    }
}

std::function<void()> keyToClose() {
    // A console that holds other programs too stays when this one ends; one whose keys do not
    // come to this program has nobody to press them.
    DWORD processes[2];
    DWORD mode = 0;
    if (GetConsoleProcessList(processes, 2) != 1 ||
        GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) {
        return {};
    }
    return [] {
        std::fputs("idr210: press a key to close this window\n", stderr);
        std::fflush(stderr);
        _getch();
    };
}

}  // namespace userfiles
