// Labelled text and JSON for card records, UIDs and the device's description.
#include "tools/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "connection/port_ranges.h"
#include "gbk/gbk.h"
#include "idcard/card_record.h"
#include "tools/identity_checks.h"
#include "tools/platform.h"

namespace {

// Keys in the order a person reads the card, not sorted.
using json = nlohmann::ordered_json;

// One row serves both outputs: `text` labels the line in printCardText(), `key` names the member
// in cardJson(), and the table's order is the order of both. The new address, portrait and serial
// number have no row because a card may lack them, so both functions treat them one by one.
struct Label {
    cardrecord::Position position;
    const char* text;
    const char* key;
};

// The identity card's fields in the order a person reads them off the card.
constexpr Label kIdentityLabels[] = {
    {cardrecord::kName, "name", "name"},
    {cardrecord::kSex, "sex", "sex"},
    {cardrecord::kNation, "nation", "nation"},
    {cardrecord::kBirthDate, "birth date", "birth_date"},
    {cardrecord::kIdNumber, "ID number", "id_number"},
    {cardrecord::kAddress, "address", "address"},
    {cardrecord::kIssuingAuthority, "issuing authority", "issuing_authority"},
    {cardrecord::kValidFrom, "valid from", "valid_from"},
    {cardrecord::kValidTo, "valid to", "valid_to"},
};

struct FunctionName {
    HW_FUNCTION function;
    const char* text;
    const char* key;
};

// allFunctions() takes its codes from these rows, so a function added here is also in that list,
// and a code from the list finds its own name in nameOf().
constexpr FunctionName kFunctionNames[] = {
    {HW_FUNC_READ_CARD, "read card", "read_card"},
    {HW_FUNC_SCAN_IMAGE, "scan image", "scan_image"},
    {HW_FUNC_READ_MAGNETIC, "read magnetic stripe", "read_magnetic"},
    {HW_FUNC_WRITE_MAGNETIC, "write magnetic stripe", "write_magnetic"},
    {HW_FUNC_READ_IC, "read IC", "read_ic"},
    {HW_FUNC_READ_UID, "read UID", "read_uid"},
    {HW_FUNC_WRITE_IC, "write IC", "write_ic"},
};

const FunctionName& nameOf(HW_FUNCTION function) {
    for (const FunctionName& name : kFunctionNames) {
        if (name.function == function) {
            return name;
        }
    }
    return kFunctionNames[0];
}

// A record that came back short gives empty fields, never a read past its end.
std::string field(const std::vector<std::string>& record, std::size_t position) {
    // With five entries, position 4 is the last one read and position 5 gives an empty text. The
    // GBK conversion happens here, so callers hold UTF-8 and must not convert again.
    return position < record.size() ? gbk::toUtf8(record[position]) : std::string();
}

// Everything printed so far reaches standard output, or the failure says why not.
void flushOutput() {
    // The printf calls before this go unchecked. fflush reports a failure of what was still
    // buffered, and ferror one from an earlier write, since the stream's error mark stays set.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return;
    }
    // OutputClosed is a Failure with the same code, so a caller that wants to treat a vanished
    // reader differently must catch it before Failure.
    if (platform::outputPipeClosed()) {
        throw OutputClosed();
    }
    throw Failure(kOutputFailed,
                  std::string("cannot write to standard output: ") + std::strerror(errno));
}

// Only buffers the line; the caller flushes once when its whole result is written.
void printLine(const std::string& label, const std::string& value) {
    const std::string head = label + ":";
    // An empty value prints the bare label, without the padding that would leave trailing spaces.
    if (value.empty()) {
        std::printf("%s\n", head.c_str());
    } else {
        // Values start in column 20. The longest label, "issuing authority" with its colon, takes
        // 18 of the 19 columns, so one space remains; a longer label would need a larger width
        // here.
        std::printf("%-19s%s\n", head.c_str(), value.c_str());
    }
}

// An indent of -1 keeps the object on one line, and JSON escapes line breaks inside texts, so a
// reading program can take each line as one object.
void printJson(const json& object) {
    // Every text went through the GBK conversion, so nothing is left to replace; the handler
    // only keeps a surprise from ending the program.
    std::printf("%s\n", object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    flushOutput();
}

std::string portName(int port) {
    if (port >= ports::kFirstComPort && port <= ports::kLastComPort) {
        return "COM " + std::to_string(port);
    }
    if (port >= ports::kFirstUsbPort && port <= ports::kLastUsbPort) {
        return "USB " + std::to_string(port);
    }
    // A number in neither range is shown bare rather than given a wrong prefix; infoJson() gives
    // the plain number in every case.
    return port == 0 ? std::string("none") : std::to_string(port);
}

std::string hardwareTypeName(HW_READER_TYPE type) {
    // There is no default label, so a compiler can warn when a new enumerator lacks a case. A
    // value outside the enumerators leaves the switch and also ends as "unknown".
    switch (type) {
        case HW_READER_MAGNETIC:
            return "magnetic card reader";
        case HW_READER_BARCODE:
            return "barcode reader";
        case HW_READER_PASSPORT:
            return "passport reader";
        case HW_READER_2NDID:
            return "identity card reader";
        case HW_READER_UNKNOWN:
            break;
    }
    return "unknown";
}

std::string serialNumber(const CardRead& card) {
    return card.type == HW_CARD_2NDID ? field(card.record, cardrecord::kIdentitySerialNumber)
                                      : std::string();
}

// A text that may have no value: null when it is empty.
json textOrNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// The identity card's texts the checks look at, UTF-8; they live as long as `card`.
struct CheckedTexts {
    explicit CheckedTexts(const CardRead& card)
        : sex(field(card.record, cardrecord::kSex)),
          birthDate(field(card.record, cardrecord::kBirthDate)),
          idNumber(field(card.record, cardrecord::kIdNumber)),
          validFrom(field(card.record, cardrecord::kValidFrom)),
          validTo(field(card.record, cardrecord::kValidTo)) {}

    // Filled by position, so the order must match what CardTexts expects; all five are strings, so
    // a swap could go unnoticed by the compiler.
    checks::CardTexts texts() const { return {sex, birthDate, idNumber, validFrom, validTo}; }

    std::string sex, birthDate, idNumber, validFrom, validTo;
};

json checksJson(const checks::CardChecks& found) {
    return {{"id_number", checks::valueOf(found.idNumber)},
            {"birth_date", textOrNull(checks::valueOf(found.birthDate))},
            {"sex", textOrNull(checks::valueOf(found.sex))},
            {"validity", checks::valueOf(found.validity)}};
}

void printCardText(const CardRead& card) {
    // An IC card has just its number: the identity positions, the portrait and the checks do not
    // apply. Any other type is printed as an identity card.
    if (card.type == HW_CARD_IC) {
        printLine("card number", field(card.record, cardrecord::kIcSerialNumber));
        return;
    }
    for (const Label& label : kIdentityLabels) {
        printLine(label.text, field(card.record, label.position));
    }
    // Left out when empty, unlike the labelled fields above, which keep their bare label.
    const std::string newAddress = field(card.record, cardrecord::kNewAddress);
    if (!newAddress.empty()) {
        printLine("new address", newAddress);
    }
    if (!card.portrait.empty()) {
        const std::string portrait = pathForUser(card.portrait);
        printLine("portrait", card.portraitSaved ? portrait : portrait + " (not saved)");
    }
    const std::string serial = serialNumber(card);
    if (!serial.empty()) {
        printLine("serial number", serial);
    }
    const CheckedTexts checked(card);
    // The check runs against the day of printing, so the same record can give another result
    // later. An empty text means there is nothing to report, and no line is printed.
    const std::string failed = checks::failedChecksText(
        checks::checkCard(checked.texts(), checks::today()), checked.texts());
    if (!failed.empty()) {
        printLine("checks failed", failed);
    }
}

}  // namespace

nlohmann::ordered_json cardJson(const CardRead& card) {
    json object;
    if (card.type == HW_CARD_IC) {
        object["type"] = "ic";
        object["card_number"] = field(card.record, cardrecord::kIcSerialNumber);
        return object;
    }
    object["type"] = "identity";
    for (const Label& label : kIdentityLabels) {
        object[label.key] = field(card.record, label.position);
    }
    object["new_address"] = textOrNull(field(card.record, cardrecord::kNewAddress));
    // Without a portrait both members are null, because false in "portrait_saved" would read as a
    // save that failed.
    const bool hasPortrait = !card.portrait.empty();
    object["portrait"] = hasPortrait ? json(pathForUser(card.portrait)) : json(nullptr);
    object["portrait_saved"] = hasPortrait ? json(card.portraitSaved) : json(nullptr);
    object["serial_number"] = textOrNull(serialNumber(card));
    object["event"] = card.announced;
    const CheckedTexts checked(card);
    object["checks"] = checksJson(checks::checkCard(checked.texts(), checks::today()));
    return object;
}

nlohmann::ordered_json uidJson(const std::string& uid) {
    // The library turns a list of pairs that each begin with a string into an object, not an
    // array.
    return {{"type", "uid"}, {"uid", gbk::toUtf8(uid)}};
}

nlohmann::ordered_json infoJson(const DeviceInfo& info) {
    json object;
    object["type"] = "device";
    object["hardware_type"] = static_cast<int>(info.hardwareType);
    object["hardware_name"] = gbk::toUtf8(info.hardwareName);
    object["port"] = info.port;
    object["sam_id"] = gbk::toUtf8(info.samId);
    // Set before the loop so that a device offering nothing still gives an empty array instead of
    // a missing key; "card_types" below does the same.
    object["functions"] = json::array();
    for (const HW_FUNCTION function : info.functions) {
        object["functions"].push_back(nameOf(function).key);
    }
    object["card_types"] = json::array();
    for (const auto& [type, name] : info.cardTypes) {
        object["card_types"].push_back(
            {{"code", static_cast<int>(type)}, {"name", gbk::toUtf8(name)}});
    }
    return object;
}

nlohmann::ordered_json errorJson(int code, const std::string& message) {
    return {{"type", "error"}, {"code", code}, {"message", message}};
}

std::string pathForUser(const std::string& path) {
    std::error_code error;
    // The error_code overload reports failure without throwing, and the path then goes back
    // unchanged. Normalizing works on the text alone, so the file need not exist: started in
    // /data, "out/../photo.bmp" becomes "/data/photo.bmp".
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(path), error);
    return error ? path : absolute.lexically_normal().u8string();
}

OutputClosed::OutputClosed()
    : Failure(kOutputFailed, "standard output was closed before everything was written") {}

const std::vector<HW_FUNCTION>& allFunctions() {
    // Built once, on the first call; the reference stays valid for later callers because the list
    // is static.
    static const std::vector<HW_FUNCTION> functions = [] {
        std::vector<HW_FUNCTION> all;
        for (const FunctionName& name : kFunctionNames) {
            all.push_back(name.function);
        }
        return all;
    }();
    return functions;
}

void printCard(const CardRead& card, bool asJson) {
    // printJson() flushes by itself, so only the text branch needs its own flush.
    if (asJson) {
        printJson(cardJson(card));
        return;
    }
    printCardText(card);
    flushOutput();
}

void printUid(const std::string& uid, bool asJson) {
    if (asJson) {
        printJson(uidJson(uid));
        return;
    }
    printLine("UID", gbk::toUtf8(uid));
    flushOutput();
}

void printInfo(const DeviceInfo& info, bool asJson) {
    if (asJson) {
        printJson(infoJson(info));
        return;
    }
    printLine("hardware type", std::to_string(static_cast<int>(info.hardwareType)) + " (" +
                                   hardwareTypeName(info.hardwareType) + ")");
    printLine("hardware name", gbk::toUtf8(info.hardwareName));
    printLine("port", portName(info.port));
    printLine("SAM identifier", gbk::toUtf8(info.samId));
    std::string functions;
    for (const HW_FUNCTION function : info.functions) {
        // The separator goes before each name but the first, giving "read card, read UID" with no
        // comma at the end.
        functions += (functions.empty() ? "" : ", ") + std::string(nameOf(function).text);
    }
    printLine("functions", functions);
    std::string cardTypes;
    for (const auto& [type, name] : info.cardTypes) {
        cardTypes += (cardTypes.empty() ? "" : ", ") + std::to_string(static_cast<int>(type)) +
                     " " + gbk::toUtf8(name);
    }
    printLine("card types", cardTypes);
    flushOutput();
}

void printCardRemoved(bool asJson) {
    if (asJson) {
        printJson({{"type", "card_removed"}});
        return;
    }
    // A block of its own, as each card is.
    std::printf("card taken off the reader\n\n");
    flushOutput();
}

void printReaderLost(bool asJson) {
    if (asJson) {
        printJson({{"type", "reader_lost"}});
        return;
    }
    printText(
        "reader lost: it gives neither a card nor its SAM identifier; starting it again "
        "every second until it answers\n");
}

void printReaderBack(bool asJson) {
    if (asJson) {
        printJson({{"type", "reader_back"}});
        return;
    }
    printText("reader back: the device started again\n");
}

// Has no text form, so callers use it only when JSON was asked for.
void printError(int code, const std::string& message) {
    printJson(errorJson(code, message));
}

void printText(const std::string& text) {
    // fputs takes the text literally, so a percent sign in it is harmless. It adds no line end;
    // the text must bring its own.
    std::fputs(text.c_str(), stdout);
    flushOutput();
}

void printBlankLine() {
    std::printf("\n");
    flushOutput();
}
