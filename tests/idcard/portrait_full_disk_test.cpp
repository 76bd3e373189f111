// A full disk where the reader writes its portrait: the read fails, the earlier portrait stays.
#include <filesystem>
#include <memory>

#include "journal/call_journal.h"
#include "tests/idcard/card_reader_test.h"
#include "tests/support/full_disk.h"
#include "tests/support/user_texts.h"

using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

namespace fs = std::filesystem;

// The current directory, where the reader writes "photo.bmp" and the portraits go, lies on a disk
// that fill() makes full.
class FullDiskRead : public CardReaderTest {
protected:
    void SetUp() override {
        CardReaderTest::SetUp();
        here_ = workDir_ / "small";
        fs::create_directory(here_);
        disk_ = std::make_unique<FullDisk>(here_);
        if (!disk_->unavailable().empty()) {
            GTEST_SKIP() << disk_->unavailable();
        }
        fs::current_path(here_);
        fs::create_directory(here_ / "img");
    }
    void TearDown() override {
        fs::current_path(workDir_);
        disk_.reset();
        CardReaderTest::TearDown();
    }

    fs::path here_;
    std::unique_ptr<FullDisk> disk_;
};

TEST_F(FullDiskRead, FailsTheReadAndKeepsTheEarlierPortraitWhole) {
    ASSERT_TRUE(start());
    std::vector<std::string> first;
    ASSERT_TRUE(readIdentity(first));
    const fs::path portrait = here_ / "img" / ("P" + kIdNumber + ".bmp");
    ASSERT_EQ(fileBytes(portrait), sdtsim::portraitBitmap(card()));
    disk_->fill(8192);
    events_.clear();
    calljournal::clear();
    std::vector<std::string> second;

    EXPECT_FALSE(readIdentity(second));

    EXPECT_THAT(second, IsEmpty());
    EXPECT_TRUE(fileBytes(portrait) == sdtsim::portraitBitmap(card()))
        << "the earlier portrait was replaced";
    EXPECT_FALSE(fs::exists(here_ / "photo.bmp"));
    EXPECT_EQ(idCard().getHeadFileName(), kPortraitPath);
    EXPECT_THAT(events_, IsEmpty());
    EXPECT_THAT(callsTo({"zelMoveFile", "IHardware::UpdateLastSuccessTime"}), IsEmpty());
    ASSERT_THAT(boxes_, SizeIs(1));
    EXPECT_EQ(boxes_[0].text, expected::kReadFailed);
}

}  // namespace
