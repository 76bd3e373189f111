// The accessor's serial number reads, called by a host linked with the module.
#include <gmock/gmock.h>

#include "host/hardware_mgr.h"
#include "journal/call_journal.h"
#include "module/hardware_IDR210.h"
#include "sdk/simulator/simulator.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class SerialReads : public ::testing::Test {
protected:
    void SetUp() override {
        sdtsim::reset();
        // The module linked into the host must have put exactly one device in the manager's list;
        // front() below relies on it.
        ASSERT_EQ(CHardwareMgr::Instance()->getHardwareList().size(), 1u);
        accessor_ = dynamic_cast<CCardAccessor_IDR210*>(
            CHardwareMgr::Instance()->getHardwareList().front());
        ASSERT_NE(accessor_, nullptr);
        calljournal::setEnabled(true);
    }
    void TearDown() override {
        // The accessor comes from the manager and is used again by the next test, so its port must
        // not stay bound: the last test here expects port 0.
        accessor_->terminate();
        calljournal::setEnabled(false);
        calljournal::clear();
    }

    void startWith(const sdtsim::Card& card) {
        sdtsim::Scenario scenario = sdtsim::builtInScenario();
        scenario.card = card;
        sdtsim::load(scenario);
        ASSERT_TRUE(accessor_->initialize());
        // Drops the calls that initialize made, so that a test can compare the whole journal with
        // the calls of its read.
        calljournal::clear();
    }

    CCardAccessor_IDR210* accessor_ = nullptr;
};

struct IcCase {
    const char* what;
    const char* text;
    const char* serial;
};

class IcSerial : public SerialReads, public ::testing::WithParamInterface<IcCase> {};

TEST_P(IcSerial, IsTheReversedNumberInTenDigits) {
    startWith(sdtsim::IcCard{GetParam().text});
    EXPECT_EQ(accessor_->readIcNo(), GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(Texts, IcSerial,
                         ::testing::Values(IcCase{"upper_case", "1A2B3C4D", "1295788826"},
                                           IcCase{"short", "ABCD", "3450535936"},
                                           IcCase{"long", "04A1B2C3D4E5F6", "3283263748"},
                                           IcCase{"not_hexadecimal", "XYZ", "0000000000"},
                                           IcCase{"none", "", ""}),
                         [](const ::testing::TestParamInfo<IcCase>& info) {
                             return info.param.what;
                         });

TEST_F(SerialReads, IcSerialWithoutAPortAsksNothing) {
    sdtsim::reset();
    calljournal::clear();
    EXPECT_EQ(accessor_->readIcNo(), "");
    // Unlike the identity serial number, which is asked for on port 0 when no port is bound, this
    // read stops before it calls the SDK.
    EXPECT_THAT(calljournal::entries(), IsEmpty());
}

TEST_F(SerialReads, IcSerialFillingTheWholeBufferStaysInIt) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    // The answer is all 'F' with no zero byte. Only eight digits count, and 0xFFFFFFFF reads the
    // same with its bytes reversed, hence 4294967295.
    scenario.buffers["Routon_IC_HL_ReadCardSN"] = std::vector<unsigned char>(512, 'F');
    sdtsim::load(scenario);
    ASSERT_TRUE(accessor_->initialize());
    EXPECT_EQ(accessor_->readIcNo(), "4294967295");
}

TEST_F(SerialReads, IdentitySerialIsReadBigEndianFromTheManagementInformation) {
    sdtsim::IdentityCard card = std::get<sdtsim::IdentityCard>(sdtsim::builtInScenario().card);
    // Most significant byte first this is 0x0012D687, so 1234567; the three leading zeros come
    // from the %010u seen in the journal.
    card.serial = {0x00, 0x12, 0xD6, 0x87};
    startWith(card);
    EXPECT_EQ(accessor_->read2ndIcNo(), "0001234567");
    EXPECT_THAT(calljournal::entries(),
                ElementsAre("SDT_ReadMngInfo(1001, 0)", "QdString::Format(%010u)"));
}

TEST_F(SerialReads, IdentitySerialNeedsTheSuccessAnswer) {
    sdtsim::IdentityCard card = std::get<sdtsim::IdentityCard>(sdtsim::builtInScenario().card);
    // 0x91 is 145, one more than the 144 that identitySerialText accepts, so the number is dropped
    // whatever the buffer holds.
    card.managementResult = 0x91;
    startWith(card);
    EXPECT_EQ(accessor_->read2ndIcNo(), "");
}

// The management information is asked for even with no port bound, on port 0, never with the
// reader's identifier flag.
TEST_F(SerialReads, IdentitySerialIsAskedOnTheBoundPortOnly) {
    calljournal::clear();
    accessor_->read2ndIcNo();
    // No Format entry follows, since no serial number was accepted.
    EXPECT_THAT(calljournal::entries(), ElementsAre("SDT_ReadMngInfo(0, 0)"));
}

}  // namespace
