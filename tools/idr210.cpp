// The command-line host: loads the module as a host does and offers its device's every operation.
// Each subcommand has its setup below, its options and what it runs; main() picks the one given.
#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/anonymise.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/exit_codes.h"
#include "tools/host_session.h"
#include "tools/output.h"
#include "tools/platform.h"
#include "tools/replay_command.h"
#include "tools/serve/per_user.h"
#include "tools/serve/serve.h"
#include "tools/serve/token_file.h"
#include "tools/trace.h"

namespace {

constexpr const char* kMoreHelp =
    "With neither --device-dir nor --scenario the simulated reader's built-in sample card is "
    "read.\nThe identity card's portrait goes to img/P<ID number>.bmp under the current "
    "directory, which must hold the folder img.\n\n";

// The options before or after any subcommand.
struct GlobalOptions {
    SessionOptions session;
    std::string scenarioFile;
    bool showVersion = false;
    bool trace = false;
    bool yes = false;
    bool no = false;
    bool asJson = false;
    // Whether the command line gave them, rather than their defaults.
    CLI::Option* modulePath = nullptr;
    CLI::Option* deviceDir = nullptr;
    CLI::Option* scenario = nullptr;
};

// A subcommand on the parser, and what it runs when the command line names it: its exit code.
struct Subcommand {
    CLI::App* app;
    std::function<int()> run;
};

// The error, also as a JSON object on standard output under --json, unless that output is what
// failed.
int fail(int code, const std::string& message, bool asJson) {
    std::fprintf(stderr, "idr210: %s\n", message.c_str());
    if (asJson && code != kOutputFailed) {
        try {
            printError(code, message);
        } catch (const Failure&) {
            // Standard output cannot take it; the line on standard error stands.
        }
    }
    return code;
}

// What --version prints: the program's version, the module and the SDK library it pulled in.
std::string versionText(const std::string& modulePath) {
    std::string text = std::string("idr210 ") + IDR210_VERSION + "\n";
    const LibraryReport report = reportLibraries(modulePath);
    if (!report.problem.empty()) {
        return text + "module: " + report.module + " (not loaded: " + report.problem + ")\n";
    }
    text += "module: " + report.module + "\n";
    if (report.sdkLibrary.empty()) {
        return text + "SDK library: none found among the module's libraries\n";
    }
    auto kind = [](bool simulator) {
        return simulator ? " (the simulated reader)\n" : " (not the simulator)\n";
    };
    text += "SDK library: " + report.sdkLibrary;
    if (!report.behindRecording) {
        return text + kind(report.simulator);
    }
    const LibraryReport::RealSdk& real = *report.behindRecording;
    text += " (the recording library)\nreal SDK library: ";
    if (!real.problem.empty()) {
        return text + "none (" + real.problem + ")\n";
    }
    return text + real.path + kind(real.simulator);
}

// Work that needs no device, its failure told.
int withoutDevice(bool asJson, const std::function<void()>& work) {
    try {
        work();
    } catch (const Failure& failure) {
        return fail(failure.code(), failure.what(), asJson);
    }
    return kSuccess;
}

// The session the options ask for; a scenario and an answer only when they were given.
SessionOptions sessionOptions(const GlobalOptions& global) {
    SessionOptions session = global.session;
    if (global.scenario->count() > 0) {
        session.scenarioFile = global.scenarioFile;
    }
    if (global.yes) {
        session.answer = QuestionAnswer::Yes;
    } else if (global.no) {
        session.answer = QuestionAnswer::No;
    }
    return session;
}

// The failure of a replay that went off its recording at `problem`.
Failure offTheRecording(const std::string& problem) {
    return Failure(kScenarioUnusable, "the session differs from the recording: " + problem);
}

// Runs `work` on the started device and answers the exit code, once the device has stopped and
// the module is unloaded.
int runOnDevice(const GlobalOptions& global,
                const std::function<void(HostSession&, const ReplayRemainder&)>& work) {
    ReplayRemainder replay;
    std::vector<Failure> failures;
    bool problemTold = false;
    // A replay that met a call it did not hold explains any failure that followed.
    auto checkReplay = [&] {
        const std::string problem = replay.problem();
        if (!problem.empty()) {
            problemTold = true;
            throw offTheRecording(problem);
        }
    };
    try {
        HostSession host(sessionOptions(global));
        replay = host.replayRemainder();
        try {
            work(host, replay);
        } catch (const Failure&) {
            checkReplay();
            throw;
        }
        checkReplay();
    } catch (const Failure& failure) {
        failures.push_back(failure);
    } catch (const std::exception& error) {
        return fail(kUnexpected, std::string("unexpected failure: ") + error.what(), global.asJson);
    }
    // Asked once the device stopped, whose closing calls the recording must hold too: a replay
    // that went off the recording then or ended early is no faithful one, whatever the command's
    // own result (docs/recording.md).
    const std::string problem = replay.problem();
    if (!problem.empty() && !problemTold) {
        failures.push_back(offTheRecording(problem));
    }
    const std::string unanswered = replay.unanswered();
    if (!unanswered.empty()) {
        failures.emplace_back(kScenarioUnusable,
                              "the session made fewer calls than the recording: " + unanswered);
    }
    int code = kSuccess;
    for (const Failure& failure : failures) {
        code = fail(failure.code(), failure.what(), global.asJson);
    }
    return code;
}

int onDevice(const GlobalOptions& global, const std::function<void(HostSession&)>& work) {
    return runOnDevice(global, [&](HostSession& host, const ReplayRemainder&) { work(host); });
}

// Work on the device that goes on until a stop request, or until a replay goes off its
// recording, after which every call fails as without a reader.
int untilStopped(const GlobalOptions& global,
                 const std::function<void(HostSession&, StopSignals&)>& work) {
    // Blocked before the device starts, so a stop during a slow start waits for its end.
    StopSignals stop;
    return runOnDevice(global, [&](HostSession& host, const ReplayRemainder& replay) {
        stop.alsoEndWhen([&replay] { return !replay.problem().empty(); });
        work(host, stop);
    });
}

void addGlobalOptions(CLI::App& app, GlobalOptions& global) {
    global.session.modulePath = platform::besideThisProgram(platform::kModuleFileName);
    app.add_flag("--version", global.showVersion,
                 "the program's version, the module's path and which SDK library it uses, then "
                 "exit");
    global.modulePath =
        app.add_option("--module", global.session.modulePath, "the module library to load")
            ->type_name("PATH")
            ->default_str(std::string("<folder of idr210>/") + platform::kModuleFileName);
    global.deviceDir =
        app.add_option("--device-dir", global.session.deviceDir,
                       "the device directory; its device.ini configures the device (default: the "
                       "host's, the current directory)")
            ->type_name("DIR")
            ->check(existingFolder());
    global.scenario =
        app.add_option("--scenario", global.scenarioFile,
                       "a scenario file for the simulated reader (its format: the simulator's "
                       "SCENARIOS.md in the documentation): a regular file of at most 16 MiB")
            ->type_name("FILE");
    CLI::Option* yes =
        app.add_flag("--yes", global.yes, "answer yes when the device asks whether to keep asking");
    CLI::Option* no =
        app.add_flag("--no", global.no, "answer no (the answer when there is no terminal to ask)");
    yes->excludes(no);
    app.add_flag("-j,--json", global.asJson,
                 "one JSON object per result, UTF-8 (read, uid, info, watch), and per failure");
    app.add_flag("-v,--trace", global.trace,
                 "every call into the host framework and the simulated SDK, and what it "
                 "answered, one line each on standard error, the card's texts, card numbers and "
                 "ID numbers masked");
}

Subcommand readCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* read = app.add_subcommand("read", "read the card on the reader and show its record");
    auto cardType = std::make_shared<std::string>("identity");
    read->add_option("--type", *cardType, "the card: identity or ic")
        ->type_name("TYPE")
        ->capture_default_str()
        ->transform(cardTypeName());
    return {read, [&global, cardType] {
                return onDevice(global, [&](HostSession& host) {
                    runRead(host, *cardType == "ic" ? HW_CARD_IC : HW_CARD_2NDID, global.asJson);
                });
            }};
}

Subcommand uidCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* uid = app.add_subcommand("uid", "show the UID of the card on the reader");
    return {uid, [&global] {
                return onDevice(global, [&](HostSession& host) { runUid(host, global.asJson); });
            }};
}

Subcommand infoCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* info = app.add_subcommand(
        "info", "show the device: type, name, port, SAM identifier, functions, card types");
    return {info, [&global] {
                return onDevice(global, [&](HostSession& host) { runInfo(host, global.asJson); });
            }};
}

Subcommand beepCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* beep = app.add_subcommand("beep", "sound the reader's beeper");
    auto duration = std::make_shared<int>(100);
    beep->add_option("N", *duration,
                     "the beep's length, in the reader's unit (" + std::to_string(kShortestBeep) +
                         " to " + std::to_string(kLongestBeep) + ")")
        ->type_name("INT")
        ->capture_default_str()
        ->check(wholeNumber(kShortestBeep, kLongestBeep));
    return {beep, [&global, duration] {
                return onDevice(global, [&](HostSession& host) { runBeep(host, *duration); });
            }};
}

Subcommand watchCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* watch = app.add_subcommand(
        "watch",
        "show every identity card placed on the reader, once per placement, until "
        "interrupted (SIGINT, SIGTERM or a closed output pipe end it with exit code 0)");
    auto watching = std::make_shared<WatchOptions>();
    watch->add_option("--interval", watching->intervalMs, "milliseconds between two polls")
        ->type_name("MS")
        ->capture_default_str()
        ->check(wholeNumber(1, 60000));
    watch->add_option("--limit", watching->limit, "stop after this many cards (0: no limit)")
        ->type_name("N")
        ->capture_default_str()
        ->check(wholeNumber(0, INT_MAX));
    return {watch, [&global, watching] {
                return untilStopped(global, [&](HostSession& host, StopSignals& stop) {
                    runWatch(host, *watching, global.asJson, stop);
                });
            }};
}

Subcommand anonymiseCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* anonymise = app.add_subcommand(
        "anonymise", "copy a recording with its person replaced by a synthetic one");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    anonymise->add_option("IN", *in, "the recording")->required()->type_name("FILE");
    anonymise->add_option("OUT", *out, "the anonymised copy, owner-only")
        ->required()
        ->type_name("FILE");
    return {anonymise, [&global, in, out] {
                return withoutDevice(global.asJson, [&] { anonymiseRecording(*in, *out); });
            }};
}

// `replay`, and --replay-timing, which counts before the subcommand too.
Subcommand replayCommand(CLI::App& app, GlobalOptions& global) {
    CLI::App* replay = app.add_subcommand(
        "replay",
        "run the command a recording was made with on the recording, and show the result");
    auto file = std::make_shared<std::string>();
    replay->add_option("FILE", *file, "the recording")->required()->type_name("FILE");
    app.add_flag("--replay-timing", global.session.replayTiming,
                 "a recording as the scenario also takes each call's recorded duration");
    return {replay, [&global, file] {
                const SessionOptions& session = global.session;
                return withoutDevice(global.asJson, [&] {
                    replayRecording(*file, global.modulePath->count() > 0 ? session.modulePath : "",
                                    global.deviceDir->count() > 0 ? session.deviceDir : "",
                                    session.replayTiming);
                });
            }};
}

Subcommand serveCommand(CLI::App& app, const GlobalOptions& global) {
    CLI::App* serve = app.add_subcommand(
        "serve",
        "offer the device to web pages of this computer as an HTTP service on a loopback "
        "address, until interrupted (Ctrl-C or SIGTERM end it with exit code 0)");
    auto serving = std::make_shared<ServeOptions>();
    serve
        ->add_option("--listen", serving->listen,
                     "the loopback address and port: 127.0.0.1:PORT, [::1]:PORT or "
                     "localhost:PORT (port 0: any free one, said on standard error)")
        ->type_name("ADDRESS")
        ->capture_default_str();
    serve
        ->add_option("--allow-origin", serving->allowOrigins,
                     "an origin, such as http://localhost:8080, whose pages may use the service "
                     "(repeatable)")
        ->type_name("ORIGIN");
    CLI::Option* tokenFile =
        serve
            ->add_option("--token-file", serving->tokenFile,
                         "a file only its owner may read, holding the token every request must "
                         "bear (Authorization: Bearer TOKEN)")
            ->type_name("FILE");
    auto perUser = std::make_shared<bool>(false);
    CLI::Option* perUserFlag =
        serve
            ->add_flag(
                "--per-user", *perUser,
                "the token, a log of every line said on standard error and the portraits in "
                "this user's own folders (the token made at the first start, the log rotated "
                "at 1 MiB)")
            ->excludes(tokenFile);
    serve->add_flag("--keep-portraits", serving->keepPortraits,
                    "leave each portrait in img/ once an answer carries it (by default the file is "
                    "removed then)");
    auto newTokenFile = std::make_shared<std::string>();
    CLI::Option* newToken =
        serve
            ->add_option("--new-token", *newTokenFile,
                         "write a new random token to FILE, which must not exist, for its owner "
                         "alone, then exit without serving")
            ->type_name("FILE");
    perUserFlag->excludes(newToken);
    auto showToken = std::make_shared<bool>(false);
    serve
        ->add_flag("--show-token", *showToken,
                   "show the token of --per-user on standard output (made when there is none), "
                   "then exit without serving")
        ->excludes(tokenFile)
        ->excludes(newToken);
    return {serve, [&global, serving, newTokenFile, newToken, perUser, showToken] {
                if (newToken->count() > 0) {
                    return withoutDevice(global.asJson, [&] { writeNewTokenFile(*newTokenFile); });
                }
                if (*showToken) {
                    return withoutDevice(global.asJson, [] { showPerUserToken(); });
                }
                // Opened first, so that every line said after it is in the log.
                std::unique_ptr<StandardErrorLog> log;
                if (*perUser) {
                    const int opened = withoutDevice(global.asJson, [&] {
                        serving->perUser = userfiles::perUserPlaces();
                        log = openPerUserLog(*serving->perUser);
                    });
                    if (!log) {
                        return opened;
                    }
                }
                std::optional<ServeSettings> settings;
                int code =
                    withoutDevice(global.asJson, [&] { settings = checkServeOptions(*serving); });
                if (settings) {
                    code = untilStopped(global, [&](HostSession& host, StopSignals& stop) {
                        runServe(host, *settings, stop);
                    });
                }
                if (log) {
                    log->close("idr210: ended with exit code " + std::to_string(code));
                }
                return code;
            }};
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe nobody reads fails instead of ending the program unseen, so the device is
    // stopped and the failure said.
    platform::prepareProcess();
    // UTF-8 from here on, on Windows too.
    std::vector<std::string> words = platform::programArguments(argc, argv);
    std::vector<char*> wordPointers;
    for (std::string& word : words) {
        wordPointers.push_back(word.data());
    }
    argc = static_cast<int>(wordPointers.size());
    argv = wordPointers.data();

    CLI::App app{"Loads the IDR210 reader module as a host does and uses its device.", "idr210"};
    app.formatter(std::make_shared<HelpFormatter>());
    // Options begin with "-" on Windows too, so a path such as /data/session.jsonl is no option.
    app.allow_windows_style_options(false);
    // Global options count after the subcommand too.
    app.fallthrough();
    app.require_subcommand(0, 1);
    GlobalOptions global;
    addGlobalOptions(app, global);
    const std::vector<Subcommand> subcommands{
        readCommand(app, global),   uidCommand(app, global),   infoCommand(app, global),
        beepCommand(app, global),   watchCommand(app, global), anonymiseCommand(app, global),
        replayCommand(app, global), serveCommand(app, global)};
    // Set last, so the subcommands' own help stays short.
    app.footer(std::string(kMoreHelp) + kExitCodeHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return fail(kUsage, usageMessage(app, error) + " (idr210 --help shows the usage)",
                    asksForJson(argc, argv));
    }
    if (global.trace) {
        traceCalls();
    }
    if (global.showVersion) {
        return withoutDevice(false, [&] { printText(versionText(global.session.modulePath)); });
    }
    for (const Subcommand& subcommand : subcommands) {
        if (subcommand.app->parsed()) {
            return subcommand.run();
        }
    }
    return fail(
        kUsage,
        std::string("a subcommand is needed: ") + kSubcommands + " (idr210 --help shows the usage)",
        global.asJson);
}
