// A temporary work directory with "img" per run of the command-line host, and its sample texts.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/program_run.h"

// The simulator's sample identity card, as `read` prints it.
inline const std::string kSampleFields =
    "name:              \xE5\xBC\xA0\xE4\xBC\x9F\n"  // 张伟
    "sex:               \xE7\x94\xB7\n"              // 男
    "nation:            \xE6\xB1\x89\n"              // 汉
    "birth date:        19900307\n"
    "ID number:         110105199003071239\n"
    // 北京市朝阳区建国路88号
    "address:           \xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE6\x9C\x9D\xE9\x98\xB3\xE5\x8C\xBA"
    "\xE5\xBB\xBA\xE5\x9B\xBD\xE8\xB7\xAF"
    "88"
    "\xE5\x8F\xB7\n"
    // 北京市公安局朝阳分局
    "issuing authority: \xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE5\x85\xAC\xE5\xAE\x89\xE5\xB1\x80"
    "\xE6\x9C\x9D\xE9\x98\xB3\xE5\x88\x86\xE5\xB1\x80\n"
    "valid from:        20150101\n"
    "valid to:          20350101\n";
inline const std::string kSamplePortrait = "P110105199003071239.bmp";
// The portrait's path is absolute; CliTest::shown writes the work directory as <work>.
inline const std::string kSampleCard =
    kSampleFields + "portrait:          <work>/img/" + kSamplePortrait + "\n";

// 二代身份证读卡器检测失败-打开端口失败。下次是否继续提示？
inline const std::string kPortQuestion =
    "\xE4\xBA\x8C\xE4\xBB\xA3\xE8\xBA\xAB\xE4\xBB\xBD\xE8\xAF\x81\xE8\xAF\xBB\xE5\x8D\xA1\xE5\x99"
    "\xA8\xE6\xA3\x80\xE6\xB5\x8B\xE5\xA4\xB1\xE8\xB4\xA5-\xE6\x89\x93\xE5\xBC\x80\xE7\xAB\xAF\xE5"
    "\x8F\xA3\xE5\xA4\xB1\xE8\xB4\xA5\xE3\x80\x82\xE4\xB8\x8B\xE6\xAC\xA1\xE6\x98\xAF\xE5\x90\xA6"
    "\xE7\xBB\xA7\xE7\xBB\xAD\xE6\x8F\x90\xE7\xA4\xBA\xEF\xBC\x9F";
// 二代身份证读卡器读卡失败，请插入证件或者取出证件再重新插入！
inline const std::string kReadFailedNotice =
    "\xE4\xBA\x8C\xE4\xBB\xA3\xE8\xBA\xAB\xE4\xBB\xBD\xE8\xAF\x81\xE8\xAF\xBB\xE5\x8D\xA1\xE5\x99"
    "\xA8\xE8\xAF\xBB\xE5\x8D\xA1\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE8\xAF\xB7\xE6\x8F\x92\xE5"
    "\x85\xA5\xE8\xAF\x81\xE4\xBB\xB6\xE6\x88\x96\xE8\x80\x85\xE5\x8F\x96\xE5\x87\xBA\xE8\xAF\x81"
    "\xE4\xBB\xB6\xE5\x86\x8D\xE9\x87\x8D\xE6\x96\xB0\xE6\x8F\x92\xE5\x85\xA5\xEF\xBC\x81";
inline const std::string kNoReaderMessage =
    "idr210: no reader answered on any port the device configuration allows (by default USB 1001 "
    "to 1016, then COM 1 to 16)\n";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program on the built module, in the work directory.
    ProgramResult run(const std::vector<std::string>& arguments) const;
    // The same, journaling every SDK and host call the program makes; journal() reads them.
    ProgramResult runJournaled(const std::vector<std::string>& arguments) const;
    std::vector<std::string> journal() const;
    static std::vector<std::string> withModule(const std::vector<std::string>& arguments);

    // A file under the work directory.
    void writeFile(const std::string& name, const std::string& text) const;
    // A scenario of sdk/simulator/scenarios, with a JSON merge patch applied when not null,
    // written into the work directory; answers its name there.
    std::string scenarioFrom(const std::string& example, const char* patch = nullptr) const;
    std::string writeScenario(const nlohmann::json& scenario) const;
    // `text` with the work directory's absolute path, as the program prints it, written <work>.
    std::string shown(const std::string& text) const;
    // The absolute path of a file under the work directory, as the program prints it.
    std::string pathOf(const std::string& name) const;
    // The files in img, sorted.
    std::vector<std::string> portraits() const;

    std::filesystem::path root_;
    std::filesystem::path work_;
};

// Every line of `text` parsed as one JSON object; a failure names the line.
std::vector<nlohmann::json> jsonLines(const std::string& text);
