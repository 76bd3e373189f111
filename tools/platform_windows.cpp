// The command-line host on Windows: LoadLibraryEx, GetModuleFileNameW, the console's control
// handler, WriteConsoleW, file indexes, GetDiskFreeSpaceExW, the files' access lists and a socket
// option.
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/owner_only_windows.h"
#include "tools/platform.h"

namespace {

// The SDK library the module imports, by the name it is loaded under.
constexpr const wchar_t* kSdkLibrary = L"sdtapi.dll";

bool isConsole(DWORD handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}

// The system's text for an error code, without its closing full stop and line end.
std::string systemMessage(DWORD code) {
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   buffer, sizeof buffer, nullptr);
    std::string text = buffer[0] != '\0' ? buffer : "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// UTF-8 as UTF-16, for the system's wide functions.
std::wstring widened(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// One argument of a command line, quoted so that the C runtime's parser gives it back unchanged.
std::wstring quotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

HANDLE ownCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

// What standard input, output and error were when the program started: the console's output
// is later read from a pipe.
struct StandardStreams {
    bool inputIsConsole = isConsole(STD_INPUT_HANDLE);
    bool outputIsConsole = isConsole(STD_OUTPUT_HANDLE);
    bool errorIsConsole = isConsole(STD_ERROR_HANDLE);
    // A handle of the program's own: the C runtime closes the standard one when the pipe takes
    // its place.
    HANDLE console = ownCopy(GetStdHandle(outputIsConsole ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
};

const StandardStreams& standardStreams() {
    static const StandardStreams streams;
    return streams;
}

// The C runtime writes bytes to a console in its own code page, and a byte at a time when
// unbuffered. So the program's UTF-8 for the console goes through a pipe, and a thread writes
// what comes there as UTF-16 with WriteConsoleW, whatever the console's code page.
HANDLE consoleThread = nullptr;
HANDLE consolePipe = nullptr;

// The length of a UTF-8 text without the cut sequence at its end, which waits for the rest.
std::size_t wholeCharacters(const char* text, std::size_t length) {
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(text[length - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return needed > back ? length - back : length;
        }
    }
    return length;
}

DWORD WINAPI writeToConsole(void*) {
    std::string pending;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(consolePipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        pending.append(chunk, got);
        const std::size_t whole = wholeCharacters(pending.data(), pending.size());
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), wide.data(),
                            length);
        DWORD written = 0;
        WriteConsoleW(standardStreams().console, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
        pending.erase(0, whole);
    }
    return 0;
}

// At the end everything written reaches the console before the program goes.
void finishConsoleOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (standardStreams().outputIsConsole) {
        _close(_fileno(stdout));
    }
    if (standardStreams().errorIsConsole) {
        _close(_fileno(stderr));
    }
    WaitForSingleObject(consoleThread, INFINITE);
}

void writeConsoleThroughPipe() {
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&consolePipe, &writeEnd, nullptr, 0)) {
        return;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
    consoleThread = CreateThread(nullptr, 0, writeToConsole, nullptr, 0, nullptr);
    if (fd < 0 || consoleThread == nullptr) {
        return;
    }
    // One pipe for both, so that the console shows them in the order they were written.
    if (standardStreams().outputIsConsole) {
        _dup2(fd, _fileno(stdout));
    }
    if (standardStreams().errorIsConsole) {
        _dup2(fd, _fileno(stderr));
    }
    _close(fd);
    std::atexit(finishConsoleOutput);
}

// Set by the console's control handler, on its own thread, and waited for by the watch.
HANDLE stopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(stopEvent());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the program as soon as this returns: it waits here instead, while
            // the program stops the device and unloads the module; exit ends this thread too.
            SetEvent(stopEvent());
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

// An account's name as the system gives it ("DESK\clerk", "Everyone"), else its SID's text.
std::string accountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use{};
    std::wstring text;
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use) != 0) {
        text = domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else {
        wchar_t* sidText = nullptr;
        if (ConvertSidToStringSidW(sid, &sidText) == 0) {
            return "an unknown account";
        }
        text = sidText;
        LocalFree(sidText);
    }
    return std::filesystem::path(text).string();
}

// Whether `sid` is the file's owner or one of the accounts that can take any file anyway.
bool trustedAccount(PSID sid, PSID owner, PSID user) {
    return (owner != nullptr && EqualSid(sid, owner) != 0) ||
           (user != nullptr && EqualSid(sid, user) != 0) ||
           IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0;
}

std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(const std::filesystem::path& path) {
    // No access asked for: the attributes and the index can be read of a file another program
    // holds open, and a folder opens too.
    const HANDLE file = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return information;
}

platform::FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<platform::FileIdentity>(information.nFileIndexHigh) << 32) |
           information.nFileIndexLow;
}

}  // namespace

namespace platform {

const char* const kModuleFileName = "hardware_IDR210.dll";

void prepareProcess() {
    const StandardStreams& streams = standardStreams();
    if (streams.outputIsConsole || streams.errorIsConsole) {
        writeConsoleThroughPipe();
    }
    // A file or a pipe gets the same bytes as on every other system, without a carriage return
    // put before each line end.
    if (!streams.outputIsConsole) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    if (!streams.errorIsConsole) {
        _setmode(_fileno(stderr), _O_BINARY);
    }
}

std::string besideThisProgram(const char* name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return name;
        }
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return (std::filesystem::path(self).parent_path() / name).string();
}

bool standardInputIsTerminal() {
    return standardStreams().inputIsConsole;
}

bool standardErrorIsTerminal() {
    return standardStreams().errorIsConsole;
}

bool outputPipeClosed() {
    // The C runtime names a pipe closed at its reader's end an invalid argument; the system's own
    // code tells.
    const DWORD code = GetLastError();
    return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE;
}

void* openLibrary(const std::string& path, std::string& error) {
    // The folder of a library named by its full path is searched first for the libraries it
    // needs. No message box for a file that is no library: the failure is said on the console.
    const std::filesystem::path full = std::filesystem::absolute(path).make_preferred();
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(previousMode);
    if (library == nullptr) {
        error = systemMessage(code);
    }
    return reinterpret_cast<void*>(library);
}

void closeLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

void* sdkFunction(void*, const char* name) {
    // A library's exports are its own alone, so the function is looked up in the SDK library the
    // module imported.
    const HMODULE sdk = GetModuleHandleW(kSdkLibrary);
    return sdk != nullptr ? reinterpret_cast<void*>(GetProcAddress(sdk, name)) : nullptr;
}

std::string libraryOf(void* function) {
    HMODULE library = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(function), &library) == 0) {
        return std::string();
    }
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length == path.size()) {
        return std::string();
    }
    path.resize(length);
    return std::filesystem::path(path).string();
}

void keepSdkLoaded() {
    HMODULE sdk = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, kSdkLibrary, &sdk);
}

std::map<std::string, FileIdentity> folderEntries(const std::filesystem::path& folder) {
    std::map<std::string, FileIdentity> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto information = fileInformation(entry->path())) {
            entries[entry->path().filename().string()] = identityOf(*information);
        }
    }
    return entries;
}

std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path) {
    const auto information = fileInformation(path);
    if (!information ||
        (information->dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::nullopt;
    }
    return identityOf(*information);
}

std::string whyNotWritable(const std::filesystem::path& folder) {
    // Windows keeps no write bit on a folder: whether a file can be made there is learnt by
    // making one, which goes again when closed.
    const std::filesystem::path probe =
        folder / ("idr210-" + std::to_string(GetCurrentProcessId()) + ".probe");
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return std::string();
    }
    const DWORD code = GetLastError();
    // A full disk or a probe left behind is no matter of permission.
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ? systemMessage(code)
                                                                      : std::string();
}

std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(folder, error);
    ULARGE_INTEGER available{};
    if (error || GetDiskFreeSpaceExW(full.c_str(), &available, nullptr, nullptr) == 0) {
        return std::nullopt;
    }
    return available.QuadPart;
}

std::string whyNotOwnersOnly(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &list, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        return "has access rules that cannot be read: " + systemMessage(code);
    }
    // Reading, writing, and what would let an account give itself either.
    constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                          GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                          WRITE_OWNER;
    std::vector<unsigned char> userStorage;
    const PSID user = static_cast<PSID>(recording::processUser(userStorage));
    std::string why;
    if (list == nullptr) {
        why = "has no access list, so everyone may read it";
    }
    for (DWORD index = 0; list != nullptr && why.empty() && index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(list, index, &entry) == 0) {
            why = "has an access list that cannot be read";
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries that deny only narrow the access; an entry only for files made inside applies
        // to none here. An entry of any other kind is not understood, and refused.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            why = "has an access list with entries of a kind this program does not check";
            break;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kReadOrChange) != 0 && !trustedAccount(sid, owner, user)) {
            why = "may be read or written by " + accountName(sid) + " beside its owner; icacls " +
                  path.string() + " /inheritance:r /grant:r \"%USERNAME%:F\" keeps it the owner's";
        }
    }
    LocalFree(descriptor);
    return why;
}

void keepPortExclusive(std::uintptr_t socket) {
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::string writeOwnerOnlyFile(const std::string& path, const std::string& bytes,
                               const std::string& source) {
    recording::OwnerOnlySecurity security;
    if (!security.valid()) {
        return systemMessage(GetLastError());
    }
    // The file read, by the name it was read through, links followed.
    const HANDLE read = CreateFileW(std::filesystem::u8path(source).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION original{};
    const bool known = read != INVALID_HANDLE_VALUE && GetFileInformationByHandle(read, &original);
    if (read != INVALID_HANDLE_VALUE) {
        CloseHandle(read);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    // A reparse point (a symbolic link, a junction) is opened itself, never followed; the file is
    // emptied only once it is known to be no file that must stay.
    const HANDLE file = CreateFileW(std::filesystem::u8path(path).c_str(),
                                    GENERIC_WRITE | WRITE_DAC, 0, &attributes, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return systemMessage(GetLastError());
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION information{};
    std::string why;
    if (!GetFileInformationByHandle(file, &information)) {
        why = systemMessage(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "it is a symbolic link or another reparse point, which is not followed";
    } else if (GetFileType(file) != FILE_TYPE_DISK ||
               (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "it is no regular file";
    } else if (known && original.dwVolumeSerialNumber == information.dwVolumeSerialNumber &&
               identityOf(original) == identityOf(information)) {
        why = "it is " + source + " itself";
    } else if (existed &&
               SetSecurityInfo(file, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, static_cast<PACL>(security.list()),
                               nullptr) != ERROR_SUCCESS) {
        // A file that was there keeps its own access list through the opening: it is narrowed,
        // or nothing is written to it.
        why = systemMessage(GetLastError());
    } else if (!SetEndOfFile(file)) {
        why = systemMessage(GetLastError());
    }
    DWORD written = 0;
    if (why.empty() &&
        (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0 ||
         written != bytes.size())) {
        why = systemMessage(GetLastError());
    }
    if (CloseHandle(file) == 0 && why.empty()) {
        why = systemMessage(GetLastError());
    }
    return why;
}

std::string runThisProgramInstead(const std::vector<std::string>& arguments) {
    std::wstring self(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) {
        return systemMessage(GetLastError());
    }
    self.resize(length);
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quotedArgument(widened(argument));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    std::fflush(stderr);
    if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return systemMessage(GetLastError());
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    std::exit(static_cast<int>(code));
}

}  // namespace platform

StopSignals::StopSignals() {
    stopEvent();
    // A program started in a process group of its own begins with Ctrl-C ignored; the watch
    // takes it all the same.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool StopSignals::signalled(int ms) {
    return WaitForSingleObject(stopEvent(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}
