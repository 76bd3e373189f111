// The scenario the simulated reader starts with: a reader on USB 1001 holding a sample card.
#include "gbk/gbk.h"
#include "sdk/simulator/simulator.h"

namespace sdtsim {

Scenario builtInScenario() {
    IdentityCard card;
    card.name = gbk::fromUtf8("张伟");
    card.sex = gbk::fromUtf8("男");
    card.nation = gbk::fromUtf8("汉");
    card.birthDate = "19900307";
    card.address = gbk::fromUtf8("北京市朝阳区建国路88号");
    // Chaoyang district, born 1990-03-07, an odd sequence digit for a man, valid check digit.
    card.idNumber = "110105199003071239";
    card.issuingAuthority = gbk::fromUtf8("北京市公安局朝阳分局");
    card.validFrom = "20150101";
    card.validTo = "20350101";
    card.serial = {0x12, 0x34, 0x56, 0x78};

    Scenario scenario;
    scenario.readerPorts = {1001};
    scenario.samId = "05.01-20150101-0012345678-1234567890";
    scenario.card = card;
    return scenario;
}

}  // namespace sdtsim
