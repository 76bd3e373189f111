// The command line's look and words: the help's layout, the checks of option values and a parse
// error said as one line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Every subcommand, as the messages name them.
constexpr const char* kSubcommands = "read, uid, info, beep, watch, serve, replay and anonymise";

// Each option's value named once ("--interval MS=300"), and the options it excludes.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override;
};

// A whole number from `min` to `max`, said in plain words when the text is none.
CLI::Validator wholeNumber(long long min, long long max);
// A folder that exists.
CLI::Validator existingFolder();
// The card types `read --type` takes, in any case; the text becomes its lower case.
CLI::Validator cardTypeName();

// CLI11's parse error said as one line in this program's words.
std::string usageMessage(const CLI::App& app, const CLI::ParseError& error);

// Whether --json, or -j alone or among other short flags (-vj), stands among the arguments, for a
// parse that failed before it was taken.
bool asksForJson(int argc, char** argv);
