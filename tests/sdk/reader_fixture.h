// What every simulated-reader test starts from: a scratch directory, fresh reader, clean journal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "journal/call_journal.h"
#include "sdk/sdtapi.h"
#include "sdk/simulator/simulator.h"
#include "tests/support/scratch_directory.h"

namespace sdktest {

// Portraits land in the current directory, so each test gets one of its own.
class ScratchDirectory {
public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        path_ = makeScratchDirectory("sdtsim-");
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline sdtsim::IdentityCard sampleCard() {
    return std::get<sdtsim::IdentityCard>(sdtsim::builtInScenario().card);
}

inline sdtsim::Scenario scenarioWith(const sdtsim::Card& card) {
    sdtsim::Scenario scenario = sdtsim::builtInScenario();
    scenario.card = card;
    return scenario;
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdtsim::reset();
        calljournal::clear();
        calljournal::setEnabled(true);
    }
    void TearDown() override {
        calljournal::setEnabled(false);
        calljournal::clear();
        sdtsim::reset();
    }

    // Loads the scenario and opens its reader on USB 1001, as a module's start would.
    static void loadAndOpen(const sdtsim::Scenario& scenario) {
        sdtsim::load(scenario);
        ASSERT_EQ(InitComm(1001), 1);
    }

    ScratchDirectory scratch_;
};

template <typename Row>
class ReaderTestWith : public ReaderTest, public ::testing::WithParamInterface<Row> {};

namespace {

// Prints a table row as its `what`, in test names and failure messages alike.
template <typename Row, typename = decltype(std::declval<const Row&>().what)>
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.what;
}

}  // namespace

// Names a table row after its `what`, for readable test names.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.what;
    }
};

}  // namespace sdktest
