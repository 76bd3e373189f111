// Child processes of the command-line host on Windows, through CreateProcessW.
#include <gtest/gtest.h>
#include <io.h>
#include <signal.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "tests/cli/program_run.h"

namespace {

// The tests' texts are UTF-8, whatever the ANSI code page.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// One word of a command line, quoted as the C runtime splits it again: backslashes are doubled
// only before a quote.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return word;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The test's environment with `settings` put in place of the variables of the same names.
std::wstring environmentBlock(const std::vector<std::string>& settings) {
    std::map<std::wstring, std::wstring> variables;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Names that start with "=" are the drives' current folders.
        const std::size_t equals = text.find(L'=', 1);
        variables[text.substr(0, equals)] = text;
    }
    FreeEnvironmentStringsW(inherited);
    for (const std::string& setting : settings) {
        const std::wstring text = wide(setting);
        variables[text.substr(0, text.find(L'='))] = text;
    }
    std::wstring block;
    for (const auto& [name, text] : variables) {
        block += text;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// An inheritable copy of the C runtime's descriptor `fd`, or of the file at `path` opened for
// writing when `fd` is -1.
HANDLE inheritable(int fd, const std::wstring& path, DWORD access, DWORD disposition) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (fd >= 0) {
        DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                        GetCurrentProcess(), &handle, 0, TRUE, DUPLICATE_SAME_ACCESS);
        return handle;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Under Wine a process reaches a console with Ctrl-C once only: after it has left the console
// it joined, the next one it joins gets no event. So whatever is done on the program's console is
// done by a new process, this test program started again with the task in kConsoleTask, which
// does it alone before main: "ctrl-c PID" sends Ctrl-C to the console of process PID, "read PID"
// writes that console's screen to standard output as UTF-8, its lines without trailing blanks.
constexpr const char* kConsoleTask = "IDR210_TEST_CONSOLE_TASK";

std::string screenText(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    GetConsoleScreenBufferInfo(console, &screen);
    std::wstring text;
    for (SHORT row = 0; row <= screen.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(screen.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()),
                                    COORD{0, row}, &got);
        line.resize(line.find_last_not_of(L' ') + 1);
        text += line + L"\n";
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

const bool doesConsoleTaskOnly = [] {
    const char* task = std::getenv(kConsoleTask);
    if (task == nullptr) {
        return false;
    }
    const std::string words(task);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (AttachConsole(std::strtoul(words.c_str() + words.find(' ') + 1, nullptr, 10)) == 0) {
        ExitProcess(GetLastError());
    }
    if (words.compare(0, 7, "ctrl-c ") == 0) {
        // Ctrl-C goes to every program on a console: this one ignores it itself.
        const bool sent = SetConsoleCtrlHandler(nullptr, TRUE) != 0 &&
                          GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        ExitProcess(sent ? 0 : GetLastError());
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string text = screenText(console);
    DWORD written = 0;
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ExitProcess(0);
}();

// Runs this test program again for `task`, its standard output into `output` when given; answers
// the task's exit code (0, or the system's error code).
DWORD runConsoleTask(const std::string& task, HANDLE output) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = quoted(self);
    std::wstring block = environmentBlock({std::string(kConsoleTask) + "=" + task});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
    }
    PROCESS_INFORMATION helper{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr,
                       &startup, &helper) == 0) {
        return GetLastError();
    }
    WaitForSingleObject(helper.hProcess, INFINITE);
    DWORD result = 0;
    GetExitCodeProcess(helper.hProcess, &result);
    CloseHandle(helper.hThread);
    CloseHandle(helper.hProcess);
    return result;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& directory,
                               const std::vector<std::string>& arguments, int stdinFd,
                               const std::vector<std::string>& environment, int stdoutFd,
                               int stderrFd, const std::vector<std::string>& launcher)
    : outFile_(directory.parent_path() / (directory.filename().wstring() + L".stdout")),
      errFile_(directory.parent_path() / (directory.filename().wstring() + L".stderr")) {
    start(wide(IDR210_PROGRAM), directory, arguments, stdinFd, environment, stdoutFd, stderrFd,
          launcher);
}

RunningProgram::RunningProgram(const Copy& copy, const std::filesystem::path& directory,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    : outFile_(directory.parent_path() / (directory.filename().wstring() + L".stdout")),
      errFile_(directory.parent_path() / (directory.filename().wstring() + L".stderr")) {
    start(copy.program.wstring(), directory, arguments, -1, environment, -1, -1, {});
}

void RunningProgram::start(const std::wstring& program, const std::filesystem::path& directory,
                           const std::vector<std::string>& arguments, int stdinFd,
                           const std::vector<std::string>& environment, int stdoutFd, int stderrFd,
                           const std::vector<std::string>& launcher) {
    std::wstring commandLine;
    for (const std::string& word : launcher) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(word));
    }
    commandLine += (commandLine.empty() ? L"" : L" ") + quoted(program);
    for (const std::string& word : arguments) {
        commandLine += L" " + quoted(wide(word));
    }
    std::wstring block = environmentBlock(environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = INVALID_HANDLE_VALUE;
    startup.hStdError = INVALID_HANDLE_VALUE;
    if (stdoutFd != kProgramConsole) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(stdinFd, L"NUL", GENERIC_READ, OPEN_EXISTING);
        startup.hStdOutput =
            inheritable(stdoutFd, outFile_.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
        startup.hStdError = inheritable(stderrFd, errFile_.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    }
    PROCESS_INFORMATION process{};
    // A console of its own, without a window, so that a Ctrl-C sent there reaches this program
    // alone.
    const bool created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                        directory.wstring().c_str(), &startup, &process) != 0;
    const DWORD error = GetLastError();
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    if (!created) {
        ADD_FAILURE() << "cannot start " << std::filesystem::path(program).u8string()
                      << (launcher.empty() ? "" : " through " + launcher.front()) << ": error "
                      << error;
        return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    processId_ = process.dwProcessId;
}

bool RunningProgram::started() const {
    return process_ != nullptr;
}

RunningProgram::~RunningProgram() {
    if (started()) {
        if (!finished_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
        }
        CloseHandle(process_);
    }
}

bool RunningProgram::running() {
    if (!started() || finished_) {
        return false;
    }
    finished_ = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    if (finished_) {
        GetExitCodeProcess(process_, &exitCode_);
    }
    return !finished_;
}

void RunningProgram::sendSignal(int signal) const {
    if (!started() || finished_) {
        return;
    }
    if (signal != SIGINT) {
        ADD_FAILURE() << "Windows has no signal " << signal << " to send; SIGINT is Ctrl-C";
        return;
    }
    const DWORD result = runConsoleTask("ctrl-c " + std::to_string(processId_), nullptr);
    if (result != 0) {
        ADD_FAILURE() << "cannot send Ctrl-C to the program's console: error " << result;
    }
}

std::string RunningProgram::consoleText() const {
    if (!started() || finished_) {
        return std::string();
    }
    const std::filesystem::path file = outFile_.parent_path() / "console.txt";
    const HANDLE output = inheritable(-1, file.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    const DWORD result = runConsoleTask("read " + std::to_string(processId_), output);
    CloseHandle(output);
    if (result != 0) {
        ADD_FAILURE() << "cannot read the program's console: error " << result;
    }
    return readFile(file);
}

ProgramResult RunningProgram::wait(std::chrono::milliseconds timeout) {
    ProgramResult result;
    if (!started()) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!finished_) {
        ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms";
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &exitCode_);
        finished_ = true;
    }
    result.exitCode = static_cast<int>(exitCode_);
    result.out = readFile(outFile_);
    result.err = readFile(errFile_);
    return result;
}
