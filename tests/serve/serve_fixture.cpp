// The running service of a test, and its journal.
#include "tests/serve/serve_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

void ServeTest::TearDown() {
    if (service_ != nullptr && service_->running()) {
        const ProgramResult result = stopService();
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    service_.reset();
    CliTest::TearDown();
}

void ServeTest::startService(const std::vector<std::string>& serveArguments,
                             const std::vector<std::string>& globalArguments) {
    std::vector<std::string> arguments = globalArguments;
    arguments.insert(arguments.end(), {"serve", "--listen", "127.0.0.1:0"});
    arguments.insert(arguments.end(), serveArguments.begin(), serveArguments.end());
    service_ = std::make_unique<RunningProgram>(
        work_, withModule(arguments), -1,
        std::vector<std::string>{"IDR210_CALL_JOURNAL=" + (root_ / "journal.txt").string()});
    const std::regex serving("idr210: serving on http://127\\.0\\.0\\.1:([0-9]+)/\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::smatch match;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string errors = service_->errorsSoFar();
        if (std::regex_search(errors, match, serving)) {
            port_ = std::stoi(match[1].str());
            return;
        }
        if (!service_->running()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the service did not start: " << service_->errorsSoFar();
}

httplib::Client ServeTest::client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20, 0);
    return client;
}

ProgramResult ServeTest::stopService() {
    service_->sendSignal(SIGTERM);
    return service_->wait();
}

std::size_t ServeTest::calls() const {
    return journal().size();
}

std::string ServeTest::schemaProblems(const std::vector<std::string>& bodies) const {
    const std::filesystem::path lines = root_ / "bodies.jsonl";
    const std::filesystem::path problems = root_ / "bodies.problems";
    {
        std::ofstream file(lines, std::ios::binary);
        for (const std::string& body : bodies) {
            file << body << '\n';
        }
    }
    const std::string command = std::string(PYTHON3_EXECUTABLE) + " " + JSON_VALIDATOR + " " +
                                JSON_SCHEMA + " " + lines.string() + " 2>" + problems.string();
    const int status = std::system(command.c_str());
    return status == 0 ? std::string()
                       : "exit status " + std::to_string(status) + ": " + readFile(problems);
}
