// The command-line host's identity read, as read, watch and serve make it, with an empty img and
// with 100,000 earlier portraits beside the one it saves: a desk keeps a portrait per visitor,
// and the read's cost must not grow with them. The table printed last gives the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/median_reporter.h"
#include "tools/commands.h"
#include "tools/host_session.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEarlierPortraits = 100000;

// The benchmark's own folder, under the temporary one.
fs::path& benchFolder() {
    static fs::path folder;
    return folder;
}

// A folder under the benchmark's own whose img holds `earlier` other portraits, made once.
fs::path deskWith(int earlier) {
    const fs::path desk = benchFolder() / std::to_string(earlier);
    if (!fs::exists(desk / "img")) {
        fs::create_directories(desk / "img");
        for (int i = 0; i < earlier; ++i) {
            std::ofstream(desk / "img" / ("P" + std::to_string(220102198000000000LL + i) + ".bmp"));
        }
    }
    return desk;
}

// Reads the sample card through the host's session, the device started once, in a desk's folder
// whose img holds `earlier` other portraits.
void readBeside(benchmark::State& state, int earlier) {
    fs::current_path(deskWith(earlier));
    SessionOptions options;
    options.modulePath = IDR210_MODULE_PATH;
    options.answer = QuestionAnswer::No;
    std::optional<HostSession> session;
    try {
        session.emplace(options);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        const CardRead card = readCardOrFail(*session, HW_CARD_2NDID, false);
        if (!card.portraitSaved) {
            state.SkipWithError(("the portrait was not saved: " + card.portraitProblem).c_str());
            return;
        }
    }
}

void printRatio(const MedianReporter& reporter) {
    const auto empty = reporter.time("read/empty");
    const auto crowded = reporter.time("read/crowded");
    if (!empty || !crowded) {
        return;
    }
    std::printf("\n%-28s %12s %14s %8s\n", "operation", "empty us", "crowded us", "ratio");
    std::printf("%-28s %12.1f %14.1f %8.2f\n", "read, 100,000 portraits", *empty, *crowded,
                *crowded / *empty);
}

}  // namespace

int main(int argc, char** argv) {
    // Both runs write under img/ of a folder of their own, on the file system TMPDIR names.
    std::string folder = (fs::temp_directory_path() / "idr210-crowded-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    benchFolder() = folder;
    const fs::path previous = fs::current_path();

    benchmark::RegisterBenchmark("read/empty", readBeside, 0)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read/crowded", readBeside, kEarlierPortraits)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter);
    benchmark::Shutdown();

    fs::current_path(previous);
    fs::remove_all(folder);
    return reporter.failed() ? 1 : 0;
}
