// Child processes of the command-line host on POSIX systems, through posix_spawn.
#include "tests/cli/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <tuple>

// Spawns the program with its standard streams redirected and follows it through waitpid. The
// constructor sets pid_; running() polls it, and wait() repeats that until the deadline, then
// kills, collects the output files and has JSON checked. finished_ records that the child has been
// reaped: from then on status_ holds its end, and pid_ must not be signalled or waited for again,
// as the system may give the number to another process.
extern char** environ;

namespace {

// Whether a run with `arguments` and its standard output in its file (`stdoutFd` -1) gives JSON
// that is checked.
bool checksJson(const std::vector<std::string>& arguments, int stdoutFd) {
    bool json = false;
    for (const std::string& argument : arguments) {
        // "-j" and "-qj" count, while "--json" is compared whole, so another long option with a j
        // in it does not.
        const bool shortFlags = argument.size() > 1 && argument[0] == '-' && argument[1] != '-';
        json =
            json || argument == "--json" || (shortFlags && argument.find('j') != std::string::npos);
    }
    return json && stdoutFd < 0;
}

}  // namespace

// For the directory /t/work the output goes to /t/work.stdout and /t/work.stderr. A failed start
// fails the test and leaves pid_ at -1, which turns the other calls into no-ops.
RunningProgram::RunningProgram(const std::filesystem::path& directory,
                               const std::vector<std::string>& arguments, int stdinFd,
                               const std::vector<std::string>& environment, int stdoutFd,
                               int stderrFd, const std::vector<std::string>& launcher)
    : outFile_(directory.parent_path() / (directory.filename().string() + ".stdout")),
      errFile_(directory.parent_path() / (directory.filename().string() + ".stderr")) {
    json_ = checksJson(arguments, stdoutFd);
    std::vector<std::string> words = launcher;
    words.push_back(IDR210_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete here and outlive the spawn.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // An inherited variable of the same name stays in the list further down; getenv takes the
    // first match, so the given setting wins.
    std::vector<std::string> settings = environment;
    std::vector<char*> envp;
    for (std::string& setting : settings) {
        envp.push_back(setting.data());
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        envp.push_back(*inherited);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    for (const auto& [fd, given, file] : {std::tuple(STDOUT_FILENO, stdoutFd, &outFile_),
                                          std::tuple(STDERR_FILENO, stderrFd, &errFile_)}) {
        if (given >= 0) {
            posix_spawn_file_actions_adddup2(&actions, given, fd);
        } else {
            // The file names depend on the directory alone, so O_TRUNC is what drops an earlier
            // run's output.
            posix_spawn_file_actions_addopen(&actions, fd, file->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    }
    // Actions run in the order they were added: the output files are opened before the directory
    // changes, so a relative path means the same here as in readFile() later.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const int error =
        posix_spawnp(&pid_, words.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (error != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << words.front() << ": " << std::strerror(error);
    }
}

bool RunningProgram::started() const {
    return pid_ > 0;
}

RunningProgram::~RunningProgram() {
    if (started() && !finished_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

bool RunningProgram::running() {
    if (!started() || finished_) {
        return false;
    }
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which also
    // reaps it.
    finished_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !finished_;
}

void RunningProgram::sendSignal(int signal) const {
    if (started() && !finished_) {
        kill(pid_, signal);
    }
}

ProgramResult RunningProgram::wait(std::chrono::milliseconds timeout) {
    ProgramResult result;
    if (!started()) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // running() is asked before the clock, so a program that ended during the last sleep is not
    // reported as late.
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!finished_) {
        ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        finished_ = true;
    }
    // A program ended by a signal keeps exitCode at -1 and has the signal's number in signal.
    if (WIFEXITED(status_)) {
        result.exitCode = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    result.out = readFile(outFile_);
    result.err = readFile(errFile_);
    if (json_) {
        checkJson();
    }
    return result;
}

void RunningProgram::checkJson() const {
    const std::filesystem::path problems = outFile_.string() + ".schema";
    std::vector<std::string> words{PYTHON3_EXECUTABLE, JSON_VALIDATOR, JSON_SCHEMA,
                                   outFile_.string()};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The validator's error text goes to a file so that the failure message below can quote it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, problems.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t validator = -1;
    const int error =
        posix_spawn(&validator, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << words.front() << ": " << std::strerror(error);
        return;
    }
    int status = 0;
    waitpid(validator, &status, 0);
    // A validator that was itself ended by a signal counts as a failed check too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the --json output breaks " << JSON_SCHEMA << ":\n" << readFile(problems);
    }
}
