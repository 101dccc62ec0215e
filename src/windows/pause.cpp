#include "pause.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Owns a handle for its lifetime.
class Handle {
  public:
    explicit Handle(HANDLE handle)
        : handle_{handle}
    {
    }
    ~Handle()
    {
        if (valid()) {
            CloseHandle(handle_);
        }
    }

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&&) = delete;
    Handle& operator=(Handle&&) = delete;

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// The console's own keyboard ("CONIN$") or screen ("CONOUT$"), whatever the
// standard handles were redirected to, for the command processor started
// below to inherit.
HANDLE open_console(const wchar_t* name)
{
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// The system's own command processor, by its full path: a cmd.exe found by
// searching would be whichever one lies in the current folder.
std::wstring command_processor()
{
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) {
        return {};
    }
    return std::wstring{folder.data(), length} + L"\\cmd.exe";
}

// PAUSE as the command processor runs it, but with the console as its
// standard output: PAUSE writes its text there, and a redirected standard
// output would get the text while the person at the console saw a program
// that hangs.
void pause_on_console_screen()
{
    const Handle keyboard{open_console(L"CONIN$")};
    const Handle screen{open_console(L"CONOUT$")};
    const std::wstring program = command_processor();
    if (!keyboard.valid() || !screen.valid() || program.empty()) {
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = keyboard.get();
    startup.hStdOutput = screen.get();
    startup.hStdError = screen.get();
    std::wstring command_line = L"cmd.exe /c PAUSE";
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started) == 0) {
        return;
    }
    const Handle process{started.hProcess};
    const Handle thread{started.hThread};
    WaitForSingleObject(process.get(), INFINITE);
}

} // namespace

// A console on standard input means a person who can press a key; a pipe or
// a file has nobody behind it, and PAUSE would only write its text into
// standard output and wait for the writer to finish.
// The console shows nothing typed while the program computes anyway: all
// the hold keeps is the console's keyboard.
struct ConsoleHold::Platform {
    HANDLE keyboard;
};

ConsoleHold::ConsoleHold()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) {
        platform_ = std::make_unique<Platform>(Platform{.keyboard = input});
    }
}

ConsoleHold::~ConsoleHold() = default;

void ConsoleHold::wait_for_keypress()
{
    if (!platform_) {
        return;
    }
    // Keys pressed while the program was computing must not answer the
    // pause: the window would close before the answer could be read.
    FlushConsoleInputBuffer(platform_->keyboard);
    if (!is_console(GetStdHandle(STD_OUTPUT_HANDLE))) {
        pause_on_console_screen();
        return;
    }
    // The command processor prints its own prompt and waits for a key; its
    // result tells nothing the program could act on.
    (void)std::system("PAUSE"); // NOLINT(cert-env33-c): a fixed command, no outside input
}
