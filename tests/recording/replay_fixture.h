// Sessions of the command-line host recorded over the recording SDK library in front of the
// simulator, and replayed by the simulator alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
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
    void TearDown() override {
        const std::error_code error = removeScratchDirectory(root_);
        EXPECT_FALSE(error) << "cannot remove " << root_ << ": " << error.message();
    }

    fs::path work() const { return root_ / "work"; }
    fs::path recording() const { return root_ / "session.jsonl"; }

    // The run of the module with this scenario and the row's arguments.
    Outcome run(const SessionRow& row, const std::string& scenario,
                const std::vector<std::string>& environment,
                const std::string& module = IDR210_MODULE_PATH) const {
        std::vector<std::string> arguments{"--module", module};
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
                    const std::vector<std::string>& environment,
                    const std::function<void()>& prepare = {}) const {
        const std::error_code error = removeScratchDirectory(work());
        EXPECT_FALSE(error) << "cannot remove " << work() << ": " << error.message();
        fs::create_directories(work() / "img");
        if (!deviceIni.empty()) {
            fs::create_directory(work() / "dev");
            std::ofstream(work() / "dev" / "device.ini") << deviceIni;
        }
        if (prepare) {
            prepare();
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

    // The row's session recorded by the recording SDK library in front of the simulator.
    Outcome recorded(const SessionRow& row) const {
        std::ofstream(root_ / "scenario.json") << row.scenario;
        const std::string scenario = (root_ / "scenario.json").string();
#if defined(_WIN32)
        // As at a site: the module beside the recording sdtapi.dll and the simulated one renamed
        // sdtapi_real.dll, which the recording DLL finds beside itself.
        return run(row, scenario, {"IDR210_RECORDING=" + recording().string()},
                   desk(fs::path(RECORDING_SDK_DIR) / "sdtapi.dll", SDTAPI_LIBRARY_PATH));
#else
        return run(row, scenario,
                   {"LD_LIBRARY_PATH=" + std::string(RECORDING_SDK_DIR),
                    "IDR210_REAL_SDK=" + std::string(SDTAPI_LIBRARY_PATH),
                    "IDR210_RECORDING=" + recording().string()});
#endif
    }

    // `arguments` run with the recording SDK library in front of the real SDK library at `realSdk`
    // (with no scenario, which only the simulator takes); none at all when it is empty, though on
    // Windows the current directory then holds the simulator as sdtapi_real.dll, which must not be
    // taken for it. Answers the path of the real SDK library, there or not.
    std::pair<Outcome, std::string> recordedOver(const std::vector<std::string>& arguments,
                                                 const std::string& realSdk) const {
#if defined(_WIN32)
        const std::string module = desk(fs::path(RECORDING_SDK_DIR) / "sdtapi.dll", realSdk);
        const std::string used = (fs::path(module).parent_path() / "sdtapi_real.dll").string();
        return {runModule(module, arguments, {"IDR210_RECORDING=" + recording().string()},
                          [&] {
                              if (realSdk.empty()) {
                                  fs::copy_file(SDTAPI_LIBRARY_PATH, work() / "sdtapi_real.dll");
                              }
                          }),
                used};
#else
        const std::string used =
            realSdk.empty() ? (root_ / "missing" / "libsdtapi_real.so").string() : realSdk;
        return {runModule(IDR210_MODULE_PATH, arguments,
                          {"LD_LIBRARY_PATH=" + std::string(RECORDING_SDK_DIR),
                           "IDR210_REAL_SDK=" + used, "IDR210_RECORDING=" + recording().string()}),
                used};
#endif
    }

    // `arguments` run with the SDK library at `sdk` in the simulator's place.
    Outcome runOver(const std::vector<std::string>& arguments, const std::string& sdk) const {
#if defined(_WIN32)
        return runModule(desk(sdk, ""), arguments, {});
#else
        return runModule(IDR210_MODULE_PATH, arguments,
                         {"LD_LIBRARY_PATH=" + fs::path(sdk).parent_path().string()});
#endif
    }

    Outcome runModule(const std::string& module, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::function<void()>& prepare = {}) const {
        std::vector<std::string> all{"--module", module};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return execute("", all, environment, prepare);
    }

#if defined(_WIN32)
    // A desk folder (`desk_`, else "desk" under the root) holding the module, `sdk` as sdtapi.dll
    // and, when given, `realSdk` as sdtapi_real.dll; answers the module's path. The libraries the
    // module and the simulator need come from the build's folder, as the tests' runs find them
    // there.
    std::string desk(const fs::path& sdk, const std::string& realSdk) const {
        const fs::path desk = desk_.empty() ? root_ / "desk" : desk_;
        const std::error_code error = removeScratchDirectory(desk);
        EXPECT_FALSE(error) << "cannot remove " << desk << ": " << error.message();
        fs::create_directories(desk);
        const fs::path module = desk / fs::path(IDR210_MODULE_PATH).filename();
        fs::copy_file(IDR210_MODULE_PATH, module);
        fs::copy_file(sdk, desk / "sdtapi.dll");
        if (!realSdk.empty()) {
            fs::copy_file(realSdk, desk / "sdtapi_real.dll");
        }
        return module.string();
    }
#endif

    fs::path root_;
#if defined(_WIN32)
    fs::path desk_;
#endif
};
