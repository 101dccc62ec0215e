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
// steps in played_shell.cpp; nothing else changes for a new one. What the
// real shells do is proven in them (real_shell.h): a shell is played only
// for a moment that none of them can be brought to on cue.

#include <sys/types.h>
#include <termios.h>

#include <array>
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

// What the test tells the job-control parent to do.
enum class ShellCommand : char {
    foreground = 'f',                  // `fg`
    foreground_without_continue = 'g', // bash's `fg` of a job that runs
    background = 'b',                  // `bg`
    read = 'r',                        // read the terminal, as at the prompt
};

// What the job-control parent tells the test, one report at a time.
struct ShellReport {
    enum class Kind : unsigned char {
        job_started, // `value`: the job's pid, the first report
        job_changed, // `value`: the job's wait status, a stop or the end
        read_got,    // `value`: how many bytes the shell's read got, 0 for the end of input
        read_waits,  // the shell's read would have waited: nothing was typed
        read_failed, // `value`: the read's errno
    };
    Kind kind = Kind::job_started;
    int value = 0;
};

// In a process the session forks: a step without which it cannot go on
// has failed. Says which, and why, on standard error, and ends the process
// at once, as nothing it would do next could stand for what the case means.
[[noreturn]] void give_up(const char* step);

// The job-control parent's descriptors.
struct ShellEnds {
    int terminal = -1;     // becomes its controlling terminal
    int reports = -1;      // where it writes its reports
    int commands = -1;     // where it reads its commands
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
