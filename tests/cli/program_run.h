// Runs the built command-line host as a child process and collects what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
    // The exit code, or -1 when a signal ended the program (POSIX only).
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// The program started in `directory` with `arguments`, its standard input from `stdinFd` (the
// null device when -1), the test's environment with `environment` ("NAME=value") put first, its
// output into files beside `directory` unless `stdoutFd` or `stderrFd` names another place. With
// a `launcher` that program is started, found on the PATH, with the program and its arguments
// after its own. Killed if still running when dropped, so a hanging program fails its test instead
// of the whole run. A run with --json (or -j, also among other short flags) whose standard output
// went to its file has that output checked against docs/idr210.schema.json when it ends: every line
// must be an object the schema accepts, else the test fails (on POSIX systems: under Wine the
// build machine's Python cannot be waited for).
// On Windows (program_run_windows.cpp) the descriptors are the C runtime's, the
// program has a console of its own without a window, and SIGINT is the Ctrl-C sent to that
// console; on POSIX systems (program_run_posix.cpp) it is started with posix_spawn.
class RunningProgram {
public:
    // Given as `stdoutFd` on Windows: standard input, output and error are the program's console,
    // which consoleText() reads.
    static constexpr int kProgramConsole = -2;

    RunningProgram(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, int stdinFd = -1,
                   const std::vector<std::string>& environment = {}, int stdoutFd = -1,
                   int stderrFd = -1, const std::vector<std::string>& launcher = {});
    ~RunningProgram();

    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const;
    bool running();
    void sendSignal(int signal) const;
    // What the program has written so far.
    std::string outputSoFar() const;
    std::string errorsSoFar() const;
#if defined(_WIN32)
    // A copy of the program elsewhere, at `program`, started as above on its own console.
    struct Copy {
        std::filesystem::path program;
    };
    RunningProgram(const Copy& copy, const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);
    // What the program's console shows, line by line, while the program runs.
    std::string consoleText() const;
    // The process's number, for what the system sends to its windows.
    unsigned long processId() const {
        return processId_;
    }
#endif
    // Waits at most `timeout`, then kills the program and reports a failure.
    ProgramResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
#if defined(_WIN32)
    void start(const std::wstring& program, const std::filesystem::path& directory,
               const std::vector<std::string>& arguments, int stdinFd,
               const std::vector<std::string>& environment, int stdoutFd, int stderrFd,
               const std::vector<std::string>& launcher);

    // The process's handle and number.
    void* process_ = nullptr;
    unsigned long processId_ = 0;
    unsigned long exitCode_ = 0;
#else
    void checkJson() const;

    bool json_ = false;
    int pid_ = -1;
    int status_ = 0;
#endif
    bool finished_ = false;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

ProgramResult runProgram(const std::filesystem::path& directory,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

std::string readFile(const std::filesystem::path& path);
