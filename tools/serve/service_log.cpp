// The service's log: a file rotated at its bound, fed by a thread that reads what the program
// writes on standard error.
#include "tools/serve/service_log.h"

#include <algorithm>
#include <cstdio>

#include "tools/exit_codes.h"

namespace {

// The longest line kept; what follows it up to the line end is dropped.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

RotatingLog::RotatingLog(std::filesystem::path file, std::uintmax_t bound)
    : file_(std::move(file)), bound_(bound) {}

std::string RotatingLog::open() {
    return out_.open(file_);
}

void RotatingLog::write(std::string line) {
    // Leaves room for the line end: with a bound of 100, a line of 120 bytes is cut to 99 and
    // takes exactly 100.
    line.resize(std::min<std::uintmax_t>(line.size(), bound_ - 1));
    line += '\n';
    // Checked before writing, so no line is split over two files; one that fills the file exactly
    // to the bound still goes in.
    if (out_.size() + line.size() > bound_) {
        rotate();
    }
    out_.write(line);
}

void RotatingLog::rotate() {
    out_.close();
    std::filesystem::path older = file_;
    older += ".1";
    std::error_code error;
    std::filesystem::rename(file_, older, error);
    if (error) {
        // The older lines are lost rather than the bound.
        std::filesystem::remove(file_, error);
    }
    out_.open(file_);
}

StandardErrorLog::StandardErrorLog(const std::filesystem::path& file, std::uintmax_t bound,
                                   const std::string& firstLine)
    : log_(file, bound) {
    std::string why = userfiles::makeOwnerOnlyFolders(file.parent_path());
    if (why.empty()) {
        why = log_.open();
    }
    if (!why.empty()) {
        throw Failure(kUsage, "the log " + file.u8string() + " cannot be kept: " + why);
    }
    // Written straight to log_, so standard error never shows it, and before the reader thread
    // exists, as log_ has no lock.
    stamp(firstLine);
    // Text still buffered belongs to the old destination, so it has to leave before the diversion.
    std::fflush(stderr);
    const std::optional<userfiles::DivertedError> diverted = userfiles::divertStandardError();
    if (!diverted) {
        throw Failure(kUnexpected, "standard error cannot be led into the log " + file.u8string());
    }
    // Set before the thread starts, since copyLines() reads both descriptors from it.
    diverted_ = *diverted;
    reader_ = std::thread([this] {
        userfiles::takeNoSignals();
        copyLines();
    });
}

// After an explicit close() the thread is joined already, so the closing steps do not run twice.
StandardErrorLog::~StandardErrorLog() {
    if (reader_.joinable()) {
        close("idr210: the log ends here");
    }
}

// The order matters: standard error is flushed and put back first, so that the reader can come to
// its end and be joined. Only then are the descriptors it uses closed, and the last line stamped
// without a second writer on log_.
void StandardErrorLog::close(const std::string& lastLine) {
    std::fflush(stderr);
    userfiles::restoreStandardError(diverted_.before);
    reader_.join();
    userfiles::closeDescriptor(diverted_.before);
    userfiles::closeDescriptor(diverted_.reading);
    stamp(lastLine);
}

void StandardErrorLog::copyLines() {
    std::string line;
    // Past the longest line, until its end.
    bool cut = false;
    char chunk[4096];
    long got = 0;
    while ((got = userfiles::readDescriptor(diverted_.reading, chunk, sizeof chunk)) > 0) {
        // Passed on in whole chunks, before the split into lines, so the cut and the time stamp
        // touch the log alone. A negative descriptor means there is nowhere to pass it.
        if (diverted_.before >= 0) {
            userfiles::writeDescriptor(diverted_.before, chunk, static_cast<std::size_t>(got));
        }
        for (long i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                if (!cut) {
                    stamp(line);
                }
                line.clear();
                cut = false;
            } else if (!cut) {
                line += chunk[i];
                // A line of 5000 bytes is stamped here with its first 4096 and the other 904 are
                // skipped. For one of exactly 4096, the line end that follows only resets cut,
                // adding no empty entry.
                if (line.size() == kLongestLine) {
                    stamp(line);
                    line.clear();
                    cut = true;
                }
            }
        }
    }
    // A last line without a line end is kept too.
    if (!line.empty()) {
        stamp(line);
    }
}

void StandardErrorLog::stamp(const std::string& line) {
    log_.write(userfiles::utcNow() + " " + line);
}
