// The card record fills, each text read only within its own room of the SDK's buffer.
#include "idcard/card_record.h"

#include <algorithm>

#include "host/host_utils.h"
#include "module/sdk_text.h"

namespace cardrecord {
namespace {

// The SDK may leave a field without its terminator; the text then ends with its room, so it can
// neither run into the next field nor past the buffer.
std::string fieldText(const TextBuffer& text, const sdt::TextField& field) {
    return textInRoom(text.data() + field.offset, field.room);
}

// Room for the entries a fill appends and the fill-up, so that a fill grows the vector at most
// once.
void reserveFill(std::vector<std::string>& record) {
    record.reserve(std::max(record.size() + kFillLength, kRecordLength));
}

void fillUp(std::vector<std::string>& record) {
    if (record.size() < kRecordLength) {
        record.resize(kRecordLength);
    }
}

}  // namespace

void appendSimple(std::vector<std::string>& record, const TextBuffer& text) {
    reserveFill(record);
    for (const sdt::TextField& field : kCardTexts) {
        record.push_back(fieldText(text, field));
    }
    record.emplace_back();
    fillUp(record);
}

void appendFull(std::vector<std::string>& record, const TextBuffer& text,
                const TextBuffer& message) {
    reserveFill(record);
    for (const sdt::TextField& field : kCardTexts) {
        record.push_back(QdString::Trim(fieldText(text, field), std::string(USELESS)));
    }
    record.push_back(textInRoom(message.data(), message.size()));
    fillUp(record);
}

void appendIc(std::vector<std::string>& record, const std::string& number) {
    reserveFill(record);
    const std::size_t start = record.size();
    record.resize(start + kFillLength);
    record[start + kIcSerialNumber] = number;
    fillUp(record);
}

}  // namespace cardrecord
