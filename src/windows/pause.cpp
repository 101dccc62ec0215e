#include "pause.h"

#include <array>
#include <cstddef>
#include <cstdint>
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
// searching, or named by COMSPEC, would be whichever one lies in the current
// folder or the environment names. None when the system folder cannot be
// had: then there is no pause rather than a searched one.
std::wstring command_processor()
{
    std::array<wchar_t, MAX_PATH> folder{};
    const UINT length = GetSystemDirectoryW(folder.data(), MAX_PATH);
    if (length == 0 || length >= folder.size()) {
        return {};
    }
    return std::wstring{folder.data(), length} + L"\\cmd.exe";
}

// Before Windows 8 a console handle is no kernel handle but a number that
// the console hands out, its low two bits set; a handle list refuses it,
// and the console passes it on by itself.
bool is_console_pseudo_handle(HANDLE handle)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the handle's value is what tells
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return (value & 3U) == 3U && GetFileType(handle) == FILE_TYPE_CHAR;
}

// The handles a new process may inherit, named when it is created, so that
// it inherits none of the program's others: a pipe the program writes to,
// inherited, would keep its reader waiting for as long as the pause lasts.
class InheritedHandles {
  public:
    InheritedHandles(HANDLE keyboard, HANDLE screen)
    {
        for (const HANDLE handle : {keyboard, screen}) {
            if (!is_console_pseudo_handle(handle)) {
                handles_.at(count_++) = handle;
            }
        }
        if (count_ == 0) {
            return;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto* const block = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
        if (block == nullptr) {
            return;
        }
        if (InitializeProcThreadAttributeList(block, 1, 0, &size) == 0) {
            HeapFree(GetProcessHeap(), 0, block);
            return;
        }
        list_ = block;
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                      static_cast<void*>(handles_.data()), count_ * sizeof(HANDLE), nullptr,
                                      nullptr) == 0) {
            release();
        }
    }
    ~InheritedHandles() { release(); }

    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // None where no list could be made, or none is needed.
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

  private:
    void release()
    {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
            HeapFree(GetProcessHeap(), 0, list_);
            list_ = nullptr;
        }
    }

    // The list points into this array: it lives as long as the list.
    std::array<HANDLE, 2> handles_{};
    std::size_t count_ = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The folder a program is taken from, by its full path.
std::wstring folder_of(const std::wstring& program)
{
    return program.substr(0, program.rfind(L'\\'));
}

// Starts PAUSE in the command processor, suspended; false when it could
// not be started.
bool start_suspended_pause(const std::wstring& program, STARTUPINFOEXW& startup, DWORD flags,
                           PROCESS_INFORMATION& started)
{
    // /d: the command processor would otherwise first run the AutoRun
    // command the registry names, which can clear the answer off the screen
    // or write between it and the pause.
    std::wstring command_line = L"cmd.exe /d /c PAUSE";
    // In its own folder, not the program's: in a folder on a network share
    // (a UNC path, as when the program is double-clicked there) it would
    // print a warning between the answer and the pause.
    const std::wstring folder = folder_of(program);
    return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | flags, nullptr, folder.c_str(), &startup.StartupInfo,
                          &started) != 0;
}

// The pause's command processor with the console as its standard handles,
// suspended, inheriting those alone where the system allows it; a pause
// that inherits more beats none. No process when none could be started.
PROCESS_INFORMATION start_pause(const std::wstring& program, HANDLE keyboard, HANDLE screen)
{
    STARTUPINFOEXW startup{};
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = keyboard;
    startup.StartupInfo.hStdOutput = screen;
    startup.StartupInfo.hStdError = screen;
    PROCESS_INFORMATION started{};

    const InheritedHandles inherited{keyboard, screen};
    if (inherited.list() != nullptr) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = inherited.list();
        if (start_suspended_pause(program, startup, EXTENDED_STARTUPINFO_PRESENT, started)) {
            return started;
        }
        startup.lpAttributeList = nullptr;
    }
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    if (!start_suspended_pause(program, startup, 0, started)) {
        started = {};
    }
    return started;
}

// A job whose processes end when its last handle closes. The program holds
// that handle, and Windows closes it when the program ends, however it ends:
// killed at the pause, the program takes the pause with it, rather than
// leaving it to take the next key typed at the shell. None where Windows
// gives no such job.
HANDLE create_job_ending_with_the_program()
{
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Keys pressed while the program was computing must not answer the pause:
// the window would close before the answer could be read. Dropping them
// takes a handle open for writing, which standard input's need not be (a
// launcher may hand over a console keyboard opened for reading only): the
// console's own keyboard as the program opened it comes first, standard
// input's second.
void drop_typeahead(const Handle& keyboard, HANDLE standard_input)
{
    if (!keyboard.valid() || FlushConsoleInputBuffer(keyboard.get()) == 0) {
        FlushConsoleInputBuffer(standard_input);
    }
}

// PAUSE as the command processor runs it, but always on the console's own
// keyboard and screen: with standard output redirected, PAUSE would write
// its text into the file while the person at the console saw a program that
// hangs.
void pause_at_the_console(HANDLE standard_input)
{
    const std::wstring program = command_processor();
    const Handle keyboard{open_console(L"CONIN$")};
    const Handle screen{open_console(L"CONOUT$")};
    drop_typeahead(keyboard, standard_input);
    if (program.empty() || !keyboard.valid() || !screen.valid()) {
        return;
    }
    const Handle job{create_job_ending_with_the_program()};
    const PROCESS_INFORMATION started = start_pause(program, keyboard.get(), screen.get());
    const Handle process{started.hProcess};
    const Handle thread{started.hThread};
    if (!process.valid()) {
        return;
    }
    // In the job before it runs at all. Where it cannot join one (Windows 7
    // nests no jobs, and the program may be in one already) the pause runs
    // all the same.
    if (job.valid()) {
        AssignProcessToJobObject(job.get(), process.get());
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.get(), 1);
        return;
    }
    // The command processor prints its own prompt and waits for a key; its
    // result tells nothing the program could act on.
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
    pause_at_the_console(platform_->keyboard);
}
