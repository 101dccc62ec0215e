#ifndef FIBONACCI_TERMINAL_SESSION_H
#define FIBONACCI_TERMINAL_SESSION_H

// The program at a real terminal: a pseudo-terminal whose far end the test
// holds, so it sees what a person would see, types as a person would, and
// can check the terminal's settings before, during and after the run.
//
// Inside the pseudo-terminal's session a small job-control parent stands
// where an interactive shell would: it starts the program as the foreground
// job, reports each stop and the end, takes the terminal back while the
// program is stopped, and hands it over again when told (`fg`), or leaves
// the program running without it (`bg`). Without such a parent in the
// session the kernel would discard the program's stop signals.

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

using namespace std::chrono_literals;

// Long enough for the sanitized build of the program to compute F(46) on a
// loaded machine.
inline constexpr auto patience = 90s;
// Long enough for a pause that wrongly took nothing for a key to have ended.
inline constexpr auto pause_holds = 300ms;

std::string text(std::initializer_list<std::string_view> parts);

bool same_settings(const termios& left, const termios& right);

// Cooked settings with a few values no program would restore by accident.
termios distinctive_settings();

// The shell that the job-control parent plays.
enum class Shell : unsigned char {
    // Leaves the terminal as the job left it when the job stops, as dash does.
    restores_nothing,
    // Puts its line editor's settings on the terminal when the job stops,
    // and the settings the job was started with back at `fg`, as bash and
    // zsh do.
    restores_its_own,
    // Starts the job with SIGTTIN and SIGTTOU ignored, as yash does.
    ignores_tty_signals,
};

// How the program is started, beyond a terminal on every standard stream.
struct Start {
    Shell shell = Shell::restores_nothing;
    int output_fd = -1;           // standard output goes here instead, if set
    int error_fd = -1;            // standard error goes here instead, if set
    bool input_read_only = false; // standard input is the terminal opened for reading only
    int ignored_signal = 0;       // started with this signal ignored, as nohup does
    bool slow_terminal =
        false; // every change of the terminal's settings lingers, and every wait that found input
    bool slow_waits_only = false; // ... only every wait that found input
    bool as_pid_1 = false;        // the first process of a PID namespace of its own
    bool stops_as_pid_1 = false;  // ... whose outer process stops on Ctrl-Z, as `unshare` does
    bool error_closed = false;    // standard error closed (2>&-)
    bool own_session = false;     // in a session of its own, without a controlling terminal (setsid -w)
    int descriptors_open = 0;     // this many descriptors open at the start, as a leaky parent leaves them
};

// Whether a program may be started here with this many descriptors open.
bool descriptors_allowed(int count);

// What the line editor of a shell that restores its own settings puts on
// the terminal while it reads a command.
termios line_editor_settings();

// Whether a pseudo-terminal can be opened here.
bool pseudo_terminals_available();

// Whether this test may give the program a PID namespace of its own.
bool pid_namespaces_allowed();

// Whether this system lets the test lower a running program's descriptor
// limit (Linux's prlimit).
bool descriptor_limits_of_others();

std::array<int, 2> pipe_pair();

// A library to preload, by a link in a folder of its own whose path the
// dynamic loader takes whole; gone with the object.
class PreloadLink {
  public:
    explicit PreloadLink(const char* library);
    ~PreloadLink();

    PreloadLink(const PreloadLink&) = delete;
    PreloadLink& operator=(const PreloadLink&) = delete;
    PreloadLink(PreloadLink&&) = delete;
    PreloadLink& operator=(PreloadLink&&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

class TerminalSession {
  public:
    explicit TerminalSession(const termios& settings, const Start& start = {});
    ~TerminalSession();

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    TerminalSession(TerminalSession&&) = delete;
    TerminalSession& operator=(TerminalSession&&) = delete;

    void type(std::string_view keys) const;
    // Ctrl-S: once it returns, the terminal holds whatever the program
    // writes.
    void hold_output() const;
    // Types the answer once the prompt is shown, as a person would.
    void answer(std::string_view keys);

    // To the program; as the first process of a PID namespace, to its
    // process group, the only way in from outside.
    void send(int signal_number) const;

    // As a shell's `fg`: the terminal to the job, and SIGCONT.
    void foreground() const;
    // As bash's `fg` of a job that `bg` already continued: the terminal to
    // the job, and no SIGCONT.
    void foreground_without_continue() const;
    // As `bg`: SIGCONT, the terminal kept.
    void background() const;
    // As the shell reading the terminal while the job is stopped or in the
    // background: how many bytes a read got, 0 for the end of input, or
    // nothing when none came for a while.
    std::optional<int> shell_reads();

    // The terminal's other side closed, as when its window is closed.
    void close_terminal();

    // With a slowed terminal: forgets the slowed calls so far, then waits
    // until the next one has begun.
    void forget_slowed_calls() const;
    [[nodiscard]] bool slowed_call_began() const;
    // ... or has begun since the last one waited for, without waiting.
    [[nodiscard]] bool slowed_call_began_meanwhile() const;

    // Lowers the program's descriptor limit while it runs, once it has
    // loaded its libraries.
    void limit_descriptors(rlim_t limit) const;

    [[nodiscard]] termios settings() const;
    // As a shell does while the program is stopped.
    void set_settings(const termios& settings) const;

    // Whether the terminal stops echoing, as it does once the program has
    // read its answer.
    [[nodiscard]] bool turns_quiet() const;

    // Everything shown so far, once it ends with `expected`.
    const std::string& screen_ending_with(std::string_view expected);
    // Everything shown so far, waiting for nothing more.
    const std::string& screen_so_far();

    // Whether the program takes all that was typed, leaving none of it
    // waiting to be read.
    [[nodiscard]] bool input_taken() const;

    bool still_running_after(std::chrono::milliseconds wait);

    // The next raw wait status: the program stopped or ended.
    std::optional<int> status(std::chrono::milliseconds wait = patience);
    // How the program ended, past any stops on the way.
    std::optional<int> final_status();

    // What was typed and is still waiting to be read, once the program has
    // ended. Changes the terminal's settings, so it comes last.
    [[nodiscard]] std::string unread_input() const;

  private:
    [[noreturn]] void be_job_control_parent(int reports, int commands) const;
    [[noreturn]] void be_program() const;
    [[noreturn]] void be_namespace_parent() const;
    [[noreturn]] void be_session_parent() const;
    void record(pid_t pid) const;
    void end_every_process();
    void command(char what) const;
    std::optional<int> next_report(std::chrono::milliseconds wait);

    Start start_;
    std::optional<PreloadLink> slow_terminal_;
    int controller_ = -1;
    int terminal_ = -1;
    int reports_ = -1;
    int commands_ = -1;
    std::array<int, 2> started_{-1, -1}; // every process the session starts, by pid
    std::array<int, 2> slowed_{-1, -1};  // a byte from the slowed library for each slowed call
    pid_t parent_ = -1;
    pid_t program_ = -1;
    bool ended_ = false;
    std::deque<int> pending_;
    std::string screen_;
};

bool exited_with(const std::optional<int>& status, int code);
bool ended_by(const std::optional<int>& status, int signal_number);
bool stopped_by(const std::optional<int>& status, int signal_number);

// What arrives on `fd`, until `wanted` bytes have, or the writers are gone.
std::string read_from(int fd, std::size_t wanted = std::string::npos);

} // namespace terminal

#endif
