// The command-line host: loads the module as a host does and offers its device's every operation.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/call_journal.h"
#include "tools/anonymise.h"
#include "tools/commands.h"
#include "tools/exit_codes.h"
#include "tools/host_session.h"
#include "tools/output.h"
#include "tools/platform.h"
#include "tools/replay_command.h"
#include "tools/serve/serve.h"
#include "tools/serve/token_file.h"

namespace {

constexpr const char* kSubcommands = "read, uid, info, beep, watch, serve, replay and anonymise";

constexpr const char* kMoreHelp =
    "With neither --device-dir nor --scenario the simulated reader's built-in sample card is "
    "read.\nThe identity card's portrait goes to img/P<ID number>.bmp under the current "
    "directory, which must hold the folder img.\n\n";

// The name of an option's value ("PATH"), without the names of its checks that CLI11 appends
// ("DIR:DIR", "INT:POSITIVE").
std::string valueName(const CLI::Option* option) {
    const std::string type = option->get_type_name();
    return type.substr(0, type.find(':'));
}

// Each option's value named once, by valueName.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string opts;
        const std::string value = valueName(option);
        if (option->get_type_size() != 0 && !value.empty()) {
            opts += " " + value;
            if (!option->get_default_str().empty()) {
                opts += "=" + option->get_default_str();
            }
        }
        for (const CLI::Option* other : option->get_excludes()) {
            opts += " (not with " + other->get_name() + ")";
        }
        return opts;
    }
};

// A whole number from `min` to `max`, said in plain words when the text is none.
CLI::Validator wholeNumber(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            const std::string range =
                "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max) {
                return "takes " + range + ", and '" + text + "' is not one";
            }
            return std::string();
        },
        "");
}

// A folder that exists.
CLI::Validator existingFolder() {
    return CLI::Validator(
        [](std::string& text) {
            std::error_code error;
            if (!std::filesystem::is_directory(std::filesystem::u8path(text), error)) {
                return "names no folder: '" + text + "'";
            }
            return std::string();
        },
        "");
}

// The card types `read --type` takes, in any case.
CLI::Validator cardTypeName() {
    return CLI::Validator(
        [](std::string& text) {
            std::string lower = text;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (lower != "identity" && lower != "ic") {
                return "takes identity or ic, and '" + text + "' is neither";
            }
            text = lower;
            return std::string();
        },
        "");
}

// Every option of the program and its subcommands, for naming the one a message is about.
std::vector<const CLI::Option*> everyOption(const CLI::App& app) {
    std::vector<const CLI::Option*> options = app.get_options();
    for (const CLI::App* sub : app.get_subcommands({})) {
        for (const CLI::Option* option : sub->get_options()) {
            options.push_back(option);
        }
    }
    return options;
}

// How a user names an option: "--interval", or "beep N" for a subcommand's positional.
std::string spokenName(const CLI::App& app, const CLI::Option* option) {
    if (!option->get_positional()) {
        return option->get_name();
    }
    for (const CLI::App* sub : app.get_subcommands({})) {
        for (const CLI::Option* own : sub->get_options()) {
            if (own == option) {
                return sub->get_name() + " " + option->get_name();
            }
        }
    }
    return option->get_name();
}

// CLI11's parse error said as one line in this program's words.
std::string usageMessage(const CLI::App& app, const CLI::ParseError& error) {
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = app.remaining(true);
        const std::string word = extras.empty() ? std::string() : extras.front();
        if (!word.empty() && word.front() == '-') {
            return "unknown option " + word;
        }
        if (app.get_subcommands().empty()) {
            return "unknown subcommand '" + word + "'; the subcommands are " + kSubcommands;
        }
        return "unexpected argument '" + word + "' after " +
               app.get_subcommands().front()->get_name();
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        // "--yes excludes --no"
        const std::string excludes = " excludes ";
        const std::string::size_type at = message.find(excludes);
        return message.substr(0, at) + " and " + message.substr(at + excludes.size()) +
               " cannot be given together";
    }
    const bool invalid = dynamic_cast<const CLI::ValidationError*>(&error) != nullptr;
    const bool noValue = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    for (const CLI::Option* option : everyOption(app)) {
        const std::string name = option->get_name();
        const std::string prefix = name + ": ";
        const bool first = message.compare(0, prefix.size(), prefix) == 0;
        // "--interval: takes a whole number …"
        if (invalid && first) {
            return spokenName(app, option) + " " + message.substr(prefix.size());
        }
        // "Expected exactly 1 arguments to --module, got 0", "--module: 1 required PATH missing"
        if (noValue && (first || message.find(" " + name + ",") != std::string::npos)) {
            return spokenName(app, option) + " needs a value (" + valueName(option) + ")";
        }
    }
    return message;
}

// Each call into the host framework and the simulated SDK, one line on standard error as it is
// made; nothing is kept.
void traceCalls() {
    calljournal::setObserver([](const std::string& entry) {
        std::fprintf(stderr, "idr210: trace: %s\n", entry.c_str());
        calljournal::clear();
    });
    calljournal::setEnabled(true);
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
    return text + "SDK library: " + report.sdkLibrary +
           (report.simulator ? " (the simulated reader)\n" : " (not the simulator)\n");
}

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

// Whether --json, or -j alone or among other short flags (-vj), stands among the arguments, for a
// parse that failed before it was taken.
bool asksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        const bool shortFlags = word.size() > 1 && word[0] == '-' && word[1] != '-';
        if (word == "--json" || (shortFlags && word.find('j') != std::string::npos)) {
            return true;
        }
    }
    return false;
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

    SessionOptions session;
    session.modulePath = platform::besideThisProgram(platform::kModuleFileName);
    bool showVersion = false;
    bool trace = false;
    bool yes = false;
    bool no = false;
    bool asJson = false;
    app.add_flag("--version", showVersion,
                 "the program's version, the module's path and which SDK library it uses, then "
                 "exit");
    CLI::Option* modulePath =
        app.add_option("--module", session.modulePath, "the module library to load")
            ->type_name("PATH")
            ->default_str(std::string("<folder of idr210>/") + platform::kModuleFileName);
    CLI::Option* deviceDir =
        app.add_option("--device-dir", session.deviceDir,
                       "the device directory; its device.ini configures the device (default: the "
                       "host's, the current directory)")
            ->type_name("DIR")
            ->check(existingFolder());
    std::string scenarioFile;
    CLI::Option* scenario =
        app.add_option("--scenario", scenarioFile,
                       "a scenario file for the simulated reader (its format: the simulator's "
                       "SCENARIOS.md in the documentation): a regular file of at most 16 MiB")
            ->type_name("FILE");
    CLI::Option* yesOption =
        app.add_flag("--yes", yes, "answer yes when the device asks whether to keep asking");
    CLI::Option* noOption =
        app.add_flag("--no", no, "answer no (the answer when there is no terminal to ask)");
    yesOption->excludes(noOption);
    app.add_flag("-j,--json", asJson,
                 "one JSON object per result, UTF-8 (read, uid, info, watch), and per failure");
    app.add_flag("-v,--trace", trace,
                 "every call into the host framework and the simulated SDK, one line each on "
                 "standard error");

    CLI::App* read = app.add_subcommand("read", "read the card on the reader and show its record");
    std::string cardType = "identity";
    read->add_option("--type", cardType, "the card: identity or ic")
        ->type_name("TYPE")
        ->capture_default_str()
        ->transform(cardTypeName());

    CLI::App* uid = app.add_subcommand("uid", "show the UID of the card on the reader");
    CLI::App* info = app.add_subcommand(
        "info", "show the device: type, name, port, SAM identifier, functions, card types");

    CLI::App* beep = app.add_subcommand("beep", "sound the reader's beeper");
    int duration = 100;
    beep->add_option("N", duration, "the beep's length, in the reader's unit (1 to 2147483647)")
        ->type_name("INT")
        ->capture_default_str()
        ->check(wholeNumber(1, INT_MAX));

    CLI::App* watch = app.add_subcommand(
        "watch",
        "show every identity card placed on the reader, once per placement, until "
        "interrupted (SIGINT, SIGTERM or a closed output pipe end it with exit code 0)");
    WatchOptions watching;
    watch->add_option("--interval", watching.intervalMs, "milliseconds between two polls")
        ->type_name("MS")
        ->capture_default_str()
        ->check(wholeNumber(1, 60000));
    watch->add_option("--limit", watching.limit, "stop after this many cards (0: no limit)")
        ->type_name("N")
        ->capture_default_str()
        ->check(wholeNumber(0, INT_MAX));

    CLI::App* anonymise = app.add_subcommand(
        "anonymise", "copy a recording with its person replaced by a synthetic one");
    std::string anonymiseIn;
    std::string anonymiseOut;
    anonymise->add_option("IN", anonymiseIn, "the recording")->required()->type_name("FILE");
    anonymise->add_option("OUT", anonymiseOut, "the anonymised copy, owner-only")
        ->required()
        ->type_name("FILE");

    CLI::App* replay = app.add_subcommand(
        "replay",
        "run the command a recording was made with on the recording, and show the result");
    std::string replayFile;
    replay->add_option("FILE", replayFile, "the recording")->required()->type_name("FILE");
    app.add_flag("--replay-timing", session.replayTiming,
                 "a recording as the scenario also takes each call's recorded duration");

    CLI::App* serveCommand = app.add_subcommand(
        "serve",
        "offer the device to web pages of this computer as an HTTP service on a loopback "
        "address, until interrupted (Ctrl-C or SIGTERM end it with exit code 0)");
    ServeOptions serving;
    serveCommand
        ->add_option("--listen", serving.listen,
                     "the loopback address and port: 127.0.0.1:PORT, [::1]:PORT or "
                     "localhost:PORT (port 0: any free one, said on standard error)")
        ->type_name("ADDRESS")
        ->capture_default_str();
    serveCommand
        ->add_option("--allow-origin", serving.allowOrigins,
                     "an origin, such as http://localhost:8080, whose pages may use the service "
                     "(repeatable)")
        ->type_name("ORIGIN");
    serveCommand
        ->add_option("--token-file", serving.tokenFile,
                     "a file only its owner may read, holding the token every request must bear "
                     "(Authorization: Bearer TOKEN)")
        ->type_name("FILE");
    std::string newTokenFile;
    CLI::Option* newToken =
        serveCommand
            ->add_option("--new-token", newTokenFile,
                         "write a new random token to FILE, which must not exist, for its owner "
                         "alone, then exit without serving")
            ->type_name("FILE");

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
    if (trace) {
        traceCalls();
    }
    if (showVersion) {
        try {
            printText(versionText(session.modulePath));
        } catch (const Failure& failure) {
            return fail(failure.code(), failure.what(), false);
        }
        return kSuccess;
    }
    if (app.get_subcommands().empty()) {
        return fail(kUsage,
                    std::string("a subcommand is needed: ") + kSubcommands +
                        " (idr210 --help shows the usage)",
                    asJson);
    }
    if (anonymise->parsed()) {
        try {
            anonymiseRecording(anonymiseIn, anonymiseOut);
        } catch (const Failure& failure) {
            return fail(failure.code(), failure.what(), asJson);
        }
        return kSuccess;
    }
    if (replay->parsed()) {
        try {
            replayRecording(replayFile, modulePath->count() > 0 ? session.modulePath : "",
                            deviceDir->count() > 0 ? session.deviceDir : "", session.replayTiming);
        } catch (const Failure& failure) {
            return fail(failure.code(), failure.what(), asJson);
        }
    }
    if (scenario->count() > 0) {
        session.scenarioFile = scenarioFile;
    }
    if (yes) {
        session.answer = QuestionAnswer::Yes;
    } else if (no) {
        session.answer = QuestionAnswer::No;
    }

    bool runsUntilStopped = watch->parsed();
    std::optional<ServeSettings> serveSettings;
    if (newToken->count() > 0) {
        try {
            writeNewTokenFile(newTokenFile);
        } catch (const Failure& failure) {
            return fail(failure.code(), failure.what(), asJson);
        }
        return kSuccess;
    }
    if (serveCommand->parsed()) {
        try {
            serveSettings = checkServeOptions(serving);
        } catch (const Failure& failure) {
            return fail(failure.code(), failure.what(), asJson);
        }
        runsUntilStopped = true;
    }
    // Blocked before the device starts, so a stop during a slow start waits for its end.
    std::optional<StopSignals> stop;
    if (runsUntilStopped) {
        stop.emplace();
    }
    ReplayRemainder remainder;
    std::optional<Failure> failed;
    try {
        HostSession host(session);
        remainder = host.replayRemainder();
        // A replay that met a call it did not hold explains any failure that followed.
        try {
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
            } else if (serveCommand->parsed()) {
                runServe(host, *serveSettings, *stop);
            }
        } catch (const Failure&) {
            host.checkReplay();
            throw;
        }
        host.checkReplay();
    } catch (const Failure& failure) {
        failed = failure;
    } catch (const std::exception& error) {
        return fail(kUnexpected, std::string("unexpected failure: ") + error.what(), asJson);
    }
    // Asked once the device stopped: a replay whose session ended early is no faithful one,
    // whatever the command's own result (docs/recording.md).
    const std::string unanswered = remainder.unanswered();
    if (!unanswered.empty()) {
        if (failed) {
            fail(failed->code(), failed->what(), asJson);
        }
        return fail(kScenarioUnusable,
                    "the session made fewer calls than the recording: " + unanswered, asJson);
    }
    return failed ? fail(failed->code(), failed->what(), asJson) : kSuccess;
}
