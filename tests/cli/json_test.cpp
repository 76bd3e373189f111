// The command-line host's --json output parsed back: one object per result, UTF-8 texts.
#include "tests/cli/cli_fixture.h"

namespace {

using nlohmann::json;

json onlyObject(const ProgramResult& result) {
    const std::vector<json> objects = jsonLines(result.out);
    EXPECT_EQ(objects.size(), 1u) << result.out;
    return objects.empty() ? json() : objects.front();
}

TEST_F(CliTest, ReadGivesTheSampleCardAsOneObject) {
    const ProgramResult result = run({"read", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json card = onlyObject(result);
    EXPECT_EQ(card.at("type"), "identity");
    EXPECT_EQ(card.at("name"), "\xE5\xBC\xA0\xE4\xBC\x9F");  // 张伟
    EXPECT_EQ(card.at("sex"), "\xE7\x94\xB7");               // 男
    EXPECT_EQ(card.at("nation"), "\xE6\xB1\x89");            // 汉
    EXPECT_EQ(card.at("birth_date"), "19900307");
    EXPECT_EQ(card.at("id_number"), "110105199003071239");
    // 北京市公安局朝阳分局
    EXPECT_EQ(card.at("issuing_authority"),
              "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE5\x85\xAC\xE5\xAE\x89\xE5\xB1\x80\xE6\x9C"
              "\x9D\xE9\x98\xB3\xE5\x88\x86\xE5\xB1\x80");
    EXPECT_EQ(card.at("valid_from"), "20150101");
    EXPECT_EQ(card.at("valid_to"), "20350101");
    EXPECT_EQ(card.at("new_address"), "");
    EXPECT_EQ(card.at("portrait"), "img/" + kSamplePortrait);
    EXPECT_EQ(card.at("portrait_saved"), true);
    // The program heard the device's host event 1002 for this read.
    EXPECT_EQ(card.at("event"), true);
    EXPECT_FALSE(card.contains("serial_number"));
}

TEST_F(CliTest, ReadWithoutEventSaysSo) {
    writeFile("dev/device.ini", "[common]\nnotify_2nd_read_event=0\nread-2nd-id-with-2nd=1\n");
    const json card = onlyObject(run({"--device-dir", "dev", "--json", "read"}));
    EXPECT_EQ(card.at("event"), false);
    EXPECT_EQ(card.at("serial_number"), "0305419896");
}

TEST_F(CliTest, PortraitNotSavedIsFalse) {
    std::filesystem::remove(work_ / "img");
    const json card = onlyObject(run({"read", "--json"}));
    EXPECT_EQ(card.at("portrait"), "img/" + kSamplePortrait);
    EXPECT_EQ(card.at("portrait_saved"), false);
}

TEST_F(CliTest, InvalidGbkStaysValidJson) {
    const json card = onlyObject(
        run({"read", "--json", "--scenario",
             scenarioFrom("sample.json", R"({"card": {"name": {"hex": "FF41D5C5"}}})")}));
    EXPECT_EQ(card.at("name"),
              "\xEF\xBF\xBD"
              "A\xE5\xBC\xA0");  // U+FFFD A 张
}

TEST_F(CliTest, IcCardGivesItsNumber) {
    const json card = onlyObject(
        run({"read", "--type", "ic", "--json", "--scenario", scenarioFrom("ic_card.json")}));
    EXPECT_EQ(card, json({{"type", "ic"}, {"card_number", "1295788826"}}));
}

TEST_F(CliTest, UidGivesTheSerialNumber) {
    EXPECT_EQ(onlyObject(run({"uid", "--json"})), json({{"uid", "0305419896"}}));
}

TEST_F(CliTest, InfoDescribesTheDevice) {
    const json info = onlyObject(run({"--json", "info"}));
    EXPECT_EQ(info.at("hardware_type"), 4);
    EXPECT_EQ(info.at("hardware_name"), kHardwareName);
    EXPECT_EQ(info.at("port"), 1001);
    EXPECT_EQ(info.at("sam_id"), "05.01-20150101-0012345678-1234567890");
    EXPECT_EQ(info.at("functions"), json({"read_card", "read_ic", "read_uid"}));
    EXPECT_EQ(info.at("card_types"), json({{{"type", 1}, {"name", kIdentityCardName}},
                                           {{"type", 7}, {"name", kIcCardName}}}));
}

}  // namespace
