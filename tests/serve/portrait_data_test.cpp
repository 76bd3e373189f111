// The portrait read back for an answer, without a service: its data URL, the file's bound, and its
// removal unless kept.
#include "tools/serve/portrait_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tools/serve/limits.h"

namespace {

namespace fs = std::filesystem;

class PortraitData : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("idr210-portrait-" + std::to_string(std::random_device()()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string fileOf(std::size_t size) const {
        const fs::path path = folder_ / "P1.bmp";
        std::ofstream(path, std::ios::binary) << std::string(size, 'B');
        return path.string();
    }

    fs::path folder_;
};

struct SizeCase {
    const char* name;
    std::size_t size;
    bool encoded;
};

class PortraitSizes : public PortraitData, public ::testing::WithParamInterface<SizeCase> {};

const SizeCase kSizeCases[] = {
    {"Empty", 0, false},
    {"OneByte", 1, true},
    {"AtTheBound", serve::kMaxPortrait, true},
    {"OverTheBound", serve::kMaxPortrait + 1, false},
};

TEST_P(PortraitSizes, AreEncodedWithinTheBoundAndRemovedEitherWay) {
    const std::string path = fileOf(GetParam().size);
    const std::string url = serve::portraitDataUrl(path, false);
    if (GetParam().encoded) {
        EXPECT_EQ(url, "data:image/bmp;base64," + serve::base64(std::string(GetParam().size, 'B')));
    } else {
        EXPECT_EQ(url, "");
    }
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Serve, PortraitSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortraitData, IsKeptWhenAskedAndMissingGivesNothing) {
    const std::string path = fileOf(3);
    EXPECT_EQ(serve::portraitDataUrl(path, true), "data:image/bmp;base64,QkJC");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(serve::portraitDataUrl((folder_ / "none.bmp").string(), false), "");
}

}  // namespace
