// The recording SDK library's Windows part: LoadLibraryEx, GetProcAddress, its own module's
// folder, the command line split by CommandLineToArgvW, the recording file for its owner alone.
// Every string is UTF-8, every system call takes UTF-16.
#include <windows.h>
// After windows.h, which these need.
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "recording/owner_only_windows.h"
#include "recording/recording_platform.h"

namespace recording {
namespace {

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

std::string utf8(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    if (length < 0 && !result.empty()) {
        result.pop_back();
    }
    return result;
}

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? utf8(text, static_cast<int>(length)) : "";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "system error" : message) + " (error " + std::to_string(code) + ")";
}

// A frame of the thread's chain of structured exception handlers (32-bit Windows keeps it at
// fs:[0]), with the watch it tells.
struct WatchFrame {
    WatchFrame* next;
    void* handler;
    const CrashWatch* watch;
};

// Called for an exception that every handler inside the real library passed over, and again
// when a handler of the caller's unwinds past this frame; searching goes on in both cases, so
// the caller's handlers and the system see the exception as without this library.
extern "C" EXCEPTION_DISPOSITION __cdecl onException(EXCEPTION_RECORD* record, void* frame,
                                                     CONTEXT*, void*) {
    auto* watched = static_cast<WatchFrame*>(frame);
    if (watched->watch == nullptr) {
        return ExceptionContinueSearch;
    }
    const CrashWatch* watch = watched->watch;
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        watched->watch = nullptr;
        watch->abandoned(watch->context);
        return ExceptionContinueSearch;
    }
    char what[32];
    std::snprintf(what, sizeof what, "exception 0x%08lx", record->ExceptionCode);
    watch->crashed(what, watch->context);
    return ExceptionContinueSearch;
}

}  // namespace

int callWatched(int (*call)(void*), void* callContext, const CrashWatch& watch) {
    WatchFrame frame{reinterpret_cast<WatchFrame*>(__readfsdword(0)),
                     reinterpret_cast<void*>(&onException), &watch};
    // The frame is whole before the chain names it, and the chain is put back after the call.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    __writefsdword(0, reinterpret_cast<DWORD>(&frame));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int result = call(callContext);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    __writefsdword(0, reinterpret_cast<DWORD>(frame.next));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return result;
}

const char* const kDefaultRealSdk = "sdtapi_real.dll";

std::string environmentVariable(const char* name) {
    // The system's own block, not the C runtime's copy of it made in the ANSI code page.
    const std::wstring wideName = wide(name);
    std::wstring value(GetEnvironmentVariableW(wideName.c_str(), nullptr, 0), L'\0');
    if (value.empty()) {
        return "";
    }
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    return length > 0 && length < value.size() ? utf8(value.c_str()) : "";
}

std::string ownFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ownFolder), &self)) {
        return "";
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return "";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? "" : utf8(path.substr(0, separator).c_str());
}

void* openLibrary(const std::string& path, std::string& error) {
    // The libraries it needs from its own folder, the program's and the system's, never from the
    // current directory or PATH, where anyone may have put one of the same name; never
    // unloaded, as the host keeps the SDK library it loaded. The folder is searched only for a
    // path written with backslashes.
    std::wstring preferred = wide(path);
    std::replace(preferred.begin(), preferred.end(), L'/', L'\\');
    HMODULE library =
        LoadLibraryExW(preferred.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        error = systemMessage(GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* findFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool isInThisLibrary(void* function) {
    HMODULE found = nullptr;
    HMODULE own = nullptr;
    constexpr DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return GetModuleHandleExW(flags, static_cast<LPCWSTR>(function), &found) &&
           GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&isInThisLibrary), &own) &&
           found == own;
}

std::vector<std::string> commandLine() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8(split[i]));
    }
    LocalFree(split);
    return arguments;
}

std::string currentDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, path.data());
    return length > 0 && length < size ? utf8(path.c_str()) : "";
}

RecordingFile::RecordingFile(const std::string& path) {
    OwnerOnlySecurity security;
    if (!security.valid()) {
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
    // Appending only: every write lands at the end, also beside another process's. A reparse
    // point (a link, a junction) is opened itself, not what it leads to, and then refused.
    HANDLE file =
        CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    // Only a file of this user's, as on POSIX systems: the owner of a file another user left
    // could change its access list again, and a handle opened before keeps its access. One of
    // this user's that was there already is narrowed too, or not written to.
    if (whyNotOwnFile(file, security.user()).empty() &&
        (!existed ||
         SetSecurityInfo(file, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, static_cast<PACL>(security.list()), nullptr) == ERROR_SUCCESS)) {
        handle_ = file;
    } else {
        CloseHandle(file);
    }
}

RecordingFile::~RecordingFile() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool RecordingFile::isOpen() const {
    return handle_ != nullptr;
}

void RecordingFile::append(const char* text, std::size_t size) {
    const char* data = text;
    std::size_t left = size;
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(left), &written, nullptr) ||
            written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

}  // namespace recording
