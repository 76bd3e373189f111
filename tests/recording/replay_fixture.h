// Sessions of the command-line host recorded over the recording SDK library in front of the
// simulator, and replayed by the simulator alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/program_run.h"
#include "tests/support/scratch_directory.h"

namespace fs = std::filesystem;

inline const std::string kSampleCard = R"("card": {"type": "identity", "name": "张伟", "sex": "男",
    "nation": "汉", "birth_date": "19900307", "address": "北京市朝阳区建国路88号",
    "id_number": "110105199003071239", "issuing_authority": "北京市公安局朝阳分局",
    "valid_from": "20150101", "valid_to": "20350101", "new_address": "北京市海淀区",
    "serial": "12345678", "portrait": "current"})";
inline const std::string kUsbReader =
    R"("reader_ports": [1001], "sam_id": "05.01-20150101-0012345678",)";

struct SessionRow {
    const char* name;
    // The scenario file the recorded run loads.
    std::string scenario;
    // device.ini of the device directory, none when empty.
    std::string deviceIni;
    std::vector<std::string> arguments;
    // The session's exit code, so that a session that failed for another reason cannot pass.
    int exitCode;
};

inline void PrintTo(const SessionRow& row, std::ostream* out) {
    *out << row.name;
}

struct Outcome {
    ProgramResult result;
    std::vector<std::string> journal;
    std::map<std::string, std::string> portraits;
};

class Replaying : public ::testing::Test {
protected:
    void SetUp() override { root_ = makeTestScratchDirectory("idr210-round-trip-"); }
    void TearDown() override { fs::remove_all(root_); }

    fs::path work() const { return root_ / "work"; }
    fs::path recording() const { return root_ / "session.jsonl"; }

    // The run of the module with this scenario and the row's arguments.
    Outcome run(const SessionRow& row, const std::string& scenario,
                const std::vector<std::string>& environment) const {
        std::vector<std::string> arguments{"--module", IDR210_MODULE_PATH};
        if (!row.deviceIni.empty()) {
            arguments.insert(arguments.end(), {"--device-dir", "dev"});
        }
        arguments.insert(arguments.end(), {"--scenario", scenario});
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        return execute(row.deviceIni, arguments, environment);
    }

    // The program run in a fresh work directory of the same path, with its img folder and the
    // device directory "dev" holding `deviceIni` when it is not empty.
    Outcome execute(const std::string& deviceIni, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) const {
        fs::remove_all(work());
        fs::create_directories(work() / "img");
        if (!deviceIni.empty()) {
            fs::create_directory(work() / "dev");
            std::ofstream(work() / "dev" / "device.ini") << deviceIni;
        }
        const fs::path journal = root_ / "journal.txt";
        fs::remove(journal);
        std::vector<std::string> settings = environment;
        settings.push_back("IDR210_CALL_JOURNAL=" + journal.string());
        Outcome outcome;
        outcome.result = runProgram(work(), arguments, settings);
        std::ifstream lines(journal);
        // Object addresses differ from run to run, whatever the SDK does.
        const std::regex address("0x[0-9a-f]+");
        for (std::string line; std::getline(lines, line);) {
            outcome.journal.push_back(std::regex_replace(line, address, "0x..."));
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(work() / "img")) {
            outcome.portraits[entry.path().filename().string()] = readFile(entry.path());
        }
        return outcome;
    }

    Outcome recorded(const SessionRow& row) const {
        std::ofstream(root_ / "scenario.json") << row.scenario;
        return run(row, (root_ / "scenario.json").string(),
                   {"LD_LIBRARY_PATH=" + std::string(RECORDING_SDK_DIR),
                    "IDR210_REAL_SDK=" + std::string(SDTAPI_LIBRARY_PATH),
                    "IDR210_RECORDING=" + recording().string()});
    }

    fs::path root_;
};
