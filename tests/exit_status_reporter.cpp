// Started by the console test at the console under test: starts the
// command line it is given, as a command processor would, and prints the
// Windows exit status of what it started, which Wine does not hand back
// whole. It outlives Ctrl-C itself, to tell what it did.
//
//     exit_status_reporter COMMAND...   the status of COMMAND
//     exit_status_reporter --reference  the status of a process that
//                                        Ctrl-C ends as it reads the
//                                        console, with no handler of its
//                                        own
//     exit_status_reporter --read       that process: it reads one line

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

BOOL WINAPI outlive_the_event(DWORD /*event*/)
{
    return TRUE;
}

// The command line after the reporter's own name, as the system hands it.
std::wstring arguments_after_own_name()
{
    const std::wstring_view line = GetCommandLineW();
    bool quoted = false;
    std::size_t at = 0;
    for (; at < line.size() && (quoted || line[at] != L' '); ++at) {
        quoted = line[at] == L'"' ? !quoted : quoted;
    }
    while (at < line.size() && line[at] == L' ') {
        ++at;
    }
    return std::wstring{line.substr(at)};
}

std::wstring own_reading_command_line()
{
    std::array<wchar_t, MAX_PATH> own{};
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), MAX_PATH);
    return L"\"" + std::wstring{own.data(), length} + L"\" --read";
}

int report_status_of(std::wstring command_line)
{
    SetConsoleCtrlHandler(outlive_the_event, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &started) == 0) {
        std::fprintf(stderr, "\nnot started: error %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    std::fprintf(stderr, "\nexit status 0x%08lX\n", status);
    return 0;
}

int read_a_line()
{
    std::fputs("reading: ", stdout);
    std::fflush(stdout);
    std::array<char, 80> line{};
    return std::fgets(line.data(), static_cast<int>(line.size()), stdin) == nullptr ? 4 : 3;
}

} // namespace

int main()
{
    const std::wstring arguments = arguments_after_own_name();
    if (arguments == L"--read") {
        return read_a_line();
    }
    return report_status_of(arguments == L"--reference" ? own_reading_command_line() : arguments);
}
