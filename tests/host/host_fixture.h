// A fresh stand-in host with the journal on, and a scratch folder that is removed again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/framework/standin.h"
#include "journal/call_journal.h"
#include "tests/support/scratch_directory.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        hoststandin::reset();
        calljournal::clear();
        calljournal::setEnabled(true);
    }
    void TearDown() override {
        calljournal::setEnabled(false);
        calljournal::clear();
        hoststandin::reset();
    }
};

// A fresh folder of its own per test, named after the test.
class ScratchFolder {
public:
    ScratchFolder() : root_(makeTestScratchDirectory("host-")) {}
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }

    static void write(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
};
