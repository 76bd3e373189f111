// What `idr210 serve --per-user` does differently on POSIX systems and on Windows: where the user's
// own folders are, folders and a log file for their owner alone, the time of a log line, and
// standard error led into a pipe. user_files_posix.cpp and user_files_windows.cpp each give all of
// it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace userfiles {

// Where the service of one user keeps its files.
struct PerUserPlaces {
    std::filesystem::path tokenFile;
    std::filesystem::path logFile;
    // The working folder, which holds img/ for the portraits.
    std::filesystem::path workFolder;
};

// POSIX: $XDG_CONFIG_HOME/idr210/token, $XDG_STATE_HOME/idr210/serve.log and the working folder
// $XDG_RUNTIME_DIR/idr210, each variable taken when it holds an absolute path, else
// $HOME/.config and $HOME/.local/state, and the state folder for the working one. Windows:
// token, serve.log and the working folder in %LOCALAPPDATA%\hardware_IDR210, the variable taken
// when it holds an absolute path, else the system's known folder of local application data.
// Throws Failure with kUsage when neither tells.
PerUserPlaces perUserPlaces();

// Makes `folder` and its missing parents for their owner alone (POSIX: mode 0700; Windows: an
// access list of this user alone); a folder that is there is left as it is. Answers why not, empty
// when the folder is there.
std::string makeOwnerOnlyFolders(const std::filesystem::path& folder);

// A file written at its end, for its owner alone.
class AppendedFile {
public:
    AppendedFile() = default;
    ~AppendedFile();
    AppendedFile(const AppendedFile&) = delete;
    AppendedFile& operator=(const AppendedFile&) = delete;

    // Opens `path`, made for its owner alone when missing (POSIX: mode 0600; Windows: an access
    // list of this user alone), never through a link; a file that is there must be this user's
    // regular file, and is narrowed to its owner. Answers why not, empty when open.
    std::string open(const std::filesystem::path& path);
    // Appends the bytes, as many as the system takes: a log line lost is no reason to stop.
    void write(const std::string& bytes);
    // Its size when opened, and what was written since.
    std::uintmax_t size() const { return size_; }
    void close();

private:
    std::intptr_t handle_ = -1;
    std::uintmax_t size_ = 0;
};

// The time now as UTC, "2026-12-25T19:51:47Z".
std::string utcNow();

// Standard error's descriptor (2) led into a new pipe, whose ends are no child's to inherit.
struct DivertedError {
    // The pipe's end to read from.
    int reading = -1;
    // What descriptor 2 was before, as a new descriptor; -1 when it was none.
    int before = -1;
};
std::optional<DivertedError> divertStandardError();
// Descriptor 2 as it was before (closed when it was none). Once `before` is closed too, nothing
// but the pipe's reader holds the pipe, and its reader meets its end.
void restoreStandardError(int before);
// Keeps every asynchronous signal away from the calling thread, one that only copies the log: a
// stop request then goes to the thread that waits for it, never ends the program by default.
void takeNoSignals();
// The system's read and write of a descriptor; a read answers 0 at the end, -1 on an error.
long readDescriptor(int fd, char* bytes, std::size_t count);
void writeDescriptor(int fd, const char* bytes, std::size_t count);
void closeDescriptor(int fd);

// When the program's console was opened for it alone, as a Start menu entry opens one, and its
// standard input is that console: a wait for a key, which keeps what the program showed there
// until it is read. Asked before anything is shown. Else, and on POSIX systems, none.
std::function<void()> keyToClose();

}  // namespace userfiles
