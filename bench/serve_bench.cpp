// The latency of POST /v1/read on `idr210 serve` beside the same read made directly through the
// host's session, in one run, with their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/median_reporter.h"
#include "tests/serve/http_client.h"
#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/output.h"

// Times a card read twice, over HTTP from a spawned service process and in this process through a
// HostSession, and prints the first as a multiple of the second. Service starts the program,
// learns its port from the child's error output and stops it on destruction. main must enter the
// temporary folder before the benchmarks run, because the child inherits the current directory and
// its log is written there. The preflight benchmark is reported as well but has no part in the
// ratio.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The service, started in the current directory on a free loopback port, stopped when dropped.
class Service {
public:
    Service() {
        const std::string log = (fs::current_path() / "serve.stderr").string();
        std::vector<std::string> words{IDR210_PROGRAM, "--module", IDR210_MODULE_PATH,
                                       "serve",        "--listen", "127.0.0.1:0"};
        // Holds pointers into words, which must therefore stay unchanged until the spawn; the null
        // pointer added last ends the list.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's error output goes to a file the loop below can read again and again. O_TRUNC
        // drops the line of an earlier service, whose old port would otherwise match.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn(&pid_, argv.front(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A line ending in ":40123/" gives 40123. The closing slash keeps a number that is only
        // half written from matching.
        const std::regex serving("serving on http://127\\.0\\.0\\.1:([0-9]+)/");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Reads the whole log again about every 5 ms. After 10 seconds without a match port_ stays
        // 0, which callers take as a failed start.
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(log);
            std::stringstream text;
            text << file.rdbuf();
            const std::string errors = text.str();
            std::smatch match;
            if (std::regex_search(errors, match, serving)) {
                port_ = std::stoi(match[1].str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Service() {
        // kill with -1 would signal every process the user may signal, so a pid_ still at its
        // initial value must not reach it.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void serveRead(benchmark::State& state) {
    const Service service;
    // The library may call this function several times while it settles the number of iterations.
    // Each call starts and stops its own service, outside the timed loop.
    if (service.port() == 0) {
        state.SkipWithError("the service did not start");
        return;
    }
    HttpClient client(service.port());
    for (auto _ : state) {
        const std::optional<HttpResponse> result = client.post("/v1/read");
        if (!result || result->status != 200) {
            state.SkipWithError("a read failed");
            return;
        }
        benchmark::DoNotOptimize(result->body.size());
    }
    // The service closes a connection after 1000 requests, as its bound says, and no sooner.
    if (client.connections() > 1 + static_cast<int>(state.iterations() / 1000)) {
        // The division drops the remainder: 2500 iterations allow 1 + 2 = 3 connections, and a
        // fourth fails the run.
        state.SkipWithError("the service did not keep the connection");
    }
}

// A preflight over one keep-alive connection, answered without the device: what the HTTP layer
// costs each answer.
void serveRefusal(benchmark::State& state) {
    const Service service;
    if (service.port() == 0) {
        state.SkipWithError("the service did not start");
        return;
    }
    HttpClient client(service.port());
    for (auto _ : state) {
        const std::optional<HttpResponse> result = client.options("/v1/read");
        if (!result || result->status != 204) {
            state.SkipWithError("the preflight failed");
            return;
        }
    }
}

// What `read --json` does short of printing: the read through the host's session and its object.
void directRead(benchmark::State& state) {
    SessionOptions options;
    options.modulePath = IDR210_MODULE_PATH;
    options.answer = QuestionAnswer::No;
    // An optional lets the construction be tried and its exception caught here, while the session
    // lives on for the loop.
    std::optional<HostSession> session;
    try {
        session.emplace(options);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        const CardRead card = readCardOrFail(*session, HW_CARD_2NDID, false);
        // Building and dumping the object is timed too, since the service's answer also carries a
        // body.
        benchmark::DoNotOptimize(cardJson(card).dump().size());
    }
}

void printRatio(const MedianReporter& reporter) {
    const auto served = reporter.time("read/serve");
    const auto direct = reporter.time("read/direct");
    if (!served || !direct) {
        return;
    }
    std::printf("\n%-22s %14s %14s %8s\n", "operation", "serve us", "direct us", "ratio");
    std::printf("%-22s %14.1f %14.1f %8.2f\n", "read", *served, *direct, *served / *direct);
}

}  // namespace

int main(int argc, char** argv) {
    // Both write the portrait under img/ of a folder of their own, on the file system TMPDIR names.
    std::string folder = (fs::temp_directory_path() / "idr210-serve-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::create_directories(fs::path(folder) / "img");
    const fs::path previous = fs::current_path();
    fs::current_path(folder);

    benchmark::RegisterBenchmark("read/serve", serveRead)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read/direct", directRead)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("preflight/serve", serveRefusal)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter);
    benchmark::Shutdown();

    // Leaves the folder before it is deleted.
    fs::current_path(previous);
    fs::remove_all(folder);
    return reporter.failed() ? 1 : 0;
}
