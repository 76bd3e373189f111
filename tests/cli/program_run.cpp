// What the child processes of the command-line host have written, on every system.
#include "tests/cli/program_run.h"

#include <fstream>
#include <sstream>

// Reads the child's output back from its files, which works while it still runs.
std::string RunningProgram::outputSoFar() const {
    return readFile(outFile_);
}

std::string RunningProgram::errorsSoFar() const {
    return readFile(errFile_);
}

ProgramResult runProgram(const std::filesystem::path& directory,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
    // The temporary outlives wait(), so its destructor finds nothing left to kill.
    return RunningProgram(directory, arguments, -1, environment).wait();
}

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
