// Host and SDK calls failing one at a time: each fault has its documented result, and none of them
// crashes the module, keeps the device's lock, loses the SDK's portrait or leaves a port marked.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "host/hardware_mgr.h"
#include "host/host_utils.h"
#include "idcard/card_record.h"
#include "sdk/sdt_protocol.h"
#include "tests/idcard/card_reader_test.h"
#include "tests/support/user_texts.h"

namespace {

namespace fs = std::filesystem;

// The call made under the fault. run() maps each value to one host call, and the row's answer and
// record describe that call.
enum class Operation { ReadIdentity, ReadIc, ReadUid };
// headFileName after the faulted operation; Earlier is what a fault-free read of another card
// left before the fault.
enum class Head { Earlier, Empty, Portrait };
// Where the portrait ends up that the reader wrote during the faulted operation.
enum class PortraitAt { Img, CurrentDirectory, DeviceDirectory, NotWritten };
// The message boxes a row expects, in the order they appear. PortQuestion comes from a start whose
// port refuses, ReadFailed from an identity read that was asked to show its notice.
enum class Box { PortQuestion, ReadFailed };
enum class Files { Intact, NoImg, PortraitPathIsFolder };

// One row of the table. The rows in kFaults are initialised by position, so a field moved or
// inserted here shifts the meaning of each row.
struct Fault {
    const char* name;
    // The device configuration file; null puts a folder in its place, which no reader can read.
    const char* config;
    // Applied to a copy of the fixture's scenario that already has the fixture's card on the
    // reader, so it may alter that card or replace it.
    std::function<void(sdtsim::Scenario&)> inject;
    Files files;
    // The reply to the port question. It matters where InitComm is forced to 0; the other rows
    // pass yes as a filler.
    int questionAnswer;
    // The documented result.
    bool started;
    Operation operation;
    // What the operation returns. For ReadUid it says whether the UID is non-empty.
    bool answer;
    // The record must reach the identity number's position when a UID is expected or when head is
    // Portrait, because the test takes the expected UID and the expected file name from that
    // entry.
    std::vector<std::string> record;
    Head head;
    // The boxes of both starts and the operation together; those of the fault-free read before
    // them are cleared first.
    std::vector<Box> boxes;
    PortraitAt portrait;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// bytes of the struct.
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

// The lambda keeps the bare pointer, so the function's name must outlive it. The rows pass string
// literals, which do.
std::function<void(sdtsim::Scenario&)> forced(const char* function, int result) {
    return [function, result](sdtsim::Scenario& scenario) { scenario.answers[function] = result; };
}

void noChange(sdtsim::Scenario&) {}

using Portrait = sdtsim::IdentityCard::Portrait;

// std::get throws if the scenario holds another kind of card, so the test puts the identity card
// in place before it calls inject.
std::function<void(sdtsim::Scenario&)> portraitIn(Portrait place) {
    return [place](sdtsim::Scenario& scenario) {
        std::get<sdtsim::IdentityCard>(scenario.card).portrait = place;
    };
}

// The identity card stays readable and only its management information fails, which is what sends
// the UID on to the identity number.
void noManagementInformation(sdtsim::Scenario& scenario) {
    std::get<sdtsim::IdentityCard>(scenario.card).managementResult = sdt::kResultNoCard;
}

// The message call fails and writes nothing.
void noMessage(sdtsim::Scenario& scenario) {
    // Both settings are needed: the answer reports the failure, and the empty buffer keeps the
    // message text out of the record, whose entry is then expected to be empty.
    scenario.answers["ReadNewAppMsg"] = -1;
    scenario.buffers["ReadNewAppMsg"] = {};
}

// Puts an IC card in place of the identity card. The text is hexadecimal with the least
// significant byte first: "1A2B3C4D" stands for 0x4D3C2B1A, so the record holds 1295788826.
std::function<void(sdtsim::Scenario&)> icCard(const std::string& serial) {
    return [serial](sdtsim::Scenario& scenario) { scenario.card = sdtsim::IcCard{serial}; };
}

// The serial call answers 0 but writes its text all the same.
void icCardAnsweringZero(sdtsim::Scenario& scenario) {
    scenario.card = sdtsim::IcCard{"1A2B3C4D"};
    scenario.answers["Routon_IC_HL_ReadCardSN"] = 0;
}

// clang-format off
const std::vector<std::string> kFullRecord{
    kNameTrimmed, kSex, kNation, "19491231", kIdNumber, kAddressTrimmed, kAuthority, "20150101",
    "20350101", kNewAddress, "", "", ""};
// clang-format on

std::vector<std::string> fullRecordWithMessage(const std::string& message) {
    // Works on a copy, so that the shared record stays as the other rows expect it.
    std::vector<std::string> record = kFullRecord;
    record[cardrecord::kNewAddress] = message;
    return record;
}

// An IC read fills one position and leaves the others as empty strings, so the whole vector can be
// compared at once.
std::vector<std::string> icRecord(const std::string& number) {
    std::vector<std::string> record(cardrecord::kRecordLength);
    record[cardrecord::kIcSerialNumber] = number;
    return record;
}

// Each text as long as its room, the message as long as its buffer: nothing was terminated.
// clang-format off
const std::vector<std::string> kUnterminatedRecord{
    std::string(sdt::kNameField.room, 'A'), std::string(sdt::kSexField.room, 'A'),
    std::string(sdt::kNationField.room, 'A'), std::string(sdt::kBirthDateField.room, 'A'),
    std::string(sdt::kIdNumberField.room, 'A'), std::string(sdt::kAddressField.room, 'A'),
    std::string(sdt::kIssuingAuthorityField.room, 'A'), std::string(sdt::kValidFromField.room, 'A'),
    std::string(sdt::kValidToField.room, 'A'), std::string(sdt::kTextBufferSize, 'A'), "", "", ""};
// clang-format on

void unterminatedTexts(sdtsim::Scenario& scenario) {
    // With no zero byte anywhere in the buffer, the only thing that ends a text is the size of its
    // room. A read that ran past a room would give a longer entry than kUnterminatedRecord holds.
    scenario.buffers["ReadBaseMsgPhoto"] = std::vector<unsigned char>(sdt::kTextBufferSize, 'A');
    scenario.buffers["ReadNewAppMsg"] = std::vector<unsigned char>(sdt::kTextBufferSize, 'A');
}

// Simple mode reads through ReadBaseMsg instead of ReadBaseMsgPhoto, so the rows that force
// ReadBaseMsg need this configuration to reach it.
const char kSimple[] = "[common]\nsimple-read-enabled=1\n";
// Asks for the card's serial behind the texts. The row that uses it makes SDT_ReadMngInfo answer
// 0x91, which is 145 and not 144, and expects the plain record with nothing appended.
const char kWithSerial[] = "[common]\nread-2nd-id-with-2nd=1\n";

using O = Operation;
using H = Head;
using P = PortraitAt;
using B = Box;
using F = Files;

// Each row: the fault (configuration, scenario change, files, answer to the port question), then
// its documented result (started, operation, answer, record, headFileName, message boxes, where
// the portrait ends up).
// clang-format off
const Fault kFaults[] = {
    {"port_refuses_and_is_asked_again", "", forced("InitComm", 0), F::Intact, kMessageBoxYes,
     false, O::ReadIdentity, false, {}, H::Earlier,
     {B::PortQuestion, B::PortQuestion, B::ReadFailed}, P::NotWritten},
    {"port_question_answered_no", "", forced("InitComm", 0), F::Intact, kMessageBoxNo,
     false, O::ReadIdentity, false, {}, H::Earlier,
     {B::PortQuestion, B::ReadFailed}, P::NotWritten},
    {"identifier_empty", "", [](sdtsim::Scenario& s) { s.samId.clear(); }, F::Intact, kMessageBoxYes,
     false, O::ReadIdentity, false, {}, H::Earlier, {B::ReadFailed}, P::NotWritten},
    {"identifier_answer_ignored", "", forced("SDT_GetSAMIDToStr", sdt::kResultNoReader),
     F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    {"baud_query_fails", "[port]\ncombaud=1\n", forced("SDT_GetCOMBaud", -1), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    {"configuration_file_unreadable", nullptr, noChange, F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    {"authentication_zero", "", forced("Authenticate", 0), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, false, {}, H::Earlier, {B::ReadFailed}, P::NotWritten},
    {"authentication_negative_reads_on", "", forced("Authenticate", -1), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    // The reader wrote its portrait all the same; the module leaves it where it lies.
    {"full_read_zero", "", forced("ReadBaseMsgPhoto", 0), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, false, {}, H::Earlier, {B::ReadFailed}, P::CurrentDirectory},
    {"full_read_negative", "", forced("ReadBaseMsgPhoto", -4), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, false, {}, H::Earlier, {B::ReadFailed}, P::CurrentDirectory},
    {"simple_read_zero", kSimple, forced("ReadBaseMsg", 0), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, false, {}, H::Empty, {B::ReadFailed}, P::NotWritten},
    {"simple_read_negative", kSimple, forced("ReadBaseMsg", -1), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, false, {}, H::Empty, {B::ReadFailed}, P::NotWritten},
    {"message_read_fails", "", noMessage, F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, fullRecordWithMessage(""), H::Portrait, {}, P::Img},
    {"texts_without_terminators", "", unterminatedTexts, F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kUnterminatedRecord, H::Portrait, {}, P::Img},
    {"management_not_144_appends_no_serial", kWithSerial, forced("SDT_ReadMngInfo", 0x91),
     F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    {"management_not_144_uid_falls_back_to_the_identity_number", "", noManagementInformation,
     F::Intact, kMessageBoxYes,
     true, O::ReadUid, true, kFullRecord, H::Portrait, {}, P::Img},
    {"ic_serial_text_empty", "", icCard(""), F::Intact, kMessageBoxYes,
     true, O::ReadIc, false, {}, H::Earlier, {}, P::NotWritten},
    {"ic_serial_text_not_hexadecimal", "", icCard("ZZZZ"), F::Intact, kMessageBoxYes,
     true, O::ReadIc, true, icRecord("0000000000"), H::Empty, {}, P::NotWritten},
    {"ic_serial_answer_ignored", "", icCardAnsweringZero, F::Intact, kMessageBoxYes,
     true, O::ReadIc, true, icRecord("1295788826"), H::Empty, {}, P::NotWritten},
    {"uid_without_any_source", "", icCard(""), F::Intact, kMessageBoxYes,
     true, O::ReadUid, false, {}, H::Earlier, {}, P::NotWritten},
    {"both_portrait_moves_fail", "", noChange, F::PortraitPathIsFolder, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::CurrentDirectory},
    {"no_folder_img", "", noChange, F::NoImg, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::CurrentDirectory},
    {"no_folder_img_portrait_in_the_device_directory", "", portraitIn(Portrait::DeviceDirectory),
     F::NoImg, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::DeviceDirectory},
    {"no_portrait_written", "", portraitIn(Portrait::None), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::NotWritten},
    {"beep_fails", "", forced("Routon_BeepLED", 0), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
    {"close_fails", "", forced("CloseComm", 0), F::Intact, kMessageBoxYes,
     true, O::ReadIdentity, true, kFullRecord, H::Portrait, {}, P::Img},
};
// clang-format on

class FaultInjection : public CardReaderTest, public ::testing::WithParamInterface<Fault> {
protected:
    // A fault-free start and read of another card than the faulted one, then a stop.
    void readAnotherCard() {
        // The card must differ from the faulted one. With the same card, Head::Earlier and
        // Head::Portrait would name the same file, and a stale path could pass for a new one.
        sdtsim::Scenario earlier = sdtsim::builtInScenario();
        earlier.deviceDirectory = deviceDir_.string();
        useScenario(earlier);
        ASSERT_TRUE(start());
        std::vector<std::string> record;
        ASSERT_TRUE(readIdentity(record, false));
        // The stop closes the port, so the next start has to open it again and meets a fault in
        // InitComm or in the identifier.
        hardware().terminate();
    }

    // Has to run after the fault-free read, which needs an intact img folder to leave its own
    // portrait and path.
    void damageFiles(Files files) const {
        switch (files) {
            case Files::Intact:
                break;
            case Files::NoImg:
                // The portrait now has no folder to move to, so it is expected to stay where the
                // reader wrote it, while headFileName still names the path in img.
                fs::remove_all(workDir_ / "img");
                break;
            case Files::PortraitPathIsFolder:
                // A folder under the portrait's own file name blocks the move even though img
                // itself exists.
                fs::create_directories(portraitFile());
                break;
        }
    }

    // Returns what the row calls its answer and leaves the record to the caller to compare.
    bool run(Operation operation, std::vector<std::string>& record) {
        switch (operation) {
            case Operation::ReadIdentity:
                // The flag asks for the notice on failure, which is why rows with a failed
                // identity read end their boxes with ReadFailed.
                return readIdentity(record, true);
            case Operation::ReadIc:
                // The flag is set here as well, yet the row with an empty serial expects no box: a
                // failed IC read stays silent.
                return idCard().readCard(record, HW_CARD_IC, true, 0);
            case Operation::ReadUid: {
                const std::string uid = ic().readUID(record, nullptr);
                // A UID from the identity number must equal that entry of the record. A row that
                // expects no UID has an empty record, so it is compared with an empty string
                // instead of calling at(), which would throw.
                const std::string documented =
                    GetParam().answer ? GetParam().record.at(cardrecord::kIdNumber) : std::string();
                EXPECT_EQ(uid, documented);
                return !uid.empty();
            }
        }
        // Each enumerator returns inside the switch; this line gives the function a value on the
        // path the compiler still sees.
        return false;
    }

    // Checks all three places, not just the expected one, so a portrait that was copied instead of
    // moved, or left behind twice, fails too.
    void expectPortraitAt(PortraitAt place, const std::string& headFileName) const {
        const std::vector<unsigned char> portrait = sdtsim::portraitBitmap(card());
        std::string relative = headFileName;
        // The module reports a path with backslashes, which are ordinary characters in a file name
        // here. "img\P1.bmp" has to become "img/P1.bmp" before it can be looked up below workDir_.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path inImg = relative.empty() ? fs::path() : workDir_ / relative;
        const fs::path current = workDir_ / "photo.bmp";
        const fs::path device = deviceDir_ / "photo.bmp";
        // Asks for a regular file and not for mere existence, because PortraitPathIsFolder leaves
        // a folder at exactly this path.
        EXPECT_EQ(fs::is_regular_file(inImg), place == PortraitAt::Img) << inImg;
        EXPECT_EQ(fs::exists(current), place == PortraitAt::CurrentDirectory);
        EXPECT_EQ(fs::exists(device), place == PortraitAt::DeviceDirectory);
        switch (place) {
            case PortraitAt::Img:
                // Comparing the bytes also catches a cut-off file or the portrait of the other
                // card.
                EXPECT_EQ(fileBytes(inImg), portrait);
                break;
            case PortraitAt::CurrentDirectory:
                EXPECT_EQ(fileBytes(current), portrait);
                break;
            case PortraitAt::DeviceDirectory:
                EXPECT_EQ(fileBytes(device), portrait);
                break;
            case PortraitAt::NotWritten:
                break;
        }
    }
};

TEST_P(FaultInjection, HasItsDocumentedResult) {
    const Fault& fault = GetParam();
    if (fault.config == nullptr) {
        // A folder under the configuration file's name makes opening it for reading useless
        // without removing the name.
        fs::create_directory(deviceDir_ / "device.ini");
    } else {
        // The configuration is written before the first read, because the module keeps its read
        // mode from then until it is unloaded.
        writeConfig(fault.config);
    }
    readAnotherCard();
    // Taken before the fault is in place; rows with Head::Earlier must still show this path
    // afterwards.
    const std::string earlierHead = idCard().getHeadFileName();
    sdtsim::Scenario faulty = scenario_;
    // The card comes first and inject second. The other way round, the card would overwrite what
    // portraitIn or icCard had set.
    faulty.card = card();
    fault.inject(faulty);
    useScenario(faulty);
    damageFiles(fault.files);
    questionAnswer_ = fault.questionAnswer;
    // Leaves only the boxes of the faulted part, so the row's list can be compared from its first
    // entry.
    boxes_.clear();

    EXPECT_EQ(start(), fault.started);
    // A second start shows whether a port failure asks again.
    EXPECT_EQ(start(), fault.started);
    std::vector<std::string> record;
    // The operation runs even when the start failed. Those rows expect a failed read with its
    // notice and the earlier path untouched.
    EXPECT_EQ(run(fault.operation, record), fault.answer);

    EXPECT_EQ(record, fault.record);
    const std::string head = idCard().getHeadFileName();
    switch (fault.head) {
        case Head::Earlier:
            EXPECT_EQ(head, earlierHead);
            break;
        case Head::Empty:
            EXPECT_EQ(head, "");
            break;
        case Head::Portrait:
            // The name comes from the record's identity number entry, whatever it holds. In the
            // row without terminators it is a run of the letter A as long as that field's room.
            EXPECT_EQ(head, "img\\P" + fault.record.at(cardrecord::kIdNumber) + ".bmp");
            break;
    }
    // ASSERT stops the test on a different count, which keeps the index below inside both lists. A
    // refused port with the answer yes gives three boxes, a question for each start and the failed
    // read; the answer no gives two, since the second start does not ask again.
    ASSERT_EQ(boxes_.size(), fault.boxes.size());
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const bool question = fault.boxes[i] == Box::PortQuestion;
        EXPECT_EQ(boxes_[i].question, question) << i;
        EXPECT_EQ(boxes_[i].text, question ? expected::kPortQuestion : expected::kReadFailed) << i;
    }
    // The path is passed on only when it belongs to the faulted read. After Head::Earlier it would
    // name the other card's file, which still lies in img and would be taken for a portrait of
    // this read.
    expectPortraitAt(fault.portrait, fault.head == Head::Portrait ? head : std::string());
    // Checked before the stop, so it shows that the operation itself gave the lock back, on its
    // failure paths too.
    EXPECT_TRUE(lockIsFree());
    // The stop also follows a failed start. Port marks and the open port must be gone in every
    // row, even in the one where CloseComm answers 0.
    hardware().terminate();
    EXPECT_EQ(markedPorts(), std::vector<int>{});
    EXPECT_EQ(sdtsim::openPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and consist of letters, digits and underscores.
                             return info.param.name;
                         });

}  // namespace
