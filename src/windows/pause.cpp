#include "pause.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A console control handler runs on a thread that the console starts for
// it, and reaches nothing but static storage: this is the one note of its
// kind.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the handler's own
std::atomic<bool> interrupted_at_the_prompt{false};

BOOL WINAPI note_interrupt_at_the_prompt(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted_at_the_prompt = true;
    }
    // Not handled: the handlers added before this one run next, and the
    // default one last, which ends the program with STATUS_CONTROL_C_EXIT,
    // as it always did.
    return FALSE;
}

// The console cuts a read short and starts the handlers' thread together,
// in no set order; a second is ample for the thread to start, also on a
// busy machine, and little for a person to wait before an end of input
// (Ctrl-Z) is refused.
constexpr DWORD interrupt_wait_ms = 1000;
constexpr DWORD interrupt_check_ms = 10;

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
// had: then the pause is the program's own rather than a searched one.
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

// The "Prevent access to the command prompt" policy as one hive holds it
// (DisableCMD, a DWORD); 0 where it is not set. The 64-bit view is the one
// Group Policy writes; 32-bit Windows has only the one.
DWORD command_prompt_policy(HKEY hive)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, L"Software\\Policies\\Microsoft\\Windows\\System", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS read = RegGetValueW(key, nullptr, L"DisableCMD", RRF_RT_REG_DWORD, nullptr, &value, &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS ? value : 0;
}

// Whether the command processor would refuse to run PAUSE. The policy's 1
// ("disable the command prompt script processing also") makes it refuse
// every command, /c too, printing "The command prompt has been disabled by
// your administrator." in place of the pause; 2 refuses only the
// interactive prompt, and /c still runs. Group Policy sets it for the user;
// the machine's hive is read too, as a policy set there by hand binds all
// the same.
bool command_processor_refuses_commands()
{
    constexpr DWORD scripts_disabled_too = 1;
    return command_prompt_policy(HKEY_CURRENT_USER) == scripts_disabled_too ||
           command_prompt_policy(HKEY_LOCAL_MACHINE) == scripts_disabled_too;
}

// PAUSE in the command processor; false when it could not be started.
bool run_the_command_processors_pause(const std::wstring& program, const Handle& keyboard,
                                      const Handle& screen)
{
    const Handle job{create_job_ending_with_the_program()};
    const PROCESS_INFORMATION started = start_pause(program, keyboard.get(), screen.get());
    const Handle process{started.hProcess};
    const Handle thread{started.hThread};
    if (!process.valid()) {
        return false;
    }
    // In the job before it runs at all. Where it cannot join one (Windows 7
    // nests no jobs, and the program may be in one already) the pause runs
    // all the same.
    if (job.valid()) {
        AssignProcessToJobObject(job.get(), process.get());
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.get(), 1);
        return false;
    }
    // The command processor prints its own prompt and waits for a key; its
    // result tells nothing the program could act on.
    WaitForSingleObject(process.get(), INFINITE);
    return true;
}

// A key pressed, not released. Shift, Ctrl and Alt alone begin a key
// rather than being one: with Ctrl-C, the Ctrl would end the pause before
// the C could end the program.
bool is_key_press(const INPUT_RECORD& record)
{
    if (record.EventType != KEY_EVENT) {
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): KEY_EVENT says which
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    return key.bKeyDown != FALSE && key.wVirtualKeyCode != VK_SHIFT && key.wVirtualKeyCode != VK_CONTROL &&
           key.wVirtualKeyCode != VK_MENU;
}

// The program's own pause, where the command processor cannot run: the
// text of the pause at a POSIX terminal, one key, and the line ended after
// it, as PAUSE ends it. Ctrl-C and Ctrl-Break stay the console's, which end
// the program.
void pause_of_its_own(HANDLE keyboard, HANDLE screen)
{
    constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
    constexpr std::string_view line_end = "\r\n";
    DWORD written = 0;
    WriteConsoleA(screen, pause_text.data(), static_cast<DWORD>(pause_text.size()), &written, nullptr);
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(keyboard, &record, 1, &read) != 0) {
        if (read == 1 && is_key_press(record)) {
            break;
        }
    }
    WriteConsoleA(screen, line_end.data(), static_cast<DWORD>(line_end.size()), &written, nullptr);
}

// PAUSE as the command processor runs it, but always on the console's own
// keyboard and screen: with standard output redirected, PAUSE would write
// its text into the file while the person at the console saw a program that
// hangs. Where the command processor cannot run (a policy forbids it, or it
// cannot be found or started), a window opened by a double-click would
// close before the answer could be read: the program waits itself.
void pause_at_the_console(HANDLE standard_input)
{
    const std::wstring program = command_processor();
    const Handle keyboard{open_console(L"CONIN$")};
    const Handle screen{open_console(L"CONOUT$")};
    drop_typeahead(keyboard, standard_input);
    if (!keyboard.valid() || !screen.valid()) {
        return;
    }
    if (program.empty() || command_processor_refuses_commands() ||
        !run_the_command_processors_pause(program, keyboard, screen)) {
        pause_of_its_own(keyboard.get(), screen.get());
    }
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

// The console shows nothing typed meanwhile, and its control events come
// on a thread of their own: nothing to mind while the program computes.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): the POSIX one minds its terminal
std::int32_t ConsoleHold::compute(const std::function<std::int32_t()>& evaluation)
{
    return evaluation();
}

void ConsoleHold::wait_for_keypress()
{
    if (!platform_) {
        return;
    }
    pause_at_the_console(platform_->keyboard);
}

PromptInterrupts::PromptInterrupts()
{
    // Only a console's read is cut short; a pipe or a file ends by itself.
    if (is_console(GetStdHandle(STD_INPUT_HANDLE))) {
        SetConsoleCtrlHandler(note_interrupt_at_the_prompt, TRUE);
    }
}

// At the pause and while the program computes, Ctrl-C goes the default way
// alone. Removing a handler that was never added fails, and harms nothing.
PromptInterrupts::~PromptInterrupts()
{
    SetConsoleCtrlHandler(note_interrupt_at_the_prompt, FALSE);
}

// A member, as at a POSIX terminal, though the state it reads is the
// handler's.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void PromptInterrupts::wait_for_one_that_cut_the_read() const
{
    if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) {
        return;
    }
    for (DWORD waited = 0; !interrupted_at_the_prompt && waited < interrupt_wait_ms;
         waited += interrupt_check_ms) {
        Sleep(interrupt_check_ms);
    }
    if (interrupted_at_the_prompt) {
        // The default handler is ending the program: nothing may come
        // between, neither a refusal nor a pause.
        Sleep(INFINITE);
    }
}
