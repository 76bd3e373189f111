// What must never regress: after their first use the switches cost no configuration read, and a
// port search that finds no reader stays within 32 InitComm calls and never tries a marked port.
#include <functional>
#include <set>

#include "connection/port_ranges.h"
#include "host/hardware_mgr.h"
#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"

using ::testing::IsEmpty;

namespace {

// One row of the switch test: the configuration and card to set up, and the operation that is run
// once to warm up and then three times under watch.
struct Use {
    // Becomes the test's suffix through the name generator, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    const char* config;
    // std::monostate keeps the card that the fixture's scenario already has; another alternative
    // replaces it before the start.
    sdtsim::Card card;
    std::function<void(IHardware&, ItfCardReader2nd&, ItfCardReaderIC&)> operation;
};

// Found by GoogleTest through the argument's namespace, so that a failure shows the row's name
// rather than its raw bytes.
void PrintTo(const Use& use, std::ostream* out) {
    *out << use.name;
}

void readIdentity(IHardware&, ItfCardReader2nd& reader, ItfCardReaderIC&) {
    std::vector<std::string> record;
    EXPECT_TRUE(reader.readCard(record, HW_CARD_2NDID, true, 0));
}

const Use kUses[] = {
    {"full_read", "", std::monostate{}, readIdentity},
    {"simple_read_with_serial", "[common]\nsimple-read-enabled=1\nread-2nd-id-with-2nd=1\n",
     std::monostate{}, readIdentity},
    {"ic_read", "", sdtsim::IcCard{"1A2B3C4D"},
     [](IHardware&, ItfCardReader2nd& reader, ItfCardReaderIC&) {
         std::vector<std::string> record;
         EXPECT_TRUE(reader.readCard(record, HW_CARD_IC, true, 0));
     }},
    {"uid_from_the_identity_number", "[common]\nuid-read-2nd-ic=0\nuid-read-ic=0\n",
     std::monostate{},
     [](IHardware&, ItfCardReader2nd&, ItfCardReaderIC& reader) {
         // With both uid switches at 0 the result expected is the identity number itself.
         std::vector<std::string> record;
         EXPECT_EQ(reader.readUID(record, nullptr), kIdNumber);
     }},
    {"beep", "", std::monostate{},
     [](IHardware& device, ItfCardReader2nd&, ItfCardReaderIC&) { device.beep(100); }},
    {"offered_functions", "", std::monostate{},
     [](IHardware& device, ItfCardReader2nd&, ItfCardReaderIC&) {
         EXPECT_TRUE(device.isFunctionEnabled(HW_FUNC_READ_UID));
     }},
    {"card_types", "", std::monostate{},
     [](IHardware& device, ItfCardReader2nd&, ItfCardReaderIC&) {
         EXPECT_EQ(device.getSupportedCardType().size(), 2u);
     }},
};

class SwitchReads : public CardReaderTest, public ::testing::WithParamInterface<Use> {};

TEST_P(SwitchReads, AreNoneAfterTheFirstUse) {
    const Use& use = GetParam();
    writeConfig(use.config);
    // The fixture's scenario is copied so that the card alone differs, and it is put in place
    // before start().
    if (!std::holds_alternative<std::monostate>(use.card)) {
        sdtsim::Scenario changed = scenario_;
        changed.card = use.card;
        useScenario(changed);
    }
    ASSERT_TRUE(start());
    use.operation(hardware(), idCard(), ic());
    // Proves that the operation does read switches and that the journal records it; without this
    // the empty list expected below could pass for an operation that reads none.
    ASSERT_FALSE(callsTo({"zelGetPrivateProfileInt"}).empty());
    // Drops the reads of the start and the first use, so that what is journaled from here belongs
    // to the repeats.
    calljournal::clear();

    for (int i = 0; i < 3; ++i) {
        use.operation(hardware(), idCard(), ic());
    }

    EXPECT_THAT(callsTo({"zelGetPrivateProfileInt", "IHardware::getDevConfigFile"}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Operations, SwitchReads, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& info) { return info.param.name; });

struct Search {
    const char* name;
    const char* config;
    // Ports marked as used before the search; none of them may appear in an InitComm call.
    std::set<int> marked;
};

void PrintTo(const Search& search, std::ostream* out) {
    *out << search.name;
}

// The start values -2147483648 and 2147483647 are the ends of a 32-bit int, where stepping past
// the start would overflow. With every port marked, any InitComm call fails the test, since a port
// is either marked or out of range.
const Search kSearches[] = {
    {"no_configuration", "", {}},
    {"start_5", "[port]\nstart=5\n", {}},
    {"start_20", "[port]\nstart=20\n", {}},
    {"start_0", "[port]\nstart=0\n", {}},
    {"start_lowest", "[port]\nstart=-2147483648\n", {}},
    {"start_highest", "[port]\nstart=2147483647\n", {}},
    {"marked_ports_of_both_kinds", "", {1001, 1008, 1016, 1, 7, 16}},
    {"every_port_marked", "", {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011,
                               1012, 1013, 1014, 1015, 1016, 1,    2,    3,    4,    5,    6,
                               7,    8,    9,    10,   11,   12,   13,   14,   15,   16}},
    {"fixed_port_marked", "[port]\nfix=3\n", {3}},
    {"fixed_usb_port_marked", "[port]\nfix=1001\n", {1001}},
};

class FailingPortSearch : public ModuleTest, public ::testing::WithParamInterface<Search> {};

TEST_P(FailingPortSearch, StaysWithinItsBound) {
    const Search& search = GetParam();
    writeConfig(search.config);
    sdtsim::Scenario noReader = sdtsim::builtInScenario();
    // Without a reader port no attempt can succeed, so the search runs to its end.
    noReader.readerPorts.clear();
    sdtsim::load(noReader);
    for (int port : search.marked) {
        // USB and COM ports are marked through separate setters, so the number decides which: in
        // the mixed row 1001, 1008 and 1016 are meant for the first, 1, 7 and 16 for the second.
        if (port >= ports::kUsbBoundary) {
            CHardwareMgr::Instance()->setUsbUsed(port, true);
        } else {
            CHardwareMgr::Instance()->setComUsed(port, true);
        }
    }
    calljournal::clear();

    EXPECT_FALSE(hardware().initialize());

    const std::vector<std::string> calls = callsTo({"InitComm"});
    // 16 COM ports and 16 USB ports, each tried at most once, make 32.
    EXPECT_LE(calls.size(), 32u);
    std::set<int> tried;
    for (const std::string& call : calls) {
        // The port is the call's first argument: the number is read from just after the
        // parenthesis, and stoi stops at the first character that is no digit.
        const int port = std::stoi(call.substr(call.find('(') + 1));
        // The port ranges written out, as InitComm sees them.
        EXPECT_TRUE((port >= 1 && port <= 16) || (port >= 1001 && port <= 1016)) << call;
        EXPECT_EQ(search.marked.count(port), 0u) << call;
        // insert() gives false for a port already in the set, so a repeated try fails even when
        // the total stays within 32.
        EXPECT_TRUE(tried.insert(port).second) << call << " twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, FailingPortSearch, ::testing::ValuesIn(kSearches),
                         [](const ::testing::TestParamInfo<Search>& info) {
                             return info.param.name;
                         });

}  // namespace
