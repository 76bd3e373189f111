// `idr210 anonymise`: no personal byte of the recording survives, in any encoding, and the module
// reads the result as a valid card.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/recording/replay_fixture.h"

namespace {

using nlohmann::json;

// The sample card's personal texts in GBK, as the SDK wrote them.
const std::vector<std::string> kPersonalTexts = {
    "\xD5\xC5\xCE\xB0",  // 张伟
    "19900307",
    "110105199003071239",
    // 北京市朝阳区建国路88号
    "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8\xBD\xA8\xB9\xFA\xC2\xB7\x38\x38\xBA\xC5",
    // 北京市公安局朝阳分局
    "\xB1\xB1\xBE\xA9\xCA\xD0\xB9\xAB\xB0\xB2\xBE\xD6\xB3\xAF\xD1\xF4\xB7\xD6\xBE\xD6",
    // 北京市海淀区
    "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8",
    "0012345678",
    "20150101",
    "20350101",
};
// The card's serial number, 12345678, in the management information.
const std::string kSerial = "\x12\x34\x56\x78";

// `digits` chooses the letter case, sixteen characters indexed by a byte's upper and then lower
// four bits. Reading each byte as unsigned char matters: 0xD5 must index 13 and then 5 to give
// "d5", while a signed char would shift to a negative index.
std::string hexOf(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

// Only whole groups of three bytes are encoded; one or two bytes at the end are dropped instead of
// padded, because their last characters would depend on whatever follows them in a longer text.
// Seventeen bytes thus give five groups, or twenty characters.
std::string base64Of(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The bound is written as i + 2 < size, not i < size - 2, since the unsigned size would wrap
    // round for a text shorter than two bytes.
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        // The 24 bits of a group are taken six at a time from the top, at shifts 18, 12, 6 and 0,
        // the order in which base64 writes its four characters.
        for (int shift = 18; shift >= 0; shift -= 6) {
            out += alphabet[(group >> shift) & 63];
        }
    }
    return out;
}

// Every form the bytes could take in the file: as they are, hexadecimal in either case, base64 at
// each of the three alignments (whole groups only).
std::vector<std::string> encodings(const std::string& bytes) {
    std::vector<std::string> forms{bytes, hexOf(bytes, "0123456789abcdef"),
                                   hexOf(bytes, "0123456789ABCDEF")};
    // Each alignment needs at least four bytes left after the skip. Eight digits therefore get
    // three base64 forms, a text of four bytes just the first, and base64Of never returns an empty
    // text here, which a search would find at the start of any output.
    for (std::size_t skip = 0; skip < 3 && bytes.size() > skip + 3; ++skip) {
        forms.push_back(base64Of(bytes.substr(skip)));
    }
    return forms;
}

// The 17 digits are weighted and summed, and the sum's remainder by 11 picks the check character.
// For 110105199003071239 the sum is 190, the remainder 3, and the character at index 3 is '9', the
// number's last. X stands at index 2.
bool validIdNumber(const std::string& id) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18) {
        return false;
    }
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        sum += (id[i] - '0') * weights[i];
    }
    return id[17] == "10X98765432"[sum % 11];
}

class Anonymise : public Replaying {
protected:
    // Two reads of the card into one recording, the second with its serial number.
    void SetUp() override {
        Replaying::SetUp();
        const std::string scenario = "{" + kUsbReader + kSampleCard + "}";
        // A fatal failure here keeps the test's body from running, so no test goes on with a
        // recording that was not made.
        ASSERT_EQ(recorded({"Read", scenario, "", {"--json", "read"}, 0}).result.exitCode, 0);
        ASSERT_EQ(recorded({"Serial", scenario, "[common]\nread-2nd-id-with-2nd=1\n", {"read"}, 0})
                      .result.exitCode,
                  0);
        // Taken after both reads, so it holds both sessions.
        original_ = readFile(recording());
    }

    // The input is the fixture's one recording each time, so calls with different `out` paths can
    // be compared with each other. The whole result is returned, and the caller must check its
    // exit code.
    ProgramResult anonymise(const fs::path& out) const {
        return runProgram(root_, {"anonymise", recording().string(), out.string()});
    }

    // Calls come back in the order of the file, so index 0 is the first read's. A header has no
    // "function" and is passed over through the empty default; a line that is no JSON throws and
    // fails the test. A file that cannot be opened gives an empty list, not an error.
    std::vector<json> callsOf(const fs::path& file, const std::string& function) const {
        std::vector<json> calls;
        std::ifstream lines(file);
        for (std::string line; std::getline(lines, line);) {
            json entry = json::parse(line);
            if (entry.value("function", "") == function) {
                calls.push_back(entry);
            }
        }
        return calls;
    }

    // The recording's text before it is anonymised, kept to show that a personal text was there to
    // be removed in the first place.
    std::string original_;
};

// Absence alone proves little, so each text is first found in the original as lower-case
// hexadecimal digits and only then looked for in the output, in each of its forms.
TEST_F(Anonymise, NoPersonalBytesRemainInAnyEncoding) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    const std::string out = readFile(root_ / "out.jsonl");
    std::vector<std::string> personal = kPersonalTexts;
    personal.push_back(kSerial);
    for (const std::string& text : personal) {
        // Without this check a text misspelt in the list above, or no longer written by the card's
        // scenario, would pass as removed.
        ASSERT_NE(original_.find(hexOf(text, "0123456789abcdef")), std::string::npos)
            << "the recording holds " << hexOf(text, "0123456789abcdef");
        for (const std::string& form : encodings(text)) {
            EXPECT_EQ(out.find(form), std::string::npos) << form;
        }
    }
    // The portrait's pixels, in pieces, after its 54 bytes of headers.
    const std::vector<json> photos = callsOf(recording(), "ReadBaseMsgPhoto");
    // The digits are two to a byte, so the 54 bytes of headers are the first 108 characters. They
    // are cut off because the portrait keeps them.
    const std::string pixels = photos.at(0)["files"][0]["hex"].get<std::string>().substr(108);
    // More than 4096 digits means that the loop below compares at least four pieces; with a very
    // short portrait it could compare none and still pass.
    ASSERT_GT(pixels.size(), 4096u);
    // Each piece is 64 digits, 32 bytes, and the next starts 512 bytes further on. Halving `at`
    // turns the place in digits into a place in bytes for the message.
    for (std::size_t at = 0; at + 64 <= pixels.size(); at += 1024) {
        EXPECT_EQ(out.find(pixels.substr(at, 64)), std::string::npos) << "pixels at " << at / 2;
    }
}

// Two runs over one input must agree byte for byte, so nothing of the time or the process may
// enter the made-up values. Within one output the two reads of the card must agree as well, or a
// replay would show two people.
TEST_F(Anonymise, TheSameCardStaysOneCardAndTheOutputIsTheSameEachTime) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    ASSERT_EQ(anonymise(root_ / "again.jsonl").exitCode, 0);
    EXPECT_EQ(readFile(root_ / "out.jsonl"), readFile(root_ / "again.jsonl"));
    struct stat status {};
    ASSERT_EQ(stat((root_ / "out.jsonl").c_str(), &status), 0);
    // The mask leaves out the file type bits of st_mode. What remains must be reading and writing
    // for the owner, with nothing for the group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::vector<json> reads = callsOf(root_ / "out.jsonl", "ReadBaseMsgPhoto");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["buffers"], reads[1]["buffers"]);
    EXPECT_EQ(reads[0]["files"], reads[1]["files"]);
    const std::vector<json> before = callsOf(recording(), "ReadBaseMsgPhoto");
    // The two equalities above would also hold if nothing had been replaced; this rules that out.
    EXPECT_NE(reads[0]["buffers"], before[0]["buffers"]);
    // The portrait keeps its size and headers.
    const std::string photo = reads[0]["files"][0]["hex"];
    const std::string originalPhoto = before[0]["files"][0]["hex"];
    EXPECT_EQ(photo.size(), originalPhoto.size());
    EXPECT_EQ(photo.substr(0, 108), originalPhoto.substr(0, 108));
    EXPECT_EQ(reads[0]["files"][0]["size"], before[0]["files"][0]["size"]);
}

// The result is judged by the module itself: the anonymised session is replayed, and the card it
// prints must agree within itself, with number, birth date, sex and validity fitting together.
TEST_F(Anonymise, TheModuleReadsTheResultAsAValidCard) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    // The first session alone, which `read --json` replays.
    std::ifstream lines(root_ / "out.jsonl");
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        // Every session starts with a header line, which has the key "recording". The first header
        // passes because `first` is still empty; the second one ends the loop, before the read
        // with the serial number.
        if (line.find("\"recording\"") != std::string::npos && !first.empty()) {
            break;
        }
        first += line + "\n";
    }
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the replay opens it.
    std::ofstream(root_ / "first.jsonl") << first;
    const Outcome replayed =
        run({"Read", "", "", {"--json", "read"}, 0}, (root_ / "first.jsonl").string(), {});
    ASSERT_EQ(replayed.result.exitCode, 0) << replayed.result.err;
    EXPECT_EQ(replayed.result.err, "");
    const json card = json::parse(replayed.result.out);
    const std::string id = card["id_number"];
    EXPECT_TRUE(validIdNumber(id)) << id;
    EXPECT_NE(id, "110105199003071239");
    // Characters 7 to 14 of an ID number are the birth date, as 19900307 is in 110105199003071239.
    EXPECT_EQ(card["birth_date"], id.substr(6, 8));
    // An odd 17th digit is a man's.
    EXPECT_EQ(card["sex"], (id[16] - '0') % 2 == 1 ? "\xE7\x94\xB7" : "\xE5\xA5\xB3") << id;
    // Real dates from 2005 on, twenty years apart as 20150101 and 20350101 are.
    const std::string from = card["valid_from"];
    const std::string to = card["valid_to"];
    EXPECT_NE(from, "20150101");
    ASSERT_EQ(from.size(), 8u);
    // Comparing texts gives the order of the numbers here, as the year is four digits on both
    // sides; the month and day below rely on the same with two digits.
    EXPECT_GE(from.substr(0, 4), "2005");
    EXPECT_TRUE(from.substr(4, 2) >= "01" && from.substr(4, 2) <= "12") << from;
    EXPECT_TRUE(from.substr(6, 2) >= "01" && from.substr(6, 2) <= "28") << from;
    // The year goes up by twenty and the month and day are carried over, so a start of 20110615
    // needs an end of 20310615. With no day after the 28th, the end is a real date too.
    EXPECT_EQ(to, std::to_string(std::stoi(from.substr(0, 4)) + 20) + from.substr(4)) << to;
    EXPECT_NE(card["name"], "\xE5\xBC\xA0\xE4\xBC\x9F");  // 张伟 in UTF-8
    ASSERT_EQ(replayed.portraits.size(), 1u);
    // The portrait's file name holds the ID number, so it has to be the made-up one.
    EXPECT_EQ(replayed.portraits.begin()->first, "P" + id + ".bmp");
}

// A text buffer's hexadecimal digits from `offset` on: each text at its byte in the buffer, zero
// elsewhere, up to the last text's end.
std::string textBufferHex(const std::vector<std::pair<std::size_t, std::string>>& texts,
                          std::size_t offset = 0) {
    std::string buffer;
    for (const auto& [at, text] : texts) {
        // The buffer only ever grows, so texts may be listed in any order. It must grow before the
        // replace, which throws when `at` lies past the end.
        buffer.resize(std::max(buffer.size(), at + text.size()), '\0');
        buffer.replace(at, text.size(), text);
    }
    // An offset past the last text's end throws. With an offset of 2, the digits start at the
    // third byte, as the SDK leaves the first two unwritten.
    return hexOf(buffer.substr(offset), "0123456789abcdef");
}

// Little-endian UTF-16, the low byte first and then a zero, so "1" becomes 31 00. This holds for
// ASCII alone; any other character needs its bytes written out.
std::string utf16Of(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// A header as the first line of a crafted recording, without its newline, which the tests add when
// they write the lines.
const std::string kHeader =
    R"({"recording":"idr210 SDK session","version":1,"command":["idr210","read"],)"
    R"("directory":"/srv","real_sdk":"/opt/libsdtapi_real.so"})";
// The sample card's texts at their places in the text buffer.
const std::vector<std::pair<std::size_t, std::string>> kCardTexts = {
    {0, "\xD5\xC5\xCE\xB0"},  // 张伟
    {31, "\xC4\xD0"},         // 男
    {34, "\xBA\xBA"},         // 汉
    {44, "19900307"},         {53, kPersonalTexts[3]}, {124, "110105199003071239"},
    {143, kPersonalTexts[4]}, {174, "20150101"},       {183, "20350101"},
};

// `offset` tells where in the buffer the digits begin, so it has to be the one that was given to
// textBufferHex; otherwise each text would be read from the wrong field.
std::string cardCall(const std::string& textHex, std::size_t offset = 0) {
    return R"({"call":1,"function":"ReadBaseMsg","arguments":{"index":0},"duration_us":5,)"
           R"("result":1,"buffers":{"text":{"offset":)" +
           std::to_string(offset) + R"(,"hex":")" + textHex + R"("}}})";
}

// `personal` is checked for absence alone. A new row must really have each of these texts in its
// `lines`, in one of the forms, or it passes without testing anything.
struct LeakRow {
    const char* name;
    std::vector<std::string> lines;
    // Bytes of a person that must be nowhere in the output, in any of their encodings().
    std::vector<std::string> personal;
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure, in place of
// the raw bytes of its members.
void PrintTo(const LeakRow& row, std::ostream* out) {
    *out << row.name;
}

// A bitmap whose pixel offset claims the whole file as its headers.
std::string bitmapAllHeader() {
    std::string file = "BM";
    const std::size_t size = 54 + 256;
    // Three little-endian fields of 32 bits follow "BM": the file's size, a reserved zero and the
    // pixel offset. The size is 54 + 256 = 310, or 0x136, written 36 01 00 00, and the offset
    // repeats it, which leaves no bytes for the pixels.
    for (std::size_t value : {size, std::size_t{0}, size}) {
        for (int shift = 0; shift < 32; shift += 8) {
            file += static_cast<char>((value >> shift) & 0xff);
        }
    }
    // The length 4 is needed because the literal would otherwise end at its first zero byte. 0x28
    // is 40, the information header's own size, and the 36 bytes after it complete those 40.
    file += std::string("\x28\0\0\0", 4) + std::string(36, '\x01');
    // As 7 is odd, i * 7 + 3 runs through all 256 byte values once each, so a piece of the pixels
    // can be found nowhere else in the file.
    for (std::size_t i = 0; i < 256; ++i) {
        file += static_cast<char>(i * 7 + 3);
    }
    return file;
}

class AnonymiseCrafted : public Replaying, public ::testing::WithParamInterface<LeakRow> {};

// The row's lines are written as a recording and anonymised by the program itself. It must accept
// them, since a refusal leaves no output and would make the searches below meaningless.
TEST_P(AnonymiseCrafted, LeavesNothingOfThePerson) {
    const LeakRow& row = GetParam();
    std::ofstream in(root_ / "in.jsonl");
    for (const std::string& line : row.lines) {
        in << line << "\n";
    }
    // Closing flushes the lines to the file before the other program reads it.
    in.close();
    const ProgramResult result = runProgram(
        root_, {"anonymise", (root_ / "in.jsonl").string(), (root_ / "out.jsonl").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string out = readFile(root_ / "out.jsonl");
    for (const std::string& text : row.personal) {
        for (const std::string& form : encodings(text)) {
            EXPECT_EQ(out.find(form), std::string::npos) << form << " in " << out;
        }
    }
}

// The name as JSON text holds it. Its forms from encodings() are those of the UTF-8 bytes alone,
// so a row that also needs the GBK bytes lists them separately.
const std::string kNameUtf8 = "\xE5\xBC\xA0\xE4\xBC\x9F";  // 张伟
const std::string kId = "110105199003071239";

// No name generator is given, so the tests are numbered and the row's name shows through PrintTo.
// Several rows put a card's call after a header or beside a problem text, because the number and
// name met in the card's buffer are what is then swept from the other texts.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnonymiseCrafted,
    ::testing::Values(
        LeakRow{"TheHeadersCommandAndFolders",
                {R"({"recording":"idr210 SDK session","version":1,"command":["idr210",)"
                 R"("--device-dir","/home/)" +
                     kNameUtf8 + R"(/dev","read"],"directory":"/srv/)" + kId +
                     R"(","real_sdk":"/home/)" + kId +
                     R"(/libsdtapi_real.so","problem":)"
                     R"("cannot load the real SDK library /home/)" +
                     kId + R"(/libsdtapi_real.so"})",
                 cardCall(textBufferHex(kCardTexts))},
                {kNameUtf8, kId}},
        LeakRow{"ACallsProblemAndCrash",
                {kHeader, cardCall(textBufferHex(kCardTexts)),
                 R"({"call":2,"function":"CloseComm","arguments":{},"problem":"/home/)" + kId +
                     R"(","crash":"SIGSEGV in /home/)" + kNameUtf8 + R"("})"},
                {kNameUtf8, kId}},
        LeakRow{
            "AKeyAnonymiseDoesNotKnow",
            {R"({"recording":"idr210 SDK session","version":1,"operator":")" + kNameUtf8 + R"("})",
             R"({"call":1,"function":"ReadBaseMsg","arguments":{"index":0},"result":1,)"
             R"("note":")" +
                 kId + R"(","raw":")" + hexOf(utf16Of(kId), "0123456789abcdef") +
                 R"(","buffers":{"text":{"offset":0,"hex":")" + textBufferHex(kCardTexts) +
                 R"("}}})"},
            {kNameUtf8, kId, utf16Of(kId)}},
        LeakRow{"AFunctionAnonymiseDoesNotKnow",
                {kHeader, cardCall(textBufferHex(kCardTexts)),
                 R"({"call":2,"function":"ReadBaseInfos","arguments":{},"result":1,)"
                 R"("buffers":{"raw":{"offset":0,"hex":")" +
                     hexOf(utf16Of(kId) + "\x20\x5f\x1f\x4f", "0123456789abcdef") + R"("}}})"},
                // 张伟 in UTF-16LE.
                {utf16Of(kId), "\x20\x5f\x1f\x4f"}},
        LeakRow{
            "BytesAfterATextInItsField",
            {kHeader, cardCall(textBufferHex({{0, "\xD5\xC5\xCE\xB0"},
                                              {5, "\xC0\xEE\xCB\xC4"},  // 李四, after 张伟's end
                                              {31, "\xC4\xD0"},
                                              {124, kId},
                                              {183, "20350101"},
                                              {192, utf16Of(kId)}}))},
            {"\xC0\xEE\xCB\xC4", utf16Of(kId)}},
        LeakRow{"ATextWhoseStartTheSdkLeftAsItWas",
                {kHeader,
                 // 欧阳伟强, recorded from its second character on.
                 cardCall(textBufferHex({{0, "\xC5\xB7\xD1\xF4\xCE\xB0\xC7\xBF"},
                                         {31, "\xC4\xD0"},
                                         {124, kId}},
                                        2),
                          2),
                 R"({"call":2,"function":"SDT_GetSAMIDToStr","arguments":{"port":1001,)"
                 R"("openInIf":0},"result":144,"buffers":{"samId":{"offset":3,"hex":")" +
                     hexOf("01-20150101-0012345678", "0123456789abcdef") + R"("}}})"},
                {"\xD1\xF4\xCE\xB0\xC7\xBF", "20150101-0012345678"}},
        LeakRow{
            "ABitmapWhosePixelOffsetIsItsEnd",
            {kHeader, R"({"call":1,"function":"ReadBaseMsgPhoto","arguments":{"index":0,)"
                      R"("photoPath":0},"result":1,"files":[{"name":"photo.bmp","place":"current",)"
                      R"("size":310,"hex":")" +
                          hexOf(bitmapAllHeader(), "0123456789abcdef") + R"("}]})"},
            {bitmapAllHeader().substr(54, 64), bitmapAllHeader().substr(54 + 128, 64)}},
        // A header's folder named by the name's bytes in hexadecimal, a problem by the ID
        // number in base64.
        LeakRow{"ATextInTheHeaderInHexOrBase64",
                {R"({"recording":"idr210 SDK session","version":1,"command":["idr210","read"],)"
                 R"("directory":"/srv/)" +
                     hexOf("\xD5\xC5\xCE\xB0", "0123456789ABCDEF") + R"(","problem":"at )" +
                     base64Of(kId.substr(1)) + R"("})",
                 cardCall(textBufferHex(kCardTexts))},
                {"\xD5\xC5\xCE\xB0", kId}},
        // The management information beyond the serial number, which the module never reads.
        LeakRow{
            "TheManagementInformationBeyondItsSerial",
            {kHeader, R"({"call":1,"function":"SDT_ReadMngInfo","arguments":{"port":1001,)"
                      R"("openInIf":0},"result":144,"buffers":{"info":{"offset":0,"hex":")" +
                          hexOf("\xA0\xA1\xA2\xA3" + kSerial + kSerial + kId, "0123456789abcdef") +
                          R"("}}})"},
            {kSerial, kId}},
        // Letters and hanzi where the SDK writes digits: the dates, the ID number, the end.
        LeakRow{"TextsWhereDigitsBelong",
                {kHeader, cardCall(textBufferHex({{0, "\xD5\xC5\xCE\xB0"},
                                                  {31, "\xC4\xD0"},
                                                  {44, "\xC0\xEE\xCB\xC4"},  // 李四
                                                  {124, "ZHANGWEIZHANGWEI"},
                                                  {174, "QWERTYUI"},
                                                  {183, "ASDFGHJK"}}))},
                {"\xC0\xEE\xCB\xC4", "ZHANGWEIZHANGWEI", "QWERTYUI", "ASDFGHJK"}},
        LeakRow{"ASamIdentifierWithLetters",
                {kHeader, R"({"call":1,"function":"SDT_GetSAMIDToStr","arguments":{"port":1001,)"
                          R"("openInIf":0},"result":144,"buffers":{"samId":{"offset":0,"hex":")" +
                              hexOf("05.01-ZHANGWEI-0012345678", "0123456789abcdef") + R"("}}})"},
                {"ZHANGWEI"}},
        // A serial text of no hexadecimal digit, which once made the anonymiser recurse for ever.
        LeakRow{"AnIcSerialOfOtherLetters",
                {kHeader, R"({"call":1,"function":"Routon_IC_HL_ReadCardSN","arguments":{},)"
                          R"("result":1,"buffers":{"serial":{"offset":0,"hex":")" +
                              hexOf("GHIJKLMN", "0123456789abcdef") + R"("}}})"},
                {"GHIJKLMN"}}));

// Texts that are what a replay reads by name, a function and a portrait's place, stay where the
// replay reads them.
TEST_F(Replaying, AnonymiseLeavesTheNamesAReplayReads) {
    // "current" is written as the card's name and "ReadBaseMsgPhoto" as its address, so both
    // become texts that are replaced and swept for. The same words as the call's function and the
    // file's place must survive that sweep.
    std::ofstream(root_ / "in.jsonl")
        << kHeader << "\n"
        << R"({"call":1,"function":"ReadBaseMsgPhoto","arguments":{"index":0,"photoPath":0},)"
        << R"("result":1,"buffers":{"text":{"offset":0,"hex":")"
        << textBufferHex({{0, "current"}, {31, "\xC4\xD0"}, {53, "ReadBaseMsgPhoto"}, {124, kId}})
        << R"("}},"files":[{"name":"photo.bmp","place":"current","size":2,"hex":"424d"}]})"
        << "\n";
    const ProgramResult result = runProgram(
        root_, {"anonymise", (root_ / "in.jsonl").string(), (root_ / "out.jsonl").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream lines(root_ / "out.jsonl");
    std::string line;
    // The first getline passes over the header, and the second leaves the call in `line`.
    ASSERT_TRUE(std::getline(lines, line) && std::getline(lines, line));
    const json call = json::parse(line);
    EXPECT_EQ(call["function"], "ReadBaseMsgPhoto");
    EXPECT_EQ(call["files"][0]["place"], "current");
}

// `line` is the second line of a recording whose header is good, so the refusal has to come from
// this line.
struct MalformedRow {
    const char* name;
    std::string line;
};

void PrintTo(const MalformedRow& row, std::ostream* out) {
    *out << row.name;
}

class AnonymiseMalformed : public Replaying, public ::testing::WithParamInterface<MalformedRow> {};

// A refusal has to be an orderly one: an exit code and not a signal, a message with the file and
// the line, and no output file left behind, not even a partial one.
TEST_P(AnonymiseMalformed, NamesTheLineAndWritesNothing) {
    std::ofstream(root_ / "in.jsonl") << kHeader << "\n" << GetParam().line << "\n";
    const ProgramResult result = runProgram(
        root_, {"anonymise", (root_ / "in.jsonl").string(), (root_ / "out.jsonl").string()});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 8) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("in.jsonl', line 2: ")) << result.err;
    EXPECT_FALSE(fs::exists(root_ / "out.jsonl"));
}

// The offsets test the bounds from both sides: below zero, far beyond the buffer, and a start
// inside it with bytes running over. Two bytes from 1023 end at 1025, and two from 511 end at 513.
// The other rows give a value of the wrong JSON type or digits that are not hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnonymiseMalformed,
    ::testing::Values(
        MalformedRow{"AnOffsetBeforeTheBuffer",
                     R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":-1,"hex":"b3a2"}}})"},
        MalformedRow{
            "AnOffsetFarPastTheBuffer",
            R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":1000000000000,"hex":"b3"}}})"},
        MalformedRow{"BytesPastTheBuffersEnd",
                     R"({"function":"SDT_GetSAMIDToStr","buffers":{"samId":{"offset":1023,)"
                     R"("hex":"3030"}}})"},
        MalformedRow{"BytesPastTheSmallerSerialBuffer",
                     R"({"function":"Routon_IC_HL_ReadCardSN","buffers":{"serial":{"offset":511,)"
                     R"("hex":"4142"}}})"},
        MalformedRow{"HexThatIsANumber",
                     R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0,"hex":7}}})"},
        MalformedRow{"HexWithALetterBeyondF",
                     R"({"function":"ReadBaseMsg","buffers":{"text":{"offset":0,"hex":"zz"}}})"},
        MalformedRow{"ABufferThatIsAText",
                     R"({"function":"ReadBaseMsg","buffers":{"text":"b3a2"}})"},
        MalformedRow{"FilesThatAreAText", R"({"function":"ReadBaseMsgPhoto","files":"424d"})"},
        MalformedRow{"AFunctionThatIsANumber", R"({"function":7,"result":1})"}));

}  // namespace
