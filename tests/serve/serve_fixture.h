// `idr210 serve` run on a free loopback port in a work directory, its calls journaled.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/serve/http_client.h"

// The type every JSON answer carries.
inline const std::string kJsonType = "application/json; charset=utf-8";

// `token` and a line end written to `path`, the file then readable as `permissions` say. On
// Windows it is made with an access list instead: the owner, SYSTEM and the Administrators
// always, the group's bits giving the Users read, the others' giving Everyone read.
void writeTokenFile(const std::filesystem::path& path, const std::string& token,
                    std::filesystem::perms permissions);
// Whether this test program runs under Wine rather than Windows.
bool runsUnderWine();

class ServeTest : public CliTest {
protected:
    void TearDown() override;

    // Starts `idr210 --module M <global> serve --listen LISTEN <serve>` and waits for the line
    // that names its port.
    void startService(const std::vector<std::string>& serveArguments = {},
                      const std::vector<std::string>& globalArguments = {},
                      const std::string& listen = "127.0.0.1:0");
    // A client of the running service; it names the service as its Host.
    HttpClient client() const;
    // Stops the service with SIGTERM (on Windows Ctrl-C) and answers how it ended.
    ProgramResult stopService();
    // The number of calls journaled so far.
    std::size_t calls() const;
    // Every line of `bodies` checked against the schema of the program's JSON objects; answers
    // the validator's complaints, empty when there are none.
    std::string schemaProblems(const std::vector<std::string>& bodies) const;

    std::unique_ptr<RunningProgram> service_;
    int port_ = 0;
    // Given to the service beside the journal's ("NAME=value").
    std::vector<std::string> environment_;
};
