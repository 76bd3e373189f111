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

// The program's arguments in UTF-8. POSIX: `argv` as given. Windows: the command line as UTF-16
// (GetCommandLineW), split as the C runtime splits it: `argv` went through the ANSI code page,
// whose best-fit mapping makes a full-width "－－module" "--module" and a name it lacks "?".
std::vector<std::string> programArguments(int argc, char** argv);

// A UTF-8 path as the host framework, the module and the simulated SDK take paths: POSIX: the same
// bytes; Windows: in the ANSI code page, as a host built for it hands them over (GBK at a Chinese
// desk); none when that code page lacks one of its characters. fromHostPath is the way back.
std::optional<std::string> hostPath(const std::string& path);
std::string fromHostPath(const std::string& path);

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
// the library. Windows: LoadLibraryEx, the libraries it needs from its own folder, the program's
// and the system's alone (never the current directory or PATH), so the SDK library beside the
// module is the one it gets; a DLL it needs that is missing or of another width is named.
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
// Why the file at `path` cannot be moved or replaced now ("is held open by …"): POSIX: never
// said (empty); Windows: another program holds it open without letting it be deleted, as a virus
// scanner does for a moment. Empty when nothing tells.
std::string whyHeldOpen(const std::filesystem::path& path);
// The bytes this user may still write on the disk that holds `folder`; none when unknown.
std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder);

// Makes the file at `path` its owner's alone, a link never followed. POSIX: mode 0600.
// Windows: an access list with one entry, every right for this program's user, protected from the
// entries its folder passes on. Answers why it could not; empty when it is.
std::string keepForOwnerAlone(const std::filesystem::path& path);

// Why the file at `path` is not this user's alone; empty when it is. POSIX: another owner than
// this program's user, or a permission bit of the group or others. Windows: an owner other than
// this program's user, the Administrators or SYSTEM, or an entry of its access list that lets
// anyone else read, write or delete it or change the list, or no list at all
// (recording::whyNotOwnersOnly).
std::string whyNotOwnersOnly(const std::filesystem::path& path);

// Keeps the port of the listening socket `socket` to it alone: no other socket may bind that
// address and port while it listens. POSIX: SO_REUSEADDR only, so that a restarted service takes
// its port while the old connections wait out their close. Windows: SO_EXCLUSIVEADDRUSE, since
// SO_REUSEADDR there would let another program bind the port too.
void keepPortExclusive(std::uintptr_t socket);

// Writes `bytes` as the whole of the file at `path`, created for its owner only (POSIX: mode
// 0600; Windows: an access list of this user alone), never through a link. A file that was there
// is replaced when `replace` (narrowed, if it is this user's regular file of one name), else left
// alone. Answers false when the file cannot be made or written whole, with the system's reason in
// `why` when given.
bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes, bool replace = true,
                        std::string* why = nullptr);

// Fills `bytes` (at most 256) from the system's generator of random numbers (POSIX: getrandom;
// Windows: BCryptGenRandom); false when it gives none.
bool randomBytes(unsigned char* bytes, std::size_t count);
// Runs this program again with `arguments` (the first is the program's name) in its place:
// POSIX replaces the process, Windows runs it, waits and ends with its exit code (a Ctrl-C or the
// console's closing waits for that program's end too, so its verdict and exit code are not lost).
// Returns only when it could not be started, with the reason.
std::string runThisProgramInstead(const std::vector<std::string>& arguments);

}  // namespace platform

// The stop requests of a watch and of the service: POSIX's SIGINT, SIGTERM and SIGPIPE, or the
// Windows console's Ctrl-C and Ctrl-Break, and its closing, logging off and shutting down (the last
// two also as the end-of-session messages to a hidden window), for which the system waits (at most
// some five seconds) until the program has ended by itself. From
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
