// `idr210 serve` run on a free loopback port in a work directory, its calls journaled.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

// The type every JSON answer carries.
inline const std::string kJsonType = "application/json; charset=utf-8";

class ServeTest : public CliTest {
protected:
    void TearDown() override;

    // Starts `idr210 --module M <global> serve --listen 127.0.0.1:0 <serve>` and waits for the
    // line that names its port.
    void startService(const std::vector<std::string>& serveArguments = {},
                      const std::vector<std::string>& globalArguments = {});
    // A client of the running service; it names the service as its Host.
    httplib::Client client() const;
    // Stops the service with SIGTERM and answers how it ended.
    ProgramResult stopService();
    // The number of calls journaled so far.
    std::size_t calls() const;
    // Every line of `bodies` checked against the schema of the program's JSON objects; answers
    // the validator's complaints, empty when there are none.
    std::string schemaProblems(const std::vector<std::string>& bodies) const;

    std::unique_ptr<RunningProgram> service_;
    int port_ = 0;
};
