// A temporary work directory with "img" per run of the command-line host, and its sample texts.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gbk/gbk.h"
#include "host/hardware.h"
#include "tests/cli/program_run.h"
#include "tests/support/user_texts.h"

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
// The subcommands as the program names them.
inline const std::string kSubcommandList =
    "read, uid, info, beep, watch, serve, replay and anonymise";

inline const std::string kSamplePortrait = "P110105199003071239.bmp";
// The portrait's path is absolute; CliTest::shown writes the work directory as <work>.
inline const std::string kSampleCard =
    kSampleFields + "portrait:          <work>/img/" + kSamplePortrait + "\n";

// The device's and the host's GBK texts as the program shows them: converted to UTF-8.
inline const std::string kPortQuestion = gbk::toUtf8(expected::kPortQuestion);
inline const std::string kReadFailedNotice = gbk::toUtf8(expected::kReadFailed);
inline const std::string kHardwareName = gbk::toUtf8(expected::kHardwareName);
inline const std::string kIdentityCardName = gbk::toUtf8(getCardName(HW_CARD_2NDID));
inline const std::string kIcCardName = gbk::toUtf8(getCardName(HW_CARD_IC));
inline const std::string kNoReaderMessage =
    "idr210: no reader answered on any port the device searches: USB 1001 to 1016, then COM 1 to "
    "16\n";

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

    // Whether this user may have a user and mount namespace of its own (unshare), where the
    // program sees folders mounted otherwise than here; never on Windows.
    static bool mountNamespaces();
    // The launcher that starts the program in such a namespace, in the work directory, after the
    // shell commands `mounts` (such as "mount -t tmpfs tmpfs img").
    static std::vector<std::string> afterMounts(const std::string& mounts);
    // Who beside the file's owner may read or change it; empty when nobody may. POSIX: the mode's
    // bits for group and others. Windows: "inheriting" when its access list takes entries from
    // its folder, and each entry for another account than this process's user.
    static std::string othersAccess(const std::filesystem::path& path);
    // Whether this system keeps an access list given to a file in the work directory: Wine keeps
    // none where it cannot store it beside the file, and answers one made from the Unix mode.
    bool keepsAccessLists() const;

    std::filesystem::path root_;
    std::filesystem::path work_;
};

// Every line of `text` parsed as one JSON object; a failure names the line.
std::vector<nlohmann::json> jsonLines(const std::string& text);
