// The scenario file: JSON with UTF-8 texts, read strictly so that a typo cannot pass unseen.
#include <climits>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gbk/gbk.h"
#include "sdk/simulator/reader_state.h"
#include "sdk/simulator/whole_file.h"

namespace sdtsim {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A problem in the scenario's text, "where: what"; the public calls add the file's name.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An empty place stands for the whole document and adds no prefix. The error leaves parse()
// without naming its source, which parseScenario and loadScenarioFile put in front.
[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw ScenarioError(where.empty() ? problem : where + ": " + problem);
}

// Builds the path shown in messages step by step: "timeline[2].card" and "serial" give
// "timeline[2].card.serial". At the top level the place is empty, and the key stands without a
// leading dot.
std::string member(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

// Indexes count from 0, so the first step of a timeline is "timeline[0]".
std::string element(const std::string& where, std::size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

// Names the kind of a value in an "expected ..., got ..." message. Signed, unsigned and
// floating-point numbers are separate types in the JSON library and share the default.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

// Also refuses a value that is no object, so after this call the caller can use contains() and
// at() on it. A new key must be added to the caller's list, or files that use it will not load.
void checkKeys(const json& value, const std::string& where,
               std::initializer_list<std::string_view> known) {
    if (!value.is_object()) {
        fail(where, "expected an object, got " + describe(value));
    }
    for (const auto& item : value.items()) {
        bool found = false;
        std::string list;
        for (std::string_view key : known) {
            found = found || key == item.key();
            list += (list.empty() ? "" : ", ") + std::string(key);
        }
        if (!found) {
            fail(member(where, item.key()), "unknown key; known here: " + list);
        }
    }
}

// The library stores integers without a minus sign as unsigned and negative ones as signed, hence
// the two branches. A floating-point number is refused even when it is whole, such as 1.0.
long long integerIn(const json& value, const std::string& where, long long min, long long max) {
    long long number = 0;
    if (value.is_number_unsigned()) {
        // A plain cast of a number above LLONG_MAX could turn it negative and let it pass the
        // range check. Held at LLONG_MAX, it still exceeds the limits used in this file, which end
        // at INT_MAX.
        const auto magnitude = value.get<unsigned long long>();
        number = magnitude > static_cast<unsigned long long>(LLONG_MAX)
                     ? LLONG_MAX
                     : static_cast<long long>(magnitude);
    } else if (value.is_number_integer()) {
        number = value.get<long long>();
    } else {
        fail(where, "expected an integer, got " + describe(value));
    }
    if (number < min || number > max) {
        // Shows the value as the JSON holds it, not the number that may have been held at
        // LLONG_MAX above.
        fail(where, "expected an integer from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", got " + value.dump());
    }
    return number;
}

// The -1 for other characters is what hexBytes and the "0x41" form of a fill test for, and both do
// so before they compute with the result.
int hexDigit(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// Pairs of hexadecimal digits; spaces between them are allowed for readability.
std::vector<unsigned char> hexBytes(const json& value, const std::string& where) {
    if (!value.is_string()) {
        fail(where, "expected a string of hexadecimal digits, got " + describe(value));
    }
    // The digits are collected without spaces first, so that the spaces do not count in the test
    // for an even number. "41 42" becomes "4142" and gives the bytes 0x41 and 0x42.
    std::string digits;
    for (char c : value.get<std::string>()) {
        if (c == ' ') {
            continue;
        }
        if (hexDigit(c) < 0) {
            fail(where, std::string("not a hexadecimal digit: '") + c + "'");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        fail(where, "an odd number of hexadecimal digits");
    }
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(
            static_cast<unsigned char>(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    }
    return bytes;
}

// A UTF-8 string, converted to GBK, or {"hex": "..."} for bytes that are no text.
std::string gbkText(const json& value, const std::string& where) {
    if (value.is_string()) {
        // The converter does not know where the text stands in the file, so its error is thrown
        // again with the place in front.
        try {
            return gbk::fromUtf8(value.get<std::string>());
        } catch (const std::runtime_error& error) {
            fail(where, error.what());
        }
    }
    if (!value.is_object()) {
        fail(where, "expected a string or {\"hex\": \"...\"}, got " + describe(value));
    }
    // After this check the object can hold no key but "hex", so the test below fails for an empty
    // object.
    checkKeys(value, where, {"hex"});
    if (!value.contains("hex")) {
        fail(where, "expected a string or {\"hex\": \"...\"}, got an object without \"hex\"");
    }
    // These bytes skip the conversion and are kept as given, which lets a scenario hold text that
    // is not valid GBK.
    const std::vector<unsigned char> bytes = hexBytes(value.at("hex"), member(where, "hex"));
    return std::string(bytes.begin(), bytes.end());
}

IdentityCard::Portrait portraitPlace(const json& value, const std::string& where) {
    // Comparing a JSON value with a text is false for other types rather than an error, so a
    // number or null reaches the message at the end.
    if (value == "current") {
        return IdentityCard::Portrait::CurrentDirectory;
    }
    if (value == "device") {
        return IdentityCard::Portrait::DeviceDirectory;
    }
    if (value == "none") {
        return IdentityCard::Portrait::None;
    }
    fail(where, "expected \"current\", \"device\" or \"none\", got " + value.dump());
}

// The "type" is looked at before the other keys because it decides which of them are known: "name"
// is accepted for an identity card and refused for an IC card. Fields the file leaves out keep the
// defaults of the card's struct.
Card parseCard(const json& value, const std::string& where) {
    if (value.is_null()) {
        return std::monostate{};
    }
    if (!value.is_object()) {
        fail(where, "expected null or an object, got " + describe(value));
    }
    if (!value.contains("type")) {
        fail(member(where, "type"), "missing; \"identity\" or \"ic\"");
    }
    const json& type = value.at("type");
    if (type == "ic") {
        checkKeys(value, where, {"type", "serial"});
        IcCard card;
        if (value.contains("serial")) {
            card.serialHex = gbkText(value.at("serial"), member(where, "serial"));
        }
        return card;
    }
    if (type != "identity") {
        fail(member(where, "type"), "expected \"identity\" or \"ic\", got " + type.dump());
    }
    checkKeys(
        value, where,
        {"type", "name", "sex", "nation", "birth_date", "address", "id_number", "issuing_authority",
         "valid_from", "valid_to", "new_address", "serial", "management_result", "portrait"});
    IdentityCard card;
    // Pairs each JSON key with the field it fills. A new text field needs an entry here, in the
    // list of known keys above and in cardJson; written by cardJson alone, it would make a dumped
    // scenario fail to load.
    const std::pair<const char*, std::string IdentityCard::*> texts[] = {
        {"name", &IdentityCard::name},
        {"sex", &IdentityCard::sex},
        {"nation", &IdentityCard::nation},
        {"birth_date", &IdentityCard::birthDate},
        {"address", &IdentityCard::address},
        {"id_number", &IdentityCard::idNumber},
        {"issuing_authority", &IdentityCard::issuingAuthority},
        {"valid_from", &IdentityCard::validFrom},
        {"valid_to", &IdentityCard::validTo},
        {"new_address", &IdentityCard::newAddress},
    };
    for (const auto& [key, field] : texts) {
        if (value.contains(key)) {
            card.*field = gbkText(value.at(key), member(where, key));
        }
    }
    if (value.contains("serial")) {
        const std::string at = member(where, "serial");
        const std::vector<unsigned char> bytes = hexBytes(value.at("serial"), at);
        // std::copy does not check its target, so the number of bytes must equal the fixed size of
        // the serial before the copy.
        if (bytes.size() != card.serial.size()) {
            fail(at, "expected 8 hexadecimal digits, the four serial bytes");
        }
        std::copy(bytes.begin(), bytes.end(), card.serial.begin());
    }
    if (value.contains("management_result")) {
        // The limits are those of int, so the cast cannot change the value.
        card.managementResult = static_cast<int>(integerIn(
            value.at("management_result"), member(where, "management_result"), INT_MIN, INT_MAX));
    }
    if (value.contains("portrait")) {
        card.portrait = portraitPlace(value.at("portrait"), member(where, "portrait"));
    }
    return card;
}

std::vector<Placement> parseTimeline(const json& value) {
    // An empty array gets words of its own, since "expected an array, got an array" would not
    // help.
    if (!value.is_array() || value.empty()) {
        fail("timeline", "expected an array of at least one step, got " +
                             (value.is_array() ? std::string("an empty array") : describe(value)));
    }
    std::vector<Placement> timeline;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string where = element("timeline", i);
        const json& step = value.at(i);
        checkKeys(step, where, {"reader", "card", "polls"});
        Placement placement;
        // Read before the other keys, because a step with a reader must say which card lies on it
        // and a step without one need not.
        if (step.contains("reader")) {
            const json& reader = step.at("reader");
            if (!reader.is_boolean()) {
                fail(member(where, "reader"), "expected true or false, got " + describe(reader));
            }
            placement.reader = reader.get<bool>();
        }
        if (!step.contains("polls") || (placement.reader && !step.contains("card"))) {
            fail(where,
                 "a step needs \"card\" (null for none) and \"polls\", or \"reader\": false "
                 "and \"polls\"");
        }
        // On a step without a reader, "card": null is accepted because it says the same thing,
        // while a card object is refused.
        if (step.contains("card")) {
            placement.card = parseCard(step.at("card"), member(where, "card"));
            if (!placement.reader && !std::holds_alternative<std::monostate>(placement.card)) {
                fail(member(where, "card"), "a step without a reader holds no card");
            }
        }
        placement.polls =
            static_cast<int>(integerIn(step.at("polls"), member(where, "polls"), 1, INT_MAX));
        timeline.push_back(placement);
    }
    return timeline;
}

// Gives the bytes a scenario feeds into a function's buffer. The size is that buffer's size: it
// limits the length of a fill and is the length used when none is given.
std::vector<unsigned char> parseBuffer(const json& value, const std::string& where,
                                       std::size_t size) {
    checkKeys(value, where, {"hex", "fill", "length", "text"});
    // Each form counts as 0 or 1, so one comparison refuses both a buffer without a form and one
    // with several.
    const int forms = static_cast<int>(value.contains("hex")) +
                      static_cast<int>(value.contains("fill")) +
                      static_cast<int>(value.contains("text"));
    if (forms != 1) {
        fail(where, "give exactly one of \"hex\", \"fill\" and \"text\"");
    }
    if (value.contains("length") && !value.contains("fill")) {
        fail(member(where, "length"), "only a \"fill\" takes a length");
    }
    if (value.contains("hex")) {
        return hexBytes(value.at("hex"), member(where, "hex"));
    }
    if (value.contains("text")) {
        const std::string text = gbkText(value.at("text"), member(where, "text"));
        return std::vector<unsigned char>(text.begin(), text.end());
    }
    const json& fill = value.at("fill");
    const std::string fillAt = member(where, "fill");
    long long byte = 0;
    if (fill.is_string()) {
        const std::string written = fill.get<std::string>();
        // Accepts a lowercase "0x" with one or two digits. The size is tested first, so that
        // written[2] and written[3] are read only when they exist.
        const bool wellFormed = (written.size() == 3 || written.size() == 4) &&
                                written.compare(0, 2, "0x") == 0 && hexDigit(written[2]) >= 0 &&
                                (written.size() == 3 || hexDigit(written[3]) >= 0);
        if (!wellFormed) {
            fail(fillAt, "expected a byte such as \"0x41\" or 65, got " + fill.dump());
        }
        for (std::size_t i = 2; i < written.size(); ++i) {
            // For "0x41" the byte goes from 0 to 4 and then to 4 * 16 + 1 = 65. Two digits give at
            // most 255, so the cast below loses nothing.
            byte = byte * 16 + hexDigit(written[i]);
        }
    } else {
        byte = integerIn(fill, fillAt, 0, 255);
    }
    // A length of 0 is allowed and gives no bytes; a length beyond the buffer is refused.
    const long long length = value.contains("length")
                                 ? integerIn(value.at("length"), member(where, "length"), 0,
                                             static_cast<long long>(size))
                                 : static_cast<long long>(size);
    return std::vector<unsigned char>(static_cast<std::size_t>(length),
                                      static_cast<unsigned char>(byte));
}

// The parsed object holds one value per key, so a key given twice would leave no trace in the
// result. The callback notices it while parsing, with one set of keys for each object still open
// and the innermost last. In {"a":{"x":1},"b":{"x":2}} the two x fall into different sets and
// pass; in {"x":1,"x":2} the second insert fails.
json parseJson(const std::string& text) {
    std::vector<std::set<std::string>> keysSeen;
    std::string duplicate;
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keysSeen.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keysSeen.empty()) {
            keysSeen.pop_back();
        } else if (event == json::parse_event_t::key && !keysSeen.empty() &&
                   !keysSeen.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
            duplicate = parsed.get<std::string>();
        }
        // Returning false would drop the value from the result; the callback is there to watch,
        // not to filter.
        return true;
    };
    json root;
    try {
        root = json::parse(text, noteKeys);
    } catch (const json::exception& error) {
        fail("", std::string("not valid JSON: ") + error.what());
    }
    if (!duplicate.empty()) {
        fail("", "the key \"" + duplicate + "\" is given twice in one object");
    }
    return root;
}

// Starts from a default Scenario and changes what the file names, so a key left out keeps its
// default. The first problem ends the parse by an exception, and no half-filled scenario gets out.
Scenario parse(const std::string& text) {
    const json root = parseJson(text);
    checkKeys(root, "",
              {"comment", "reader_ports", "sam_id", "card", "timeline", "answers", "buffers",
               "device_directory", "delay_ms"});
    if (root.contains("comment") && !root.at("comment").is_string()) {
        fail("comment", "expected a string, got " + describe(root.at("comment")));
    }
    Scenario scenario;
    if (root.contains("reader_ports")) {
        const json& ports = root.at("reader_ports");
        if (!ports.is_array()) {
            fail("reader_ports", "expected an array of port numbers, got " + describe(ports));
        }
        // The default ports go as soon as the key is present, so an empty array gives a scenario
        // without a reader port.
        scenario.readerPorts.clear();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const int port =
                static_cast<int>(integerIn(ports.at(i), element("reader_ports", i), 1, 1016));
            // integerIn has limited the port to 1 to 1016; this removes the gap from 17 to 1000
            // between the COM and USB ports.
            if (port > 16 && port < 1001) {
                fail(element("reader_ports", i),
                     "expected COM 1 to 16 or USB 1001 to 1016, got " + std::to_string(port));
            }
            scenario.readerPorts.insert(port);
        }
    }
    if (root.contains("sam_id")) {
        scenario.samId = gbkText(root.at("sam_id"), "sam_id");
    }
    // Tested before either is parsed, so the conflict is reported even when one of them has a
    // problem of its own.
    if (root.contains("card") && root.contains("timeline")) {
        fail("timeline", "give either \"card\" or \"timeline\", not both");
    }
    if (root.contains("card")) {
        scenario.card = parseCard(root.at("card"), "card");
    }
    if (root.contains("timeline")) {
        scenario.timeline = parseTimeline(root.at("timeline"));
    }
    if (root.contains("answers")) {
        const json& answers = root.at("answers");
        if (!answers.is_object()) {
            fail("answers", "expected an object of function names, got " + describe(answers));
        }
        for (const auto& item : answers.items()) {
            const std::string where = member("answers", item.key());
            // Without this check, an answer under a misspelled function name would load and never
            // be used.
            if (!detail::isSdkFunction(item.key())) {
                fail(where, "not one of the SDK's functions");
            }
            scenario.answers[item.key()] =
                static_cast<int>(integerIn(item.value(), where, INT_MIN, INT_MAX));
        }
    }
    if (root.contains("buffers")) {
        const json& buffers = root.at("buffers");
        if (!buffers.is_object()) {
            fail("buffers", "expected an object of function names, got " + describe(buffers));
        }
        for (const auto& item : buffers.items()) {
            const std::string where = member("buffers", item.key());
            // Size 0 is the answer for a function that fills no buffer, so one test refuses those
            // functions.
            const std::size_t size = detail::bufferSizeOf(item.key());
            if (size == 0) {
                fail(where, "not an SDK function that fills a buffer");
            }
            scenario.buffers[item.key()] = parseBuffer(item.value(), where, size);
        }
    }
    if (root.contains("device_directory")) {
        const json& directory = root.at("device_directory");
        if (!directory.is_string()) {
            fail("device_directory", "expected a string, got " + describe(directory));
        }
        scenario.deviceDirectory = directory.get<std::string>();
    }
    if (root.contains("delay_ms")) {
        // The range, 0 to 10 seconds, is checked before the cast, so a negative delay cannot
        // become a huge unsigned one.
        scenario.delayMs =
            static_cast<unsigned>(integerIn(root.at("delay_ms"), "delay_ms", 0, 10000));
    }
    // A "device" portrait without a device directory is left to sdtsim::load, so a program can
    // supply the directory after reading the file.
    return scenario;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The loop variable is unsigned because a plain char may be negative, and its shifted value
    // would then index outside the digits. The byte 0xB3 gives "B" and then "3".
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// The text as UTF-8 when that reads back to the same bytes, else as hexadecimal bytes.
ordered_json textJson(const std::string& text) {
    // Converting there and back shows whether the UTF-8 form is exact. If the bytes differ or the
    // way back throws, the text is written as {"hex": ...}, which gbkText reads without
    // conversion.
    const std::string utf8 = gbk::toUtf8(text);
    try {
        if (gbk::fromUtf8(utf8) == text) {
            return utf8;
        }
    } catch (const std::runtime_error&) {
        // Falls through to the bytes: this text has no exact UTF-8 form.
    }
    return ordered_json{{"hex", hexOf(text)}};
}

// The reverse of parseCard, with the same keys and the same three portrait words, so the two must
// change together. An empty reader holds neither kind of card and becomes null.
ordered_json cardJson(const Card& card) {
    if (const auto* ic = std::get_if<IcCard>(&card)) {
        return ordered_json{{"type", "ic"}, {"serial", textJson(ic->serialHex)}};
    }
    const auto* identity = std::get_if<IdentityCard>(&card);
    if (identity == nullptr) {
        return nullptr;
    }
    const char* portrait = "current";
    if (identity->portrait == IdentityCard::Portrait::DeviceDirectory) {
        portrait = "device";
    } else if (identity->portrait == IdentityCard::Portrait::None) {
        portrait = "none";
    }
    // Fields are written even when they hold their default, so a dump does not depend on the
    // defaults of the program that loads it. The four serial bytes become the 8 digits parseCard
    // asks for.
    return ordered_json{
        {"type", "identity"},
        {"name", textJson(identity->name)},
        {"sex", textJson(identity->sex)},
        {"nation", textJson(identity->nation)},
        {"birth_date", textJson(identity->birthDate)},
        {"address", textJson(identity->address)},
        {"id_number", textJson(identity->idNumber)},
        {"issuing_authority", textJson(identity->issuingAuthority)},
        {"valid_from", textJson(identity->validFrom)},
        {"valid_to", textJson(identity->validTo)},
        {"new_address", textJson(identity->newAddress)},
        {"serial", hexOf(std::string(identity->serial.begin(), identity->serial.end()))},
        {"management_result", identity->managementResult},
        {"portrait", portrait},
    };
}

}  // namespace

Scenario parseScenario(const std::string& jsonText) {
    try {
        // The private error type is replaced by a plain runtime_error, which callers can catch
        // without knowing ScenarioError.
        return parse(jsonText);
    } catch (const ScenarioError& error) {
        throw std::runtime_error(std::string("scenario: ") + error.what());
    }
}

Scenario loadScenarioFile(const std::string& path) {
    // Reading stays outside the try block, so an error from it passes through as it is, without
    // the prefix added below.
    const std::string text = wholefile::read(path, "scenario file", kMaxScenarioFileSize);
    try {
        return parse(text);
    } catch (const ScenarioError& error) {
        throw std::runtime_error("scenario file '" + path + "': " + error.what());
    }
}

// Writes the keys parse() knows, in the order they are set here, which ordered_json keeps. The
// comment is a parameter because parse() checks a file's comment but does not store it in the
// scenario.
std::string dumpScenario(const Scenario& scenario, const std::string& comment) {
    ordered_json root;
    if (!comment.empty()) {
        root["comment"] = comment;
    }
    root["reader_ports"] = scenario.readerPorts;
    root["sam_id"] = textJson(scenario.samId);
    // Writes one of the two keys, since parse() refuses a file that has both. A scenario with a
    // timeline therefore loses its single card in the dump.
    if (scenario.timeline.empty()) {
        root["card"] = cardJson(scenario.card);
    } else {
        ordered_json timeline = ordered_json::array();
        for (const Placement& step : scenario.timeline) {
            // A step without a reader is written without a card, which parseTimeline accepts.
            if (step.reader) {
                timeline.push_back({{"card", cardJson(step.card)}, {"polls", step.polls}});
            } else {
                timeline.push_back({{"reader", false}, {"polls", step.polls}});
            }
        }
        root["timeline"] = timeline;
    }
    root["answers"] = ordered_json::object();
    for (const auto& [name, value] : scenario.answers) {
        root["answers"][name] = value;
    }
    root["buffers"] = ordered_json::object();
    for (const auto& [name, bytes] : scenario.buffers) {
        // The scenario keeps just the final bytes, so a "fill" or "text" comes back as hex: a fill
        // of 0x41 with length 3 is written as "414141".
        root["buffers"][name] = {{"hex", hexOf(std::string(bytes.begin(), bytes.end()))}};
    }
    root["device_directory"] = scenario.deviceDirectory;
    root["delay_ms"] = scenario.delayMs;
    // By default dump() throws on a text that is not valid UTF-8. With this handler, bad bytes in
    // the comment or the device directory become replacement characters and the dump still
    // succeeds.
    return root.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace sdtsim
