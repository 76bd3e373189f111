// `idr210 anonymise`: no personal byte of the recording survives, in any encoding, and the module
// reads the result as a valid card.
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

std::string hexOf(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string base64Of(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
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
    for (std::size_t skip = 0; skip < 3 && bytes.size() > skip + 3; ++skip) {
        forms.push_back(base64Of(bytes.substr(skip)));
    }
    return forms;
}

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
        ASSERT_EQ(recorded({"Read", scenario, "", {"--json", "read"}, 0}).result.exitCode, 0);
        ASSERT_EQ(recorded({"Serial", scenario, "[common]\nread-2nd-id-with-2nd=1\n", {"read"}, 0})
                      .result.exitCode,
                  0);
        original_ = readFile(recording());
    }

    ProgramResult anonymise(const fs::path& out) const {
        return runProgram(root_, {"anonymise", recording().string(), out.string()});
    }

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

    std::string original_;
};

TEST_F(Anonymise, NoPersonalBytesRemainInAnyEncoding) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    const std::string out = readFile(root_ / "out.jsonl");
    std::vector<std::string> personal = kPersonalTexts;
    personal.push_back(kSerial);
    for (const std::string& text : personal) {
        ASSERT_NE(original_.find(hexOf(text, "0123456789abcdef")), std::string::npos)
            << "the recording holds " << hexOf(text, "0123456789abcdef");
        for (const std::string& form : encodings(text)) {
            EXPECT_EQ(out.find(form), std::string::npos) << form;
        }
    }
    // The portrait's pixels, in pieces, after its 54 bytes of headers.
    const std::vector<json> photos = callsOf(recording(), "ReadBaseMsgPhoto");
    const std::string pixels = photos.at(0)["files"][0]["hex"].get<std::string>().substr(108);
    ASSERT_GT(pixels.size(), 4096u);
    for (std::size_t at = 0; at + 64 <= pixels.size(); at += 1024) {
        EXPECT_EQ(out.find(pixels.substr(at, 64)), std::string::npos) << "pixels at " << at / 2;
    }
}

TEST_F(Anonymise, TheSameCardStaysOneCardAndTheOutputIsTheSameEachTime) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    ASSERT_EQ(anonymise(root_ / "again.jsonl").exitCode, 0);
    EXPECT_EQ(readFile(root_ / "out.jsonl"), readFile(root_ / "again.jsonl"));
    struct stat status {};
    ASSERT_EQ(stat((root_ / "out.jsonl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::vector<json> reads = callsOf(root_ / "out.jsonl", "ReadBaseMsgPhoto");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["buffers"], reads[1]["buffers"]);
    EXPECT_EQ(reads[0]["files"], reads[1]["files"]);
    const std::vector<json> before = callsOf(recording(), "ReadBaseMsgPhoto");
    EXPECT_NE(reads[0]["buffers"], before[0]["buffers"]);
    // The portrait keeps its size and headers.
    const std::string photo = reads[0]["files"][0]["hex"];
    const std::string originalPhoto = before[0]["files"][0]["hex"];
    EXPECT_EQ(photo.size(), originalPhoto.size());
    EXPECT_EQ(photo.substr(0, 108), originalPhoto.substr(0, 108));
    EXPECT_EQ(reads[0]["files"][0]["size"], before[0]["files"][0]["size"]);
}

TEST_F(Anonymise, TheModuleReadsTheResultAsAValidCard) {
    ASSERT_EQ(anonymise(root_ / "out.jsonl").exitCode, 0);
    // The first session alone, which `read --json` replays.
    std::ifstream lines(root_ / "out.jsonl");
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"recording\"") != std::string::npos && !first.empty()) {
            break;
        }
        first += line + "\n";
    }
    std::ofstream(root_ / "first.jsonl") << first;
    const Outcome replayed =
        run({"Read", "", "", {"--json", "read"}, 0}, (root_ / "first.jsonl").string(), {});
    ASSERT_EQ(replayed.result.exitCode, 0) << replayed.result.err;
    EXPECT_EQ(replayed.result.err, "");
    const json card = json::parse(replayed.result.out);
    const std::string id = card["id_number"];
    EXPECT_TRUE(validIdNumber(id)) << id;
    EXPECT_NE(id, "110105199003071239");
    EXPECT_EQ(card["birth_date"], id.substr(6, 8));
    EXPECT_NE(card["name"], "\xE5\xBC\xA0\xE4\xBC\x9F");  // 张伟 in UTF-8
    ASSERT_EQ(replayed.portraits.size(), 1u);
    EXPECT_EQ(replayed.portraits.begin()->first, "P" + id + ".bmp");
}

}  // namespace
