#ifndef FIBONACCI_PROGRAM_START_H
#define FIBONACCI_PROGRAM_START_H

// How the program is started in the job: its standard streams, its
// descriptors and signals, a library preloaded, and what stands between
// the shell and the program (`unshare --pid --fork`, `setsid -w`). A new
// way to start it is a field of `Start` and its part in program_start.cpp.

#include "played_shell.h"

#include <sys/types.h>

#include <string>

namespace terminal {

// What the slowed library slows in the program.
enum class Slowing : unsigned char {
    nothing,
    // Every change of the terminal's settings lingers, and every wait that
    // found input.
    settings_and_waits,
    // Only every wait that found input.
    waits_only,
    // Only the moment a stop's default action is set, just before the
    // program stops itself.
    stops_only,
    // Only every write to standard output: the prompt's, and the answer's
    // once it is computed, before the pause begins.
    output_writes_only,
    // Only the program's last steps before each of its writes: every wait
    // for room to write, as it begins, and every wait of no time that finds
    // nothing, its look for signals.
    looks_before_writes_only,
};

// What stands between the shell's job and the program.
enum class Between : unsigned char {
    // Nothing: the job is the program.
    nothing,
    // As `unshare --pid --fork`: the program is the first process of a PID
    // namespace of its own; its parent lets the job's signals go by.
    pid_namespace,
    // ... and its parent stops on Ctrl-Z, as `unshare` does.
    pid_namespace_stopping,
    // As `setsid -w`: the program is in a session of its own, without a
    // controlling terminal.
    own_session,
};

// How the program is started, beyond a terminal on every standard stream.
struct Start {
    Shell shell = Shell::restores_nothing;
    int output_fd = -1;                // standard output goes here instead, if set
    int error_fd = -1;                 // standard error goes here instead, if set
    bool input_read_only = false;      // standard input is the terminal opened for reading only
    int ignored_signal = 0;            // started with this signal ignored, as nohup does
    int blocked_signal = 0;            // started with this signal blocked by its parent
    Slowing slowed = Slowing::nothing; // the slowed library preloaded, and what it slows
    Between between = Between::nothing;
    bool error_closed = false; // standard error closed (2>&-)
    int descriptors_open = 0;  // this many descriptors open at the start, as a leaky parent leaves them
    // The terminal has no name the program could open it by: a mount
    // namespace of its own hides /dev/pts, as a chroot without /dev does.
    bool terminal_unnamed = false;
    // With RLIMIT_SIGPENDING 0 (ulimit -i 0): no signal can be queued for it.
    bool no_signals_queued = false;
    // With SIGRTMIN and SIGVTALRM blocked by its parent, the signals a
    // CPU-time timer would come by.
    bool timer_signals_blocked = false;
    // No thread to be had: the address space allowed smaller than the stack
    // a thread takes (`ulimit -s` above `ulimit -v`).
    bool no_thread_to_be_had = false;
};

// Whether the program is the first process of a PID namespace, which only
// signals to its process group reach from outside.
bool first_of_a_namespace(Between between);

// Whether a program may be started here with this many descriptors open.
bool descriptors_allowed(int count);

// Whether this test may give the program a PID namespace of its own.
bool pid_namespaces_allowed();

// ... or a mount namespace of its own that hides the terminals' names.
bool terminal_names_hideable();

// Whether this system lets the test lower a running program's descriptor
// limit (Linux's prlimit).
bool descriptor_limits_of_others();

// A library to preload, by a link in a folder of its own whose path the
// dynamic loader takes whole; gone with the object.
class PreloadLink {
  public:
    explicit PreloadLink(const char* library);
    ~PreloadLink();

    PreloadLink(const PreloadLink&) = delete;
    PreloadLink& operator=(const PreloadLink&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

// Tells the test of a process started, so that it can end it with the
// case.
void record_started(int started, pid_t pid);

// What the job's first process needs to start the program.
struct ProgramStart {
    Start start;
    int terminal = -1;                      // the program's terminal
    int started = -1;                       // where each process started is recorded
    int slowed = -1;                        // where the slowed library tells of each slowed call
    const PreloadLink* preloaded = nullptr; // the slowed library, if any
};

// Runs in the job's first process: through what stands between, as
// `Start` says, to the program.
[[noreturn]] void start_program(const ProgramStart& how);

} // namespace terminal

#endif
