// Tests of the card record fills: positions, rooms, trimming and appending to the caller's vector.
#include "idcard/card_record.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/sdt_protocol.h"
#include "tests/support/guarded_buffer.h"

namespace {

using cardrecord::TextBuffer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Ties where a text lies in the SDK's buffer (offset and room) to the record index it lands at.
// The two orders differ: the address precedes the ID number in the buffer, but the record holds
// the number at 4 and the address at 5.
struct FieldCase {
    // Also becomes part of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    sdt::TextField field;
    std::size_t position;
};

// Failures name the row, not its bytes.
void PrintTo(const FieldCase& row, std::ostream* out) {
    *out << row.name;
}

// The SDK's fields, in buffer order, and the record positions they fill.
const FieldCase kFields[] = {
    {"name", sdt::kNameField, cardrecord::kName},
    {"sex", sdt::kSexField, cardrecord::kSex},
    {"nation", sdt::kNationField, cardrecord::kNation},
    {"birthDate", sdt::kBirthDateField, cardrecord::kBirthDate},
    {"address", sdt::kAddressField, cardrecord::kAddress},
    {"idNumber", sdt::kIdNumberField, cardrecord::kIdNumber},
    {"issuingAuthority", sdt::kIssuingAuthorityField, cardrecord::kIssuingAuthority},
    {"validFrom", sdt::kValidFromField, cardrecord::kValidFrom},
    {"validTo", sdt::kValidToField, cardrecord::kValidTo},
};

// A text buffer that no fill may read past.
class BufferBuilder {
public:
    // Writes `text` at `offset` without a terminator of its own.
    BufferBuilder& put(std::size_t offset, const std::string& text) {
        // Copies by size(), so zero bytes inside `text` are written too. Nothing checks the range:
        // offset plus size must stay within the buffer.
        std::memcpy(bytes_->data() + offset, text.data(), text.size());
        return *this;
    }
    BufferBuilder& fill(std::size_t offset, std::size_t count, unsigned char byte) {
        std::memset(bytes_->data() + offset, byte, count);
        return *this;
    }
    // The reference belongs to the builder. A temporary such as cardText().bytes() may be passed
    // straight into a call, but must not be kept beyond that statement.
    const TextBuffer& bytes() const { return *bytes_; }

private:
    GuardedBuffer<TextBuffer> bytes_;
};

// These are texts, while the constants of the same names in cardrecord are record positions. Keep
// the cardrecord:: prefix when indexing: record[cardrecord::kName] is compared with kName.
const std::string kName = " \xD5\xC5\xC8\xFD\t";  // " 张三\t"
const std::string kSex = "\xC4\xD0";              // 男
const std::string kNation = "\xBA\xBA\r\n";       // "汉\r\n"
const std::string kBirth = "19491231";
const std::string kAddress = "\xB1\xB1\xBE\xA9\xCA\xD0 1\xBA\xC5 ";  // "北京市 1号 "
const std::string kIdNumber = "11010519491231002X";
const std::string kAuthority = "\xB1\xB1\xBE\xA9\xCA\xD0\xB9\xAB\xB0\xB2\xBE\xD6";  // 北京市公安局
const std::string kValidFrom = "20100101";
// Blanks on both sides and no date inside: the simple fill must pass this through whole, the full
// fill must strip both ends.
const std::string kValidTo = "\n\xB3\xA4\xC6\xDA  ";           // "\n长期  "
const std::string kMessage = " \xB1\xB1\xBE\xA9\xCA\xD0\r\n";  // " 北京市\r\n"

// Each text goes to its own field's offset and the bytes between stay untouched. The tests count
// on those being zero, which is what ends a text shorter than its room.
BufferBuilder cardText() {
    BufferBuilder text;
    text.put(sdt::kNameField.offset, kName)
        .put(sdt::kSexField.offset, kSex)
        .put(sdt::kNationField.offset, kNation)
        .put(sdt::kBirthDateField.offset, kBirth)
        .put(sdt::kAddressField.offset, kAddress)
        .put(sdt::kIdNumberField.offset, kIdNumber)
        .put(sdt::kIssuingAuthorityField.offset, kAuthority)
        .put(sdt::kValidFromField.offset, kValidFrom)
        .put(sdt::kValidToField.offset, kValidTo);
    return text;
}

// The message has a buffer of its own and is read from offset 0, not from a field.
BufferBuilder messageText(const std::string& message) {
    BufferBuilder text;
    text.put(0, message);
    return text;
}

// The nation keeps its CR LF and the name its space and tab. Nine texts fill positions 0 to 8; the
// simple fill takes no message, so position 9 is empty like the three after it.
TEST(CardRecordSimple, PutsNineTextsInPositionOrderUntrimmed) {
    std::vector<std::string> record;
    cardrecord::appendSimple(record, cardText().bytes());
    EXPECT_THAT(record, ElementsAre(kName, kSex, kNation, kBirth, kIdNumber, kAddress, kAuthority,
                                    kValidFrom, kValidTo, "", "", "", ""));
}

// Trimming works on the ends only: the address loses its last blank but keeps the one before the
// 1. The message at position 9 keeps its leading space and its CR LF.
TEST(CardRecordFull, TrimsNineTextsButNotTheMessage) {
    std::vector<std::string> record;
    cardrecord::appendFull(record, cardText().bytes(), messageText(kMessage).bytes());
    EXPECT_THAT(
        record,
        ElementsAre("\xD5\xC5\xC8\xFD" /* 张三 */, kSex, "\xBA\xBA" /* 汉 */, kBirth, kIdNumber,
                    "\xB1\xB1\xBE\xA9\xCA\xD0 1\xBA\xC5" /* 北京市 1号 */, kAuthority, kValidFrom,
                    "\xB3\xA4\xC6\xDA" /* 长期 */, kMessage, "", "", ""));
}

TEST(CardRecordFull, BlanksOnlyGiveEmptyTextsAndEmptyMessageEmptyPositionNine) {
    BufferBuilder text;
    // Covers all four blanks the trimming must know. With nothing else in the field, trimming has
    // to stop at an empty text rather than run on, and the entry must still be there so that the
    // ID number stays at position 4.
    text.put(sdt::kNameField.offset, " \t\r\n").put(sdt::kIdNumberField.offset, kIdNumber);
    std::vector<std::string> record;
    cardrecord::appendFull(record, text.bytes(), BufferBuilder().bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    EXPECT_EQ(record[cardrecord::kName], "");
    EXPECT_EQ(record[cardrecord::kIdNumber], kIdNumber);
    EXPECT_EQ(record[cardrecord::kNewAddress], "");
}

TEST(CardRecordIc, OnlyPositionFourHoldsTheNumber) {
    std::vector<std::string> record;
    cardrecord::appendIc(record, "0012345678");
    EXPECT_THAT(record, ElementsAre("", "", "", "", "0012345678", "", "", "", "", "", "", "", ""));
}

// Both identity fills read the texts alike; only the trimming differs.
enum class Form { Simple, Full, Ic };

// Takes `record` by value, so the fill appends to a copy and the caller's vector stays as it was
// for later comparison.
std::vector<std::string> fill(Form form, const TextBuffer& text, const TextBuffer& message,
                              std::vector<std::string> record = {}) {
    switch (form) {
        case Form::Simple:
            cardrecord::appendSimple(record, text);
            break;
        case Form::Full:
            cardrecord::appendFull(record, text, message);
            break;
        case Form::Ic:
            // The IC form reads neither buffer. It uses the same kIdNumber the tests put into the
            // text buffer, so one expectation for position 4 serves all three forms.
            cardrecord::appendIc(record, kIdNumber);
            break;
    }
    return record;
}

class FieldRoom : public ::testing::TestWithParam<std::tuple<FieldCase, Form>> {};

// Every byte of the buffer is set, the field under test to the end of its room with no
// terminator: its text must stop at its room, and its neighbours keep their own bytes.
TEST_P(FieldRoom, UnterminatedFieldEndsWithItsRoom) {
    const auto& [field, form] = GetParam();
    BufferBuilder text;
    // The order matters: the 'Z' fill covers the whole buffer and would wipe out the 'A' run if it
    // came second. With no zero byte left, only the field's room can end its text.
    text.fill(0, text.bytes().size(), 'Z').fill(field.field.offset, field.field.room, 'A');
    const auto record = fill(form, text.bytes(), BufferBuilder().bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    // Checks all nine positions, not just the field under test. A read that is too long gives a
    // wrong length or mixes 'A' with 'Z', and a wrong offset or position puts the 'A' run in the
    // wrong entry.
    for (const FieldCase& other : kFields) {
        const char byte = other.field.offset == field.field.offset ? 'A' : 'Z';
        EXPECT_EQ(record[other.position], std::string(other.field.room, byte)) << other.name;
    }
}

// Nine fields times two forms give 18 tests. The IC form is left out because it reads no field.
INSTANTIATE_TEST_SUITE_P(EveryField, FieldRoom,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::Values(Form::Simple, Form::Full)),
                         [](const auto& info) {
                             // The form suffix keeps the names unique, since each field runs once
                             // per form, as in name_Simple and name_Full.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Form::Simple ? "_Simple" : "_Full");
                         });

// Run for the simple fill only: the byte pattern includes tab, LF, CR and space, which the full
// fill would trim wherever they fell at the edge of a field.
TEST(CardRecordSimple, GarbageWithoutAnyZeroByteReachesEachPositionUnchanged) {
    BufferBuilder text;
    std::string bytes;
    for (std::size_t i = 0; i < text.bytes().size(); ++i) {
        // Cycles through 1 to 255 and never gives 0: i = 254 gives 255, and i = 255 starts again
        // at 1.
        bytes.push_back(static_cast<char>(i % 255 + 1));
    }
    text.put(0, bytes);
    std::vector<std::string> record;
    cardrecord::appendSimple(record, text.bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    for (const FieldCase& field : kFields) {
        EXPECT_EQ(record[field.position], bytes.substr(field.field.offset, field.field.room))
            << field.name;
    }
}

TEST(CardRecordFull, MessageWithoutAnyZeroByteEndsWithItsBuffer) {
    BufferBuilder message;
    // Spaces check two rules at once: the text must stop at the buffer's size without a
    // terminator, and a message of blanks must not be trimmed to nothing.
    message.fill(0, message.bytes().size(), ' ');
    std::vector<std::string> record;
    cardrecord::appendFull(record, cardText().bytes(), message.bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    EXPECT_EQ(record[cardrecord::kNewAddress], std::string(message.bytes().size(), ' '));
}

// Run for both identity forms. The inputs are chosen so that trimming makes no difference to the
// positions checked, and one expectation fits both.
class ZeroInsideRoom : public ::testing::TestWithParam<Form> {};

TEST_P(ZeroInsideRoom, TextEndsAtItsFirstZeroAndLaterPositionsStay) {
    BufferBuilder text = cardText();
    // The explicit lengths are needed because a string built from the literal alone would stop at
    // its first zero. These 5 bytes also overwrite the 4 of kNation, CR LF included, so both forms
    // must give just the two bytes before the zero.
    text.put(sdt::kNationField.offset, std::string("\xBA\xBA\0\x41\x42", 5))  // "汉", zero, "AB"
        .put(sdt::kAddressField.offset,
             std::string("\0\xCA\xD0xyz\x01\xFF", 8));  // empty, then junk
    const auto record = fill(GetParam(), text.bytes(), messageText(kMessage).bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    EXPECT_EQ(record[cardrecord::kNation], "\xBA\xBA" /* 汉 */);
    EXPECT_EQ(record[cardrecord::kAddress], "");
    EXPECT_EQ(record[cardrecord::kIdNumber], kIdNumber);
    EXPECT_EQ(record[cardrecord::kIssuingAuthority], kAuthority);
    EXPECT_EQ(record[cardrecord::kValidFrom], kValidFrom);
}

TEST_P(ZeroInsideRoom, EmptyFirstFieldLeavesAnEmptyFirstEntry) {
    BufferBuilder text = cardText();
    // Bytes after the leading zero must not surface, and the empty name must still take its entry.
    // If it were skipped, the sex would move to position 0 and everything behind it would shift.
    text.put(sdt::kNameField.offset, std::string("\0\x01\x02\xD5\xC5", 5));
    const auto record = fill(GetParam(), text.bytes(), messageText(kMessage).bytes());
    ASSERT_EQ(record.size(), cardrecord::kRecordLength);
    EXPECT_EQ(record[cardrecord::kName], "");
    EXPECT_EQ(record[cardrecord::kSex], kSex);
    EXPECT_EQ(record[cardrecord::kIdNumber], kIdNumber);
}

INSTANTIATE_TEST_SUITE_P(IdentityForms, ZeroInsideRoom, ::testing::Values(Form::Simple, Form::Full),
                         [](const auto& info) {
                             return info.param == Form::Simple ? "Simple" : "Full";
                         });

// `before` is the number of entries the caller already has, `after` the size expected once the
// fill is done: before plus ten, but at least 13.
struct PrefilledCase {
    const char* name;
    Form form;
    std::size_t before;
    std::size_t after;
};

// Failures name the row, not its bytes.
void PrintTo(const PrefilledCase& row, std::ostream* out) {
    *out << row.name;
}

class Prefilled : public ::testing::TestWithParam<PrefilledCase> {};

// The fill appends behind the caller's entries, never removes one, and fills up only a record
// that is still short of 13.
TEST_P(Prefilled, AppendsTenEntriesBehindTheCallersAndFillsUpOnlyToThirteen) {
    const PrefilledCase& param = GetParam();
    std::vector<std::string> callers;
    for (std::size_t i = 0; i < param.before; ++i) {
        // Numbered texts differ from each other, so a lost, overwritten or reordered caller entry
        // shows up in the comparison.
        callers.push_back("caller " + std::to_string(i));
    }
    BufferBuilder text;
    text.put(sdt::kNameField.offset, kName).put(sdt::kIdNumberField.offset, kIdNumber);
    const auto record = fill(param.form, text.bytes(), messageText(kMessage).bytes(), callers);

    // Starts as ten empty texts and sets only what the form delivers. Positions here count from
    // the start of the fill: with 5 caller entries, the ID number at position 4 ends up at index 9
    // of the whole record.
    std::vector<std::string> added(cardrecord::kFillLength);
    added[cardrecord::kIdNumber] = kIdNumber;
    if (param.form == Form::Simple) {
        added[cardrecord::kName] = kName;
    } else if (param.form == Form::Full) {
        added[cardrecord::kName] = "\xD5\xC5\xC8\xFD" /* 张三 */;
        // Only the full fill is handed the message, so position 9 stays empty for the other two
        // forms.
        added[cardrecord::kNewAddress] = kMessage;
    }
    std::vector<std::string> expected = callers;
    expected.insert(expected.end(), added.begin(), added.end());
    // Would add empty texts if callers plus ten fell short of `after`. In the present rows the
    // sums already match: 3 + 10 = 13, 5 + 10 = 15, 13 + 10 = 23.
    expected.resize(param.after);
    EXPECT_THAT(record, ElementsAreArray(expected));
}

// Three starting sizes for each form: 3 lands exactly on 13, 5 goes past it, and 13 is a full
// record already, which must still gain ten entries. Filling up from an empty vector is covered by
// the tests above.
INSTANTIATE_TEST_SUITE_P(
    EveryForm, Prefilled,
    ::testing::Values(PrefilledCase{"SimpleThreeReachesThirteen", Form::Simple, 3, 13},
                      PrefilledCase{"SimpleFiveNoFillUp", Form::Simple, 5, 15},
                      PrefilledCase{"SimpleThirteenNoFillUp", Form::Simple, 13, 23},
                      PrefilledCase{"FullThreeReachesThirteen", Form::Full, 3, 13},
                      PrefilledCase{"FullFiveNoFillUp", Form::Full, 5, 15},
                      PrefilledCase{"FullThirteenNoFillUp", Form::Full, 13, 23},
                      PrefilledCase{"IcThreeReachesThirteen", Form::Ic, 3, 13},
                      PrefilledCase{"IcFiveNoFillUp", Form::Ic, 5, 15},
                      PrefilledCase{"IcThirteenNoFillUp", Form::Ic, 13, 23}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
