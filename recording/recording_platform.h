// What the recording SDK library does differently on POSIX systems and on Windows: loading the
// real SDK library and finding its functions, its own folder, the process's command line, the
// current directory and the recording file, created for its owner only. recording_posix.cpp and
// recording_windows.cpp each give all of it; every string is UTF-8 on Windows, the system's
// bytes on POSIX systems.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace recording {

// The real SDK library's file name in the recording library's own folder, its default place.
extern const char* const kDefaultRealSdk;

// An environment variable's value; empty when it is not set.
std::string environmentVariable(const char* name);

// The folder that holds this library (POSIX: dladdr; Windows: GetModuleHandleEx and
// GetModuleFileName of its own module, never the current directory); empty when unknown.
std::string ownFolder();

// The library at the absolute `path`, loaded for the rest of the process; null with `error`
// saying why not. Windows: its own folder is searched first for the libraries it needs.
void* openLibrary(const std::string& path, std::string& error);
// A function of `library` by its exported name; null when it has none.
void* findFunction(void* library, const char* name);
// Whether `function` is this library's own code, as when the real SDK library named is this one.
bool isInThisLibrary(void* function);

// The process's arguments (POSIX: /proc/self/cmdline; Windows: its command line, split as the C
// runtime splits it).
std::vector<std::string> commandLine();
std::string currentDirectory();

// The recording file opened for appending, created for its owner only and narrowed to its owner
// when it existed (POSIX: mode 0600; Windows: a protected access list that allows the user the
// process runs as, and nobody else). A file that cannot be opened gives a null one.
class RecordingFile {
public:
    explicit RecordingFile(const std::string& path);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    bool isOpen() const;
    // Writes the whole text; stops at the first failed write. Allocates nothing and makes only
    // the system's write call, so a crash's handler may use it.
    void append(const char* text, std::size_t size);

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whom a crash inside a watched call tells: `crashed` once, from the crash's handler, with what
// crashed (POSIX: the signal's name; Windows: the exception's code); the crash then goes on as it
// would without the recording library. `abandoned` (Windows only) when a handler of the caller's
// took the crash and the call's frame is unwound, so it never returns.
struct CrashWatch {
    void (*crashed)(const char* what, void* context);
    void (*abandoned)(void* context);
    void* context;
};

// Answers `call(callContext)`, watched for crashes. POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT of the calling thread, caught while the call runs and handed on to the handlers they had
// before; Windows: a structured exception that the real library does not handle itself.
int callWatched(int (*call)(void*), void* callContext, const CrashWatch& watch);

}  // namespace recording
