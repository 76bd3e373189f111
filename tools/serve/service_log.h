// The service's log file: every line the program writes on standard error, with its time, in a
// file bounded in size, one older file kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/serve/user_files.h"

// A file of lines for its owner alone, at most `bound` bytes: a line that would take it past the
// bound first moves it to FILE.1 (in place of the one there) and starts it anew, so that at most
// two files of at most `bound` bytes each are kept. A line longer than the bound is cut to it.
class RotatingLog {
public:
    RotatingLog(std::filesystem::path file, std::uintmax_t bound);

    // Opens the file (userfiles::AppendedFile); answers why not, empty when open.
    std::string open();
    // `line` and a line end.
    void write(std::string line);

private:
    void rotate();

    std::filesystem::path file_;
    std::uintmax_t bound_;
    userfiles::AppendedFile out_;
};

// From construction to close(), each line the program writes on standard error goes to a
// RotatingLog too, the UTC time before it ("2026-12-25T19:51:47Z idr210: serving on …"); what
// standard error was before (a terminal, the journal) still gets every byte, when it was any. A
// line is cut at 4096 bytes. The file's folder is made for the user alone.
class StandardErrorLog {
public:
    // Opens `file` and writes `firstLine` into it alone; throws Failure with kUsage when the file
    // cannot be kept, kUnexpected when standard error cannot be led there.
    StandardErrorLog(const std::filesystem::path& file, std::uintmax_t bound,
                     const std::string& firstLine);
    ~StandardErrorLog();
    StandardErrorLog(const StandardErrorLog&) = delete;
    StandardErrorLog& operator=(const StandardErrorLog&) = delete;

    // Standard error as it was before, once every line written so far is in the log; then
    // `lastLine` in the log alone.
    void close(const std::string& lastLine);

private:
    void copyLines();
    void stamp(const std::string& line);

    RotatingLog log_;
    userfiles::DivertedError diverted_;
    std::thread reader_;
};
