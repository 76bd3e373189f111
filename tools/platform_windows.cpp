// The command-line host on Windows: the command line as UTF-16, LoadLibraryEx, GetModuleFileNameW,
// the console's control handler, WriteConsoleW, file indexes, GetDiskFreeSpaceExW, the files'
// access lists and a socket option. Every string inside is UTF-8, every system call takes UTF-16.
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/owner_only_windows.h"
#include "tools/pe_image.h"
#include "tools/platform.h"

namespace {

// The SDK library the module imports, by the name it is loaded under.
constexpr const wchar_t* kSdkLibrary = L"sdtapi.dll";

bool isConsole(DWORD handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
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

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// The system's text for an error code in UTF-8, without its closing full stop and line end, and
// with its code. Its inserts ("%1") are left out, as nothing fills them.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    for (std::wstring::size_type insert; (insert = wide.find(L"%1")) != std::wstring::npos;) {
        wide.erase(insert, 2);
    }
    std::string message = utf8(wide);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "system error" : message) + " (error " + std::to_string(code) + ")";
}

// The program's own file.
std::wstring thisProgram() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < self.size()) {
            self.resize(length);
            return self;
        }
        self.resize(self.size() * 2);
    }
}

// The PE image of the file at `path`; none when it cannot be read or is no PE file.
std::optional<PeImage> imageOf(const std::filesystem::path& path) {
    constexpr std::uintmax_t kLargestRead = 64 * 1024 * 1024;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kLargestRead) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return readPeImage(bytes);
}

// Where the system takes `name` from for a library in `folder`: the one loaded already, else the
// library's own folder, the program's and the system's; empty when it is in none of them.
std::filesystem::path whereLoaded(const std::string& name, const std::filesystem::path& folder) {
    const std::wstring wide = widened(name);
    if (GetModuleHandleW(wide.c_str()) != nullptr) {
        return std::filesystem::path(wide);
    }
    wchar_t system[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
    std::vector<std::filesystem::path> folders{folder,
                                               std::filesystem::path(thisProgram()).parent_path()};
    if (systemLength > 0 && systemLength < MAX_PATH) {
        folders.emplace_back(std::wstring(system, systemLength));
    }
    for (const std::filesystem::path& place : folders) {
        std::error_code error;
        if (std::filesystem::is_regular_file(place / wide, error)) {
            return place / wide;
        }
    }
    return std::filesystem::path();
}

// Why the library at `path` did not load with `code`, the system's error 126 (a module not found)
// or 193 (no valid program): the DLL it needs that is missing or is of another width, named where
// its file tells, since the system's message names none.
std::string whyNotLoaded(const std::filesystem::path& path, DWORD code) {
    const std::optional<PeImage> image = imageOf(path);
    if (!image) {
        return code == ERROR_BAD_EXE_FORMAT ? "it is no Windows DLL (error 193)"
                                            : systemMessage(code);
    }
    if (image->machine != kMachineI386) {
        return "it is no 32-bit DLL, which this 32-bit program needs (error 193)";
    }
    for (const std::string& name : image->imports) {
        const std::filesystem::path found = whereLoaded(name, path.parent_path());
        if (found.empty()) {
            return "the DLL " + name +
                   " it needs is missing: neither its folder, this program's nor the system's "
                   "holds it (error " +
                   std::to_string(code) + ")";
        }
        const std::optional<PeImage> needed =
            found.has_parent_path() ? imageOf(found) : std::nullopt;
        if (needed && needed->machine != kMachineI386) {
            return "the DLL " + name + " it needs is no 32-bit DLL: " + utf8(found.native()) +
                   " (error " + std::to_string(code) + ")";
        }
    }
    return "a DLL that its DLLs need is missing or of another width (error " +
           std::to_string(code) + ")";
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

// The class of the hidden window that hears of the session's end.
constexpr const wchar_t* kSessionWindowClass = L"idr210-session-end";

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends when this returns: it waits instead, as the console's handler
            // does, while the program stops the device; exit ends this thread too.
            if (wParam != FALSE) {
                SetEvent(stopEvent());
                Sleep(INFINITE);
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A program that loads USER32 (ACE does) hears of logging off and shutting down as window
// messages to its top-level windows, never through the console's handler: a hidden window of
// its own, on a thread that waits for its messages.
DWORD WINAPI hearSessionEnd(void*) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSessionWindowClass;
    RegisterClassW(&windowClass);
    if (CreateWindowExW(0, kSessionWindowClass, L"idr210", 0, 0, 0, 0, 0, nullptr, nullptr,
                        windowClass.hInstance, nullptr) == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

// The program run in this one's place, which the console's events wait for.
HANDLE otherProgram = nullptr;

BOOL WINAPI waitForTheOtherProgram(DWORD type) {
    // Closing the console, logging off and shutting down end this program when the handler
    // returns, while the other one still stops its device.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(otherProgram, INFINITE);
    }
    return TRUE;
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

std::uint64_t identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
           information.nFileIndexLow;
}

// simulator\ beside the folder of the program, where the ZIP and the installer keep the simulated
// reader apart from bin\; empty when the program's path is unknown. 32768 characters hold the
// longest path the system has, with its terminating zero.
std::filesystem::path simulatorFolder() {
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length == self.size()) {
        return {};
    }
    return std::filesystem::path(self.c_str()).parent_path().parent_path() / L"simulator";
}

}  // namespace

namespace platform {

const char* const kModuleFileName = "hardware_IDR210.dll";

void prepareProcess() {
    // The module's sdtapi.dll is found in simulator\ when none lies in the module's own folder,
    // which is searched first: the maker's DLL beside the module takes the simulator's place. The
    // folder also takes the current directory's place in the search.
    const std::filesystem::path simulator = simulatorFolder();
    if (!simulator.empty()) {
        SetDllDirectoryW(simulator.c_str());
    }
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

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8(split[i]));
    }
    LocalFree(split);
    return arguments;
}

std::optional<std::string> hostPath(const std::string& path) {
    const std::wstring wide = widened(path);
    if (wide.empty()) {
        return std::string();
    }
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        narrow.data(), size, nullptr, &lost);
    if (size == 0 || lost) {
        return std::nullopt;
    }
    return narrow;
}

std::string fromHostPath(const std::string& path) {
    const int size =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
    return utf8(wide);
}

std::string besideThisProgram(const char* name) {
    const std::wstring self = thisProgram();
    if (self.empty()) {
        return name;
    }
    return (std::filesystem::path(self).parent_path() / name).u8string();
}

bool standardInputIsTerminal() {
    return standardStreams().inputIsConsole;
}

bool standardErrorIsTerminal() {
    return standardStreams().errorIsConsole;
}

bool outputPipeClosed() {
    // The C runtime names a pipe closed at its reader's end an invalid argument; the system's own
    // code tells (Wine's is ERROR_PIPE_NOT_CONNECTED).
    const DWORD code = GetLastError();
    return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ||
           code == ERROR_PIPE_NOT_CONNECTED;
}

bool outputReaderGone() {
    // What NtQueryInformationFile answers of a pipe's end (FilePipeLocalInformation), as the
    // system lays it out; a pipe's end is "closing" once the other end has gone.
    struct PipeLocalInformation {
        ULONG type;
        ULONG configuration;
        ULONG maximumInstances;
        ULONG currentInstances;
        ULONG inboundQuota;
        ULONG readDataAvailable;
        ULONG outboundQuota;
        ULONG writeQuotaAvailable;
        ULONG state;
        ULONG end;
    };
    constexpr int kPipeLocalInformation = 24;
    constexpr ULONG kPipeClosing = 4;
    using QueryFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    static const auto query = reinterpret_cast<QueryFile>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (query == nullptr || GetFileType(output) != FILE_TYPE_PIPE) {
        return false;
    }
    IO_STATUS_BLOCK status{};
    PipeLocalInformation pipe{};
    return query(output, &status, &pipe, sizeof pipe, kPipeLocalInformation) >= 0 &&
           pipe.state == kPipeClosing;
}

void* openLibrary(const std::string& path, std::string& error) {
    // The libraries it needs come from its own folder, the program's and the system's, never from
    // the current directory or PATH, where anyone may have put one of the same name. No message
    // box for a file that is no library: the failure is said on the console.
    std::error_code absoluteError;
    const std::filesystem::path full =
        std::filesystem::absolute(std::filesystem::u8path(path), absoluteError).make_preferred();
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const HMODULE library = LoadLibraryExW(
        full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    const DWORD code = GetLastError();
    SetErrorMode(previousMode);
    if (library == nullptr) {
        error = code == ERROR_MOD_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT
                    ? whyNotLoaded(full, code)
                    : systemMessage(code);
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
    return std::filesystem::path(path).u8string();
}

void keepSdkLoaded() {
    HMODULE sdk = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, kSdkLibrary, &sdk);
}

Instant changeClock() {
    // A tick of the system's clock, 15.6 ms, rounded up.
    constexpr Instant kClockTick = 160000;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<Instant>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - kClockTick;
}

std::optional<FileStamp> regularFileStamp(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    const bool known = GetFileInformationByHandle(file, &information) != 0 &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    CloseHandle(file);
    if (!known ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::nullopt;
    }
    return FileStamp{identityOf(information), times.ChangeTime.QuadPart};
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

std::string whyHeldOpen(const std::filesystem::path& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return std::string();
    }
    return GetLastError() == ERROR_SHARING_VIOLATION
               ? "is held open by another program, a virus scanner perhaps"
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

std::string keepForOwnerAlone(const std::filesystem::path& path) {
    const auto information = fileInformation(path);
    if (!information ||
        (information->dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return "not a regular file";
    }
    recording::OwnerOnlySecurity security;
    if (!security.valid()) {
        return "this program's user is unknown";
    }
    std::wstring name = path.wstring();
    const DWORD code =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, static_cast<PACL>(security.list()), nullptr);
    return code == ERROR_SUCCESS ? std::string() : systemMessage(code);
}

std::string whyNotOwnersOnly(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        return "has access rules that cannot be read: " + systemMessage(code);
    }
    std::vector<unsigned char> userStorage;
    std::string why = recording::whyNotOwnersOnly(descriptor, recording::processUser(userStorage));
    LocalFree(descriptor);
    if (!why.empty()) {
        why +=
            "; icacls \"" + path.u8string() +
            "\" /inheritance:r /grant:r \"%USERNAME%:F\" keeps a file of this user's to this user";
    }
    return why;
}

void keepPortExclusive(std::uintptr_t socket) {
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes, bool replace,
                        std::string* why) {
    recording::OwnerOnlySecurity security;
    if (!security.valid()) {
        if (why != nullptr) {
            *why = "this program's user cannot be told";
        }
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    // A reparse point is opened itself, not what it leads to, and then refused.
    const HANDLE file =
        CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                    0, &attributes, replace ? OPEN_ALWAYS : CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (why != nullptr) {
            *why = systemMessage(GetLastError());
        }
        return false;
    }
    // Only a file of this user's, as on POSIX systems. One that was there keeps its own access
    // list: it is narrowed and emptied, or nothing is written to it.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::string refused = recording::whyNotOwnFile(file, security.user());
    if (refused.empty() && existed &&
        (SetSecurityInfo(file, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, static_cast<PACL>(security.list()), nullptr) != ERROR_SUCCESS ||
         SetEndOfFile(file) == 0)) {
        refused = "has an access list that cannot be narrowed to its owner";
    }
    if (!refused.empty()) {
        if (why != nullptr) {
            *why = "it " + refused;
        }
        CloseHandle(file);
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    return CloseHandle(file) != 0 && whole;
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::string runThisProgramInstead(const std::vector<std::string>& arguments) {
    const std::wstring self = thisProgram();
    if (self.empty()) {
        return systemMessage(GetLastError());
    }
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quotedArgument(widened(argument));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    std::fflush(stderr);
    // The program shares the console: a Ctrl-C reaches both, and this one waits for the other's
    // verdict and exit code. A handler, not Ctrl-C ignored, which the program would inherit.
    SetConsoleCtrlHandler(waitForTheOtherProgram, TRUE);
    if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return systemMessage(GetLastError());
    }
    CloseHandle(process.hThread);
    otherProgram = process.hProcess;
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
    if (const HANDLE thread = CreateThread(nullptr, 0, hearSessionEnd, nullptr, 0, nullptr)) {
        CloseHandle(thread);
    }
}

bool StopSignals::wait(int ms) {
    if (!stopped_ && WaitForSingleObject(stopEvent(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0) {
        stopped_ = true;
    }
    return !stopped_;
}

bool StopSignals::stopped() {
    return !wait(0);
}
