// Every buffer the device hands the SDK is cleared first: a call that answers success having
// written only the start of its buffer leaves every other text empty.
#include "idcard/card_record.h"
#include "tests/idcard/card_reader_test.h"
#include "tests/support/dirty_stack.h"

using ::testing::ElementsAreArray;

namespace {

enum class Operation { ReadIdentity, ReadIc, Identifier };

struct BufferCase {
    const char* what;
    const char* config;
    // Whether an IC card lies on the reader instead of the identity card.
    bool icCard;
    // The SDK call that writes only these bytes, without a terminator.
    const char* call;
    std::string written;
    Operation operation;
    // The record the read fills, or the identifier as the only entry.
    std::vector<std::string> result;
};

void PrintTo(const BufferCase& c, std::ostream* out) {
    *out << c.what;
}

class SdkBuffers : public CardReaderTest, public ::testing::WithParamInterface<BufferCase> {
protected:
    std::vector<std::string> run(Operation operation) {
        std::vector<std::string> record;
        switch (operation) {
            case Operation::ReadIdentity:
                dirtystack::fill();
                EXPECT_TRUE(idCard().readCard(record, HW_CARD_2NDID, false, 0));
                break;
            case Operation::ReadIc:
                dirtystack::fill();
                EXPECT_TRUE(idCard().readCard(record, HW_CARD_IC, false, 0));
                break;
            case Operation::Identifier:
                dirtystack::fill();
                record.push_back(hardware().getDeviceUniqueID(false));
                break;
        }
        return record;
    }
};

TEST_P(SdkBuffers, AreClearedBeforeTheCall) {
    const BufferCase& c = GetParam();
    writeConfig(c.config);
    sdtsim::Scenario partial = scenario_;
    if (c.icCard) {
        partial.card = sdtsim::IcCard{"00000000"};
    }
    partial.buffers[c.call] = std::vector<unsigned char>(c.written.begin(), c.written.end());
    useScenario(partial);
    ASSERT_TRUE(start());

    EXPECT_THAT(run(c.operation), ElementsAreArray(c.result));
}

std::vector<std::string> recordWith(std::initializer_list<std::pair<std::size_t, std::string>> at) {
    std::vector<std::string> record(cardrecord::kRecordLength);
    for (const auto& [position, text] : at) {
        record[position] = text;
    }
    return record;
}

// clang-format off
const BufferCase kBuffers[] = {
    {"texts_simple", "[common]\nsimple-read-enabled=1\n", false, "ReadBaseMsg",
     "AB", Operation::ReadIdentity, recordWith({{cardrecord::kName, "AB"}})},
    {"texts_full", "", false, "ReadBaseMsgPhoto", "AB", Operation::ReadIdentity,
     recordWith({{cardrecord::kName, "AB"}, {cardrecord::kNewAddress, kNewAddress}})},
    {"new_address_message", "", false, "ReadNewAppMsg", "M",
     Operation::ReadIdentity,
     {kNameTrimmed, kSex, kNation, "19491231", kIdNumber, kAddressTrimmed, kAuthority, "20150101",
      "20350101", "M", "", "", ""}},
    // Bytes 4 to 7, the serial number, are not written: it reads as ten zeros.
    {"management_information", "", false, "SDT_ReadMngInfo",
     std::string("\x90\x00\x00\x01", 4), Operation::ReadIc, recordWith({{cardrecord::kIcSerialNumber, "0000000000"}})},
    // 0x1A with its bytes reversed.
    {"ic_serial", "", true, "Routon_IC_HL_ReadCardSN", "1A",
     Operation::ReadIc, recordWith({{cardrecord::kIcSerialNumber, "0436207616"}})},
    {"reader_identifier", "", false, "SDT_GetSAMIDToStr", "S",
     Operation::Identifier, {"S"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Calls, SdkBuffers, ::testing::ValuesIn(kBuffers),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                             return info.param.what;
                         });

}  // namespace
