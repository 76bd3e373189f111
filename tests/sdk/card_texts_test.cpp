// The identity card's nine texts in the SDK's text buffer: offsets, rooms, cuts.
#include <array>
#include <cstring>
#include <string>
#include <tuple>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"

namespace sdktest {
namespace {

// Checks where the card's texts land in the buffer that ReadBaseMsg and ReadBaseMsgPhoto fill, and
// how overlong text is cut. The parameterised suite crosses the fields of the layout with both
// calls: it loads a card holding one text, floods the buffer with the canary byte, reads, then
// inspects the bytes. A byte that still equals the canary was left alone by the reader. The second
// suite reads the built-in card in full and also checks the new-address message with its reported
// length.
constexpr unsigned char kCanary = 0xEE;
// The buffer plus a tail the reader must never touch.
constexpr std::size_t kGuarded = sdt::kTextBufferSize + 64;

using TextCall = int (*)(unsigned char*);

// The two wrappers give both calls one signature, so that a function pointer can serve as the test
// parameter.
int readBase(unsigned char* text) {
    return ReadBaseMsg(text, 0);
}
int readBaseWithPhoto(unsigned char* text) {
    return ReadBaseMsgPhoto(text, 0, 0);
}

struct Field {
    const char* what;
    // A pointer to member lets one test body set whichever text the row names, through
    // card.*field().text.
    std::string sdtsim::IdentityCard::*text;
    sdt::TextField layout;
};

// Each of the card's texts in its field of the layout the module reads.
const Field kFields[] = {
    {"name", &sdtsim::IdentityCard::name, sdt::kNameField},
    {"sex", &sdtsim::IdentityCard::sex, sdt::kSexField},
    {"nation", &sdtsim::IdentityCard::nation, sdt::kNationField},
    {"birthDate", &sdtsim::IdentityCard::birthDate, sdt::kBirthDateField},
    {"address", &sdtsim::IdentityCard::address, sdt::kAddressField},
    {"idNumber", &sdtsim::IdentityCard::idNumber, sdt::kIdNumberField},
    {"issuingAuthority", &sdtsim::IdentityCard::issuingAuthority, sdt::kIssuingAuthorityField},
    {"validFrom", &sdtsim::IdentityCard::validFrom, sdt::kValidFromField},
    {"validTo", &sdtsim::IdentityCard::validTo, sdt::kValidToField},
};

class TextLayoutTest : public ReaderTestWith<std::tuple<Field, TextCall>> {
protected:
    const Field& field() const { return std::get<0>(GetParam()); }

    // Reads a card whose only non-empty text is `text`, in this row's field.
    void readWithOnly(const std::string& text) {
        // Starts from a default card, not the sample, because the checks on the neighbouring field
        // count on its text being empty.
        sdtsim::IdentityCard card;
        card.*field().text = text;
        loadAndOpen(scenarioWith(card));
        // Filled after loading and before reading, so that a byte unlike the canary can only come
        // from the read under test.
        buffer_.fill(kCanary);
        ASSERT_EQ(std::get<1>(GetParam())(buffer_.data()), 1);
    }

    std::string bytesAt(std::size_t offset, std::size_t count) const {
        return std::string(reinterpret_cast<const char*>(buffer_.data()) + offset, count);
    }

    // The empty neighbour's zero sits at the next offset, or the guard tail stays untouched.
    void expectNothingPastTheRoom() const {
        // The first byte that no longer belongs to this field. It is either the start of the next
        // field or the end of the whole buffer, and the two need different checks.
        const std::size_t end = field().layout.offset + field().layout.room;
        if (end < sdt::kTextBufferSize) {
            EXPECT_EQ(buffer_[end], 0) << "the next field's empty text";
        } else {
            for (std::size_t i = sdt::kTextBufferSize; i < kGuarded; ++i) {
                ASSERT_EQ(buffer_[i], kCanary) << "written past the buffer at " << i;
            }
        }
    }

    std::array<unsigned char, kGuarded> buffer_{};
};

TEST_P(TextLayoutTest, TextFillingTheRoomKeepsItsZeroInside) {
    // The longest text that fits whole: in a room of 10 bytes, nine letters take bytes 0 to 8 and
    // the zero takes byte 9.
    const std::string text(field().layout.room - 1, 'a');
    readWithOnly(text);
    EXPECT_EQ(bytesAt(field().layout.offset, text.size()), text);
    EXPECT_EQ(buffer_[field().layout.offset + text.size()], 0);
    expectNothingPastTheRoom();
}

TEST_P(TextLayoutTest, LongerTextIsCutToEndInsideTheRoom) {
    // Forty bytes too many, so the cut has to come from the field's room and not from the text's
    // own end.
    readWithOnly(std::string(field().layout.room + 40, 'b'));
    EXPECT_EQ(bytesAt(field().layout.offset, field().layout.room - 1),
              std::string(field().layout.room - 1, 'b'));
    // The zero takes the room's last byte, which leaves room - 1 bytes for the text.
    EXPECT_EQ(buffer_[field().layout.offset + field().layout.room - 1], 0);
    expectNothingPastTheRoom();
}

TEST_P(TextLayoutTest, CutNeverHalvesATwoByteCharacter) {
    // One byte short of the room, then a two-byte character that would straddle the last byte.
    const std::string head(field().layout.room - 2, 'c');
    // In a room of 10 bytes, the head takes bytes 0 to 7 and the zero needs one more, so a single
    // byte is free for a two-byte character. The character is dropped whole, the zero moves up to
    // byte 8 and byte 9 keeps the canary.
    readWithOnly(head + "\xC4\xD0" /* 男 */ + "\xC5\xAE" /* 女 */);
    EXPECT_EQ(bytesAt(field().layout.offset, head.size()), head);
    EXPECT_EQ(buffer_[field().layout.offset + head.size()], 0);
    EXPECT_EQ(buffer_[field().layout.offset + head.size() + 1], kCanary)
        << "half a character or a second zero written";
}

std::string layoutName(const ::testing::TestParamInfo<std::tuple<Field, TextCall>>& info) {
    // The suffix keeps the names unique, since each field appears twice, once for each call.
    const bool photo = std::get<1>(info.param) == &readBaseWithPhoto;
    return std::string(std::get<0>(info.param).what) +
           (photo ? "_ReadBaseMsgPhoto" : "_ReadBaseMsg");
}

INSTANTIATE_TEST_SUITE_P(EachField, TextLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::Values(&readBase, &readBaseWithPhoto)),
                         layoutName);

using SampleCardTest = ReaderTest;

TEST_F(SampleCardTest, EveryTextAtItsOffsetAndNothingBetween) {
    loadAndOpen(sdtsim::builtInScenario());
    std::array<unsigned char, kGuarded> buffer{};
    buffer.fill(kCanary);
    ASSERT_EQ(ReadBaseMsg(buffer.data(), 0), 1);

    // Listed in the order of kFields, because the loop pairs both by index. The literals are split
    // where a digit follows a hex escape, which would otherwise swallow it: B7 and then 88 would
    // be read as one escape.
    const std::string expected[] = {
        "\xD5\xC5\xCE\xB0" /* 张伟 */,
        "\xC4\xD0" /* 男 */,
        "\xBA\xBA" /* 汉 */,
        "19900307",
        "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8\xBD\xA8\xB9\xFA\xC2\xB7"
        "88\xBA\xC5" /* 北京市朝阳区建国路88号 */,
        "110105199003071239",
        "\xB1\xB1\xBE\xA9\xCA\xD0\xB9\xAB\xB0\xB2\xBE\xD6\xB3\xAF\xD1\xF4\xB7\xD6\xBE"
        "\xD6" /* 北京市公安局朝阳分局 */,
        "20150101",
        "20350101",
    };
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const Field& field = kFields[i];
        const char* at = reinterpret_cast<const char*>(buffer.data()) + field.layout.offset;
        EXPECT_EQ(std::string(at, expected[i].size()), expected[i]) << field.what;
        EXPECT_EQ(at[expected[i].size()], 0) << field.what;
        // Starts behind the terminating zero. The four-byte name has its zero at byte 4, so bytes
        // 5 and up must still hold the canary.
        for (std::size_t j = expected[i].size() + 1; j < field.layout.room; ++j) {
            ASSERT_EQ(buffer[field.layout.offset + j], kCanary) << field.what << " room byte " << j;
        }
    }
}

TEST_F(SampleCardTest, NewAddressMessageWithItsLength) {
    sdtsim::IdentityCard card = sampleCard();
    card.newAddress = "\xC9\xCF\xBA\xA3" /* 上海 */;
    loadAndOpen(scenarioWith(card));
    std::array<unsigned char, sdt::kTextBufferSize> message{};
    message.fill(kCanary);
    // Starts at a value no text length can have, so a call that leaves it unset is noticed.
    int length = -1;
    EXPECT_EQ(ReadNewAppMsg(message.data(), &length), 1);
    // The explicit 5 takes in the terminating zero, at which a string built without a count would
    // stop. The reported length, 4, leaves that zero out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.data()), 5),
              std::string("\xC9\xCF\xBA\xA3" /* 上海 */ "\0", 5));
    EXPECT_EQ(length, 4);
}

TEST_F(SampleCardTest, EmptyNewAddressIsAnEmptyText) {
    loadAndOpen(sdtsim::builtInScenario());
    std::array<unsigned char, sdt::kTextBufferSize> message{};
    message.fill(kCanary);
    int length = -1;
    EXPECT_EQ(ReadNewAppMsg(message.data(), &length), 1);
    EXPECT_EQ(message[0], 0);
    EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace sdktest
