// A loaded module with a known identity card on the simulated reader, and what a read left.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/event_manager.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/loaded_module.h"

// 张三, with blanks around it that only the full read trims away.
inline const std::string kName = " \xD5\xC5\xC8\xFD\t";
inline const std::string kNameTrimmed = "\xD5\xC5\xC8\xFD";
// 男
inline const std::string kSex = "\xC4\xD0";
// 汉
inline const std::string kNation = "\xBA\xBA";
inline const std::string kIdNumber = "11010519491231002X";
// 北京市东城区 1号 with a trailing CR LF.
inline const std::string kAddress =
    "\xB1\xB1\xBE\xA9\xCA\xD0\xB6\xAB\xB3\xC7\xC7\xF8 1\xBA\xC5\r\n";
inline const std::string kAddressTrimmed =
    "\xB1\xB1\xBE\xA9\xCA\xD0\xB6\xAB\xB3\xC7\xC7\xF8 1\xBA\xC5";
// 北京市公安局
inline const std::string kAuthority = "\xB1\xB1\xBE\xA9\xCA\xD0\xB9\xAB\xB0\xB2\xBE\xD6";
// 新住址 with blanks that the message position keeps.
inline const std::string kNewAddress = " \xD0\xC2\xD7\xA1\xD6\xB7 ";
inline const std::string kPortraitPath = "img\\P11010519491231002X.bmp";

struct SeenEvent {
    int event;
    IHardware* hardware;
    ItfCardReader2nd* reader;
    void* record;
};

class CardReaderTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        listener_ = CEventManager::Instance()->addListener(
            [this](int event, std::intptr_t param, void* data) {
                const auto* payload = reinterpret_cast<const CardReadEvent*>(param);
                events_.push_back({event, payload->hardware, payload->reader, data});
            });
        scenario_ = sdtsim::builtInScenario();
        scenario_.card = card();
        scenario_.deviceDirectory = deviceDir_.string();
        sdtsim::load(scenario_);
    }

    void TearDown() override {
        CEventManager::Instance()->removeListener(listener_);
        ModuleTest::TearDown();
    }

    static sdtsim::IdentityCard card() {
        sdtsim::IdentityCard card;
        card.name = kName;
        card.sex = kSex;
        card.nation = kNation;
        card.birthDate = "19491231";
        card.address = kAddress;
        card.idNumber = kIdNumber;
        card.issuingAuthority = kAuthority;
        card.validFrom = "20150101";
        card.validTo = "20350101";
        card.newAddress = kNewAddress;
        card.serial = {0x00, 0x12, 0xD6, 0x87};
        return card;
    }

    // Puts a changed scenario on the reader.
    void useScenario(const sdtsim::Scenario& scenario) {
        scenario_ = scenario;
        sdtsim::load(scenario_);
    }

    // The scenario with another card on the reader, or with one SDK call answering otherwise.
    void useCard(const sdtsim::Card& card) {
        sdtsim::Scenario changed = scenario_;
        changed.card = card;
        useScenario(changed);
    }
    void forceAnswer(const std::string& call, int answer) {
        sdtsim::Scenario changed = scenario_;
        changed.answers[call] = answer;
        useScenario(changed);
    }

    // Where the portrait of the test's card lands.
    std::filesystem::path portraitFile() const {
        return workDir_ / "img" / ("P" + kIdNumber + ".bmp");
    }

    bool start() { return hardware().initialize(); }

    bool readIdentity(std::vector<std::string>& record, bool showMessage = true) {
        return idCard().readCard(record, HW_CARD_2NDID, showMessage, 0);
    }

    sdtsim::Scenario scenario_;
    std::vector<SeenEvent> events_;

private:
    int listener_ = 0;
};
