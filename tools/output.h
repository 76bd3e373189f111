// How the command-line host shows its results: labelled UTF-8 text, or one JSON object a line.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/hardware.h"
#include "tools/exit_codes.h"

// One card read through the module.
struct CardRead {
    HW_CARD_TYPE type = HW_CARD_2NDID;
    // GBK, as the module filled it.
    std::vector<std::string> record;
    // The portrait's path on this system; empty when the read left none (simple mode, IC card).
    std::string portrait;
    bool portraitSaved = false;
    // Why the portrait is not there, when it is not; empty otherwise.
    std::string portraitProblem;
    // The device announced this very read with host event 1002.
    bool announced = false;
};

struct DeviceInfo {
    HW_READER_TYPE hardwareType = HW_READER_UNKNOWN;
    // GBK, as the device gives them.
    std::string hardwareName;
    int port = 0;
    std::string samId;
    std::vector<HW_FUNCTION> functions;
    std::map<HW_CARD_TYPE, std::string> cardTypes;
};

// Standard output is a pipe whose reader has gone.
class OutputClosed : public Failure {
public:
    OutputClosed();
};

// Each writes one result to standard output and flushes it, so a reading program sees every
// result as it comes. A write that fails throws OutputClosed for a closed pipe, else Failure with
// kOutputFailed and the system's reason.
void printCard(const CardRead& card, bool asJson);
void printUid(const std::string& uid, bool asJson);
void printInfo(const DeviceInfo& info, bool asJson);
// For a watch whose shown card has left: the line {"type":"card_removed"}, or as text the line
// "card taken off the reader" and an empty line.
void printCardRemoved(bool asJson);
// A watch's reader gone, and back: {"type":"reader_lost"} and {"type":"reader_back"}, or a line
// of text each.
void printReaderLost(bool asJson);
void printReaderBack(bool asJson);
// The line {"type":"error","code":N,"message":"…"}, for a failure under --json; `message` is
// UTF-8.
void printError(int code, const std::string& message);
// Text as it is, such as --version's lines.
void printText(const std::string& text);
// The empty line after each card a watch shows as text.
void printBlankLine();

// A path as a user can open it from wherever the program was started: absolute, with this
// system's separators.
std::string pathForUser(const std::string& path);

// The JSON objects that --json prints, one each, their texts UTF-8.
nlohmann::ordered_json cardJson(const CardRead& card);
nlohmann::ordered_json uidJson(const std::string& uid);
nlohmann::ordered_json infoJson(const DeviceInfo& info);
nlohmann::ordered_json errorJson(int code, const std::string& message);

// Every function code of the host, for asking the device which it offers.
const std::vector<HW_FUNCTION>& allFunctions();
