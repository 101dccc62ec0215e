#ifndef FIBONACCI_PLAYED_SHELL_H
#define FIBONACCI_PLAYED_SHELL_H

// The shells that the test plays around the program: a small job-control
// parent leads the pseudo-terminal's session, as an interactive shell
// would. It starts the program as the foreground job, reports each stop
// and the end, takes the terminal back while the program is stopped, and
// hands it over again when told (`fg`), or leaves the program running
// without it (`bg`). Without such a parent in the session the kernel would
// discard the program's stop signals.
//
// Shells differ in what they do with the terminal's settings and the job's
// signals at those steps. Each shell played is a value of `Shell` and its
// steps in played_shell.cpp; nothing else changes for a new one.

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <climits>
#include <csignal>
#include <functional>
#include <vector>

namespace terminal {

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

// What the line editor of a shell that restores its own settings puts on
// the terminal while it reads a command.
termios line_editor_settings();

// Signals an interactive shell hands to a job at their default action.
inline constexpr std::array job_signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};

// In the job, just before the program runs: its signals as this shell
// hands them over.
void hand_signals_to_job(Shell shell);

// The job-control parent's commands.
constexpr char to_foreground = 'f';
constexpr char to_foreground_without_continue = 'g';
constexpr char to_background = 'b';
constexpr char to_read = 'r';

// What a shell's read got, among the wait statuses (never negative) on the
// way back: -1 - count, or one of these.
constexpr int nothing_came = INT_MIN;
constexpr int read_failed = INT_MIN + 1;

// The job-control parent's descriptors.
struct ShellEnds {
    int terminal = -1;     // becomes its controlling terminal
    int reports = -1;      // the job's pid, then each wait status and each read's outcome
    int commands = -1;     // the commands above
    std::vector<int> kept; // left open for the job's sake
};

// Runs in the child that leads the terminal's session. `start_job` runs
// in the job's first process, with the terminal its own; `job_started`
// gets the job's pid first thing.
[[noreturn]] void be_job_control_parent(Shell shell, const ShellEnds& ends,
                                        const std::function<void()>& start_job,
                                        const std::function<void(pid_t)>& job_started);

} // namespace terminal

#endif
