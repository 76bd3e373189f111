// The host's display names of the card types.
#include <map>
#include <mutex>

#include "host/framework/host_state.h"
#include "host/framework/standin.h"
#include "host/hardware.h"
#include "journal/call_journal.h"

namespace {

// Guards the table that names() returns. It is not recursive, so code that holds it must not call
// getCardName, setCardName or resetCardNames.
std::mutex namesLock;

std::map<HW_CARD_TYPE, std::string> defaultNames() {
    return {
        {HW_CARD_2NDID, "\xB6\xFE\xB4\xFA\xC9\xED\xB7\xDD\xD6\xA4"},  // 二代身份证
        {HW_CARD_IC, "IC\xBF\xA8"},                                   // IC卡
    };
}

// The table is built on first use, and callers hold namesLock for as long as they use the
// reference.
std::map<HW_CARD_TYPE, std::string>& names() {
    static std::map<HW_CARD_TYPE, std::string> table = defaultNames();
    return table;
}

}  // namespace

std::string getCardName(HW_CARD_TYPE type) {
    calljournal::call("getCardName", type);
    std::lock_guard<std::mutex> lock(namesLock);
    // find() instead of operator[], so that asking for an unknown type adds no entry and answers
    // an empty name.
    const auto found = names().find(type);
    return calljournal::answered("getCardName",
                                 found == names().end() ? std::string() : found->second);
}

namespace hoststandin {

void setCardName(HW_CARD_TYPE type, const std::string& name) {
    std::lock_guard<std::mutex> lock(namesLock);
    names()[type] = name;
}

void resetCardNames() {
    std::lock_guard<std::mutex> lock(namesLock);
    // Replacing the whole table also drops names that setCardName gave to types without a default.
    names() = defaultNames();
}

}  // namespace hoststandin
