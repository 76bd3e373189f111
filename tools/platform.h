// What the command-line host does differently on POSIX systems and on Windows: loading the
// module, the program's folder, the terminal, the stop requests, and the file checks behind the
// portrait's result. platform_posix.cpp and platform_windows.cpp each give all of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace platform {

// The module library's file name, as the program looks for it beside itself.
extern const char* const kModuleFileName;

// Called first in main. POSIX: SIGPIPE blocked, so a write to a pipe nobody reads fails with
// EPIPE instead of ending the program unseen, and every file and folder the process makes (the
// reader's photo.bmp among them) made for its owner alone (umask 077). Windows: what goes to a
// console is handed to it as UTF-16 (WriteConsoleW), and redirected output is written byte for
// byte, without a carriage return put before each line end.
void prepareProcess();

// `name` in the folder that holds the running program; `name` alone when that folder is unknown.
std::string besideThisProgram(const char* name);

// Whether standard input or standard error is a terminal (on Windows a console; the null device
// is none).
bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// Whether the write to standard output that failed just now found a pipe whose reader has gone.
bool outputPipeClosed();
// Whether standard output is a pipe or a socket whose reading end has gone, seen without writing
// to it (POSIX: poll() finds an error or a hang-up on it, or no descriptor; Windows: the pipe's
// end is closing).
bool outputReaderGone();

// A loaded library, or null with `error` saying why not. POSIX: dlopen with the symbols kept to
// the library. Windows: LoadLibraryEx, the library's own folder searched first for the libraries
// it needs, so the SDK library beside the module is the one it gets.
void* openLibrary(const std::string& path, std::string& error);
void closeLibrary(void* library);
// A function of the SDK library that the module `library` loaded, or null when it has none.
void* sdkFunction(void* library, const char* name);
// The path of the library that holds `function`; empty when unknown.
std::string libraryOf(void* function);
// The SDK library the module loaded stays loaded until the program ends.
void keepSdkLoaded();

// A moment on the clock the file system stamps a file's changes with, comparable with those
// stamps. POSIX: nanoseconds of CLOCK_REALTIME_COARSE, the kernel's own clock for file times.
// Windows: 100-nanosecond ticks of GetSystemTimeAsFileTime, taken 16 ms early, a tick of the
// system's clock, which is all a file's stamp may trail it by (also under Wine, whose files have
// the Linux kernel's stamps).
using Instant = std::int64_t;
Instant changeClock();

// What tells a file from another one and when it last changed: its inode number and st_ctim, or
// on Windows its file index and ChangeTime. A rename or a copy changes the stamp.
struct FileStamp {
    std::uint64_t identity;
    Instant changed;
    bool operator==(const FileStamp& other) const {
        return std::tie(identity, changed) == std::tie(other.identity, other.changed);
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
// The stamp of the regular file at `path`, links not followed; none for anything else.
std::optional<FileStamp> regularFileStamp(const std::filesystem::path& path);
// Why no file can be made in `folder`; empty when one can.
std::string whyNotWritable(const std::filesystem::path& folder);
// The bytes this user may still write on the disk that holds `folder`; none when unknown.
std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder);

// Makes the file at `path` its owner's alone, a link never followed. POSIX: mode 0600.
// Windows: an access list with one entry, every right for this program's user, protected from the
// entries its folder passes on. Answers why it could not; empty when it is.
std::string keepForOwnerAlone(const std::filesystem::path& path);

// Why others than its owner may read or change the file at `path`; empty when none may. POSIX: a
// permission bit of the group or others. Windows: an entry of the file's access list that allows
// reading, writing or changing the list itself to anyone but the file's owner, this program's
// user, SYSTEM and the Administrators, or no list at all (which allows everyone everything).
std::string whyNotOwnersOnly(const std::filesystem::path& path);

// Keeps the port of the listening socket `socket` to it alone: no other socket may bind that
// address and port while it listens. POSIX: SO_REUSEADDR only, so that a restarted service takes
// its port while the old connections wait out their close. Windows: SO_EXCLUSIVEADDRUSE, since
// SO_REUSEADDR there would let another program bind the port too.
void keepPortExclusive(std::uintptr_t socket);

// Writes `bytes` as the whole of the file at `path`, created for its owner only (POSIX: mode
// 0600, also when it existed; Windows: the folder's access rules apply). Answers false when the
// file cannot be made or written whole.
bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes);
// Runs this program again with `arguments` (the first is the program's name) in its place:
// POSIX replaces the process, Windows runs it, waits and ends with its exit code. Returns only
// when it could not be started, with the reason.
std::string runThisProgramInstead(const std::vector<std::string>& arguments);

}  // namespace platform

// The stop requests of a watch and of the service: POSIX's SIGINT, SIGTERM and SIGPIPE, or the
// Windows console's Ctrl-C and Ctrl-Break, and its closing, logging off and shutting down, for
// which the system waits (at most some five seconds) until the program has ended by itself. From
// construction to the end of the program they wait to be taken where the watch asks for them: in
// the wait between polls and before each of the device's operations. A request that comes during an
// SDK call, or while the device starts, ends the watch when that operation returns, none is lost,
// and the device is always stopped and the module unloaded.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits `ms` milliseconds; answers false when a stop was requested, now or before.
    bool wait(int ms);
    // Answers whether a stop was requested, without waiting.
    bool stopped();

private:
    bool stopped_ = false;
};
