/*
 * Runs SDK calls in a forked child and hands their JSON record back to the parent through a
 * temporary file. The child enters the directory, sets the environment, runs the preparation and
 * only then loads the library, so load-time code meets the finished setup. Small helpers turn
 * files and bytes into values that tests can compare.
 */
#include "tests/recording/sdk_session.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

template <typename Function>
void find(void* library, const char* name, Function& function) {
    // A name the library does not export leaves the pointer null, and nothing is reported here.
    function = reinterpret_cast<Function>(dlsym(library, name));
}

[[noreturn]] void childFails(const std::filesystem::path& out, const std::string& why) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // _Exit, which skips destructors and exit handlers inherited from the parent.
    std::ofstream(out) << nlohmann::json(why).dump();
    std::_Exit(1);
}

}  // namespace

nlohmann::json runSession(const std::filesystem::path& directory, const std::string& library,
                          const std::vector<std::string>& environment,
                          const std::function<void()>& prepare, const Session& session) {
    // For /tmp/a/work this is /tmp/a/work-seen.json, outside the session's directory. The
    // directory must be absolute, because the child opens this path after chdir.
    const std::filesystem::path out =
        directory.parent_path() / (directory.filename().string() + "-seen.json");
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            childFails(out, "cannot enter " + directory.string());
        }
        for (const std::string& setting : environment) {
            // Splits at the first '=', so A=b=c sets A to b=c.
            const std::string::size_type equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        prepare();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            childFails(out, "cannot load " + library);
        }
        SdkFunctions sdk;
        find(handle, "InitComm", sdk.initComm);
        find(handle, "CloseComm", sdk.closeComm);
        find(handle, "SDT_GetSAMIDToStr", sdk.getSamId);
        find(handle, "SDT_GetCOMBaud", sdk.getBaud);
        find(handle, "Routon_BeepLED", sdk.beep);
        find(handle, "Authenticate", sdk.authenticate);
        find(handle, "ReadBaseMsg", sdk.readBaseMsg);
        find(handle, "ReadBaseMsgPhoto", sdk.readBaseMsgPhoto);
        find(handle, "ReadNewAppMsg", sdk.readNewAppMsg);
        find(handle, "SDT_ReadMngInfo", sdk.readMngInfo);
        find(handle, "Routon_IC_HL_ReadCardSN", sdk.readCardSn);
        nlohmann::json seen = nlohmann::json::array();
        session(sdk, seen);
        std::ofstream(out) << seen.dump();
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream file(out);
    // With exceptions off, a missing or malformed file gives a discarded value instead of a throw.
    nlohmann::json seen = nlohmann::json::parse(file, nullptr, false);
    std::filesystem::remove(out);
    // Exit status 1 passes this check, so the string from childFails is returned as seen.
    if (!WIFEXITED(status)) {
        return "the session's process ended by a signal";
    }
    return seen;
}

std::vector<nlohmann::json> jsonLinesOf(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Throws on a blank or malformed line.
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // High nibble first: 0x3a becomes "3a".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::vector<unsigned char> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
