// The command line's look and words: the help's layout, the checks of option values and a parse
// error said as one line.
#include "tools/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The name of an option's value ("PATH"), without the names of its checks that CLI11 appends
// ("DIR:DIR", "INT:POSITIVE").
std::string valueName(const CLI::Option* option) {
    const std::string type = option->get_type_name();
    // Without a colon, find() gives npos and substr() returns the whole type name.
    return type.substr(0, type.find(':'));
}

// Every option of the program and its subcommands, for naming the one a message is about.
std::vector<const CLI::Option*> everyOption(const CLI::App& app) {
    std::vector<const CLI::Option*> options = app.get_options();
    // The empty filter selects every subcommand, whether or not it was parsed; get_subcommands()
    // without an argument, as in usageMessage, gives only the parsed ones. One level of
    // subcommands is covered.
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
            // Compared by address, not by name, as two subcommands may each have a positional of
            // the same name.
            if (own == option) {
                return sub->get_name() + " " + option->get_name();
            }
        }
    }
    return option->get_name();
}

}  // namespace

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    std::string opts;
    const std::string value = valueName(option);
    // A type size of 0 marks a flag, which takes no value and so shows none.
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

// The message starts with a verb because usageMessage puts the option's name before it. An empty
// result means the text passed, and the empty description adds nothing to the type name shown in
// the help.
CLI::Validator wholeNumber(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            const std::string range =
                "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
            char* end = nullptr;
            // strtoll sets errno on overflow but never clears it, so an earlier error would
            // otherwise look like one of this number.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // An empty text needs its own test: strtoll gives 0 with `end` at the terminator,
            // which a range holding 0 would accept. The test of `*end` refuses "12x", and ERANGE
            // refuses a number that was clamped to the limit of long long.
            if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max) {
                return "takes " + range + ", and '" + text + "' is not one";
            }
            return std::string();
        },
        "");
}

CLI::Validator existingFolder() {
    return CLI::Validator(
        [](std::string& text) {
            // With an error code, a path that cannot be looked up counts as no folder instead of
            // throwing out of the parse.
            std::error_code error;
            if (!std::filesystem::is_directory(std::filesystem::u8path(text), error)) {
                return "names no folder: '" + text + "'";
            }
            return std::string();
        },
        "");
}

CLI::Validator cardTypeName() {
    return CLI::Validator(
        [](std::string& text) {
            // The copy is lowered so that the message below can still quote the text as the user
            // typed it.
            std::string lower = text;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (lower != "identity" && lower != "ic") {
                return "takes identity or ic, and '" + text + "' is neither";
            }
            // CLI11 passes the text by reference and goes on with the changed one, so "IC" reaches
            // the option as "ic".
            text = lower;
            return std::string();
        },
        "");
}

std::string usageMessage(const CLI::App& app, const CLI::ParseError& error) {
    const std::string message = error.what();
    // Words left over are told apart by their first character and by whether a subcommand was
    // parsed: a dash means an unknown option, no subcommand means a mistyped one, and otherwise
    // the word is one too many. `remaining(true)` also gathers what the subcommands left over.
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
        // The example above becomes "--yes and --no cannot be given together".
        return message.substr(0, at) + " and " + message.substr(at + excludes.size()) +
               " cannot be given together";
    }
    const bool invalid = dynamic_cast<const CLI::ValidationError*>(&error) != nullptr;
    const bool noValue = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    for (const CLI::Option* option : everyOption(app)) {
        const std::string name = option->get_name();
        // The colon and space belong to the prefix so that an option whose name merely begins
        // another's does not match its message.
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
    // Any other kind of error, or one that matches no option, keeps CLI11's own words.
    return message;
}

// Works on the raw arguments, since a failed parse may not have set the flag. Words after "--" are
// not options, so the search ends there.
bool asksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        // One dash followed by something other than a dash: "-vj" counts and is searched for 'j',
        // while "-" alone and long options are not.
        const bool shortFlags = word.size() > 1 && word[0] == '-' && word[1] != '-';
        if (word == "--json" || (shortFlags && word.find('j') != std::string::npos)) {
            return true;
        }
    }
    return false;
}
