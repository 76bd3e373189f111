// What the command-line host does differently on POSIX systems and on Windows: loading the
// module, the program's folder, the terminal, the stop requests, and the file checks behind the
// portrait's result. platform_posix.cpp and platform_windows.cpp each give all of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The module library's file name, as the program looks for it beside itself.
extern const char* const kModuleFileName;

// Called first in main. POSIX: SIGPIPE blocked, so a write to a pipe nobody reads fails with
// EPIPE instead of ending the program unseen. Windows: what goes to a console is handed to it as
// UTF-16 (WriteConsoleW), and redirected output is written byte for byte, without a carriage
// return put before each line end.
void prepareProcess();

// `name` in the folder that holds the running program; `name` alone when that folder is unknown.
std::string besideThisProgram(const char* name);

// Whether standard input or standard error is a terminal (on Windows a console; the null device
// is none).
bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// Whether the write to standard output that failed just now found a pipe whose reader has gone.
bool outputPipeClosed();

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

// What tells a file from another one in the same folder: its inode number, or on Windows its
// file index.
using FileIdentity = std::uint64_t;
// Every entry of `folder` by name, links not followed; empty when the folder cannot be read.
std::map<std::string, FileIdentity> folderEntries(const std::filesystem::path& folder);
// The identity of the regular file at `path`, links not followed; none for anything else.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);
// Why no file can be made in `folder`; empty when one can.
std::string whyNotWritable(const std::filesystem::path& folder);
// The bytes this user may still write on the disk that holds `folder`; none when unknown.
std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder);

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
// 0600; Windows: an access list for its owner alone), narrowed so when it existed. Refuses, with
// nothing changed, a `path` that is a symbolic link (Windows: any reparse point), that is no
// regular file, or that is the file `source` names, by whatever name or link: the file the bytes
// were read from. Answers why it refused or could not write the file whole; empty when it did.
std::string writeOwnerOnlyFile(const std::string& path, const std::string& bytes,
                               const std::string& source);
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
    // Takes `ended` answering true (a replay gone off its recording) for a stop request too,
    // asked at least every kEndedCheckMs of a wait.
    void alsoEndWhen(std::function<bool()> ended);

    static constexpr int kEndedCheckMs = 100;

private:
    // Waits at most `ms` milliseconds for a stop request of the system; answers whether one came.
    bool signalled(int ms);

    bool stopped_ = false;
    std::function<bool()> ended_;
};
