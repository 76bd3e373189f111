// The command-line host: loads the module as a host does and offers its device's every operation.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tools/commands.h"
#include "tools/exit_codes.h"
#include "tools/host_session.h"

namespace {

std::string besideThisProgram(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return name;
    }
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + name;
}

constexpr const char* kMoreHelp =
    "With neither --device-dir nor --scenario the simulated reader's built-in sample card is "
    "read.\nThe identity card's portrait goes to img/P<ID number>.bmp under the current "
    "directory, which must hold the folder img.\n\n";

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe nobody reads fails with EPIPE instead of ending the program unseen, so the
    // device is stopped and the failure said.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);

    CLI::App app{"Loads the IDR210 reader module as a host does and uses its device.", "idr210"};
    // Global options count after the subcommand too.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("idr210 ") + IDR210_VERSION);

    SessionOptions session;
    session.modulePath = besideThisProgram("hardware_IDR210.so");
    bool yes = false;
    bool no = false;
    bool asJson = false;
    app.add_option("--module", session.modulePath, "the module library to load")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--device-dir", session.deviceDir,
                   "the device directory; its device.ini configures the device (default: the "
                   "host's, the current directory)")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    std::string scenarioFile;
    CLI::Option* scenario =
        app.add_option("--scenario", scenarioFile,
                       "a scenario file for the simulated reader (sdk/simulator/SCENARIOS.md): a "
                       "regular file of at most 16 MiB")
            ->type_name("FILE");
    CLI::Option* yesOption =
        app.add_flag("--yes", yes, "answer yes when the device asks whether to keep asking");
    CLI::Option* noOption =
        app.add_flag("--no", no, "answer no (the answer when there is no terminal to ask)");
    yesOption->excludes(noOption);
    app.add_flag("--json", asJson, "one JSON object per result, UTF-8 (read, uid, info, watch)");

    CLI::App* read = app.add_subcommand("read", "read the card on the reader and show its record");
    std::string cardType = "identity";
    read->add_option("--type", cardType, "the card: identity or ic")
        ->type_name("TYPE")
        ->capture_default_str()
        ->transform(CLI::IsMember({"identity", "ic"}, CLI::ignore_case));

    CLI::App* uid = app.add_subcommand("uid", "show the UID of the card on the reader");
    CLI::App* info = app.add_subcommand(
        "info", "show the device: type, name, port, SAM identifier, functions, card types");

    CLI::App* beep = app.add_subcommand("beep", "sound the reader's beeper");
    int duration = 100;
    beep->add_option("N", duration, "the beep's length, in the reader's unit")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);

    CLI::App* watch = app.add_subcommand(
        "watch",
        "show every identity card placed on the reader, once per placement, until "
        "interrupted (SIGINT, SIGTERM or a closed output pipe end it with exit code 0)");
    WatchOptions watching;
    watch->add_option("--interval", watching.intervalMs, "milliseconds between two polls")
        ->capture_default_str()
        ->check(CLI::Range(1, 60000));
    watch->add_option("--limit", watching.limit, "stop after this many cards (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    // Set last, so the subcommands' own help stays short.
    app.footer(std::string(kMoreHelp) + kExitCodeHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help asked for is a success; every other parse error is a usage error.
        return app.exit(error) == 0 ? kSuccess : kUsage;
    }
    if (scenario->count() > 0) {
        session.scenarioFile = scenarioFile;
    }
    if (yes) {
        session.answer = QuestionAnswer::Yes;
    } else if (no) {
        session.answer = QuestionAnswer::No;
    }

    // Blocked before the device starts, so a stop during a slow start waits for its end.
    std::optional<StopSignals> stop;
    if (watch->parsed()) {
        stop.emplace();
    }
    try {
        HostSession host(session);
        if (read->parsed()) {
            runRead(host, cardType == "ic" ? HW_CARD_IC : HW_CARD_2NDID, asJson);
        } else if (uid->parsed()) {
            runUid(host, asJson);
        } else if (info->parsed()) {
            runInfo(host, asJson);
        } else if (beep->parsed()) {
            runBeep(host, duration);
        } else if (watch->parsed()) {
            runWatch(host, watching, asJson, *stop);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "idr210: %s\n", failure.what());
        return failure.code();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "idr210: unexpected failure: %s\n", error.what());
        return kUnexpected;
    }
    return kSuccess;
}
