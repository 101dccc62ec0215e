#ifndef FIBONACCI_REAL_SHELL_H
#define FIBONACCI_REAL_SHELL_H

// A real interactive shell in a pseudo-terminal whose near end the test
// holds, as a person's terminal window: the test types command lines and
// keys at it, sends signals to the program it started, closes the window,
// and reads what the shell reports, its `$?` and its `stty -g`.

#include "crowded_processor.h"
#include "pseudo_terminal.h"

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace real_shell {

using Clock = std::chrono::steady_clock;

// A shell as the table knows it: how it is started with no start-up files
// of its own, and how it reports the last status and the terminal's
// settings.
struct ShellKind {
    // As the table's cells name it.
    std::string_view name;
    // Looked for on PATH: busybox, for its ash.
    std::string_view executable;
    std::string_view package;
    // After the executable's name, blank-separated.
    std::string_view options;
    // One more argument after them, blanks and all: fish's commands at its
    // start.
    // NOLINTNEXTLINE(readability-redundant-member-init): g++ warns of a field left out without it
    std::string_view start_argument = {};
    // Typed first, for a shell whose prompt PS1 in its environment does not
    // set: tcsh's is its `prompt` variable, and mksh, yash and posh, run by
    // root, set PS1 to their own "# ".
    // NOLINTNEXTLINE(readability-redundant-member-init): as above
    std::string_view prompt_line = {};
    // What `$?` holds for a job ended by signal N: this plus N.
    int signal_status_base;
    // Command lines whose output, not their echo, reads `status=N` and
    // `settings=...`.
    std::string_view status_command;
    std::string_view settings_command;
    // No `fg`, `bg` or Ctrl-Z: posh.
    bool job_control = true;
    // fish turns flow control off for itself and its jobs: Ctrl-S is a key
    // there.
    bool flow_control = true;
    // busybox ash now and then shows no prompt after `bg` and reads on
    // without one (seen too with `sh -c 'stty -echo -icanon; sleep 3'` as
    // the job): its rows with `bg` would fail now and then.
    bool steady_after_bg = true;
    // What `$?` holds for a job ended by SIGINT where it is not the base
    // plus 2: tcsh says 1, whatever the job.
    int interrupted_status = 0;
    // What the shell does with the terminal's settings of a job that a
    // SIGSTOP from outside stopped, which the program cannot see or mend.
    enum class AfterAStop {
        // Nothing: what the program leaves is what the shell has.
        nothing,
        // ksh93 and fish record the stopped job's settings and put them
        // back at `fg`, so a change made at the shell meanwhile is lost,
        // as with plain `cat`.
        jobs_settings_back_at_fg,
        // yash puts back, once the job is done, the settings it recorded
        // while reading `fg`'s line: the stopped program's own.
        fg_lines_settings_back,
    };
    AfterAStop after_a_stop = AfterAStop::nothing;
    // The line that turns job control off, where the shell has one; tcsh
    // has none.
    std::string_view job_control_off = "set +m";
    // Standard output and standard error into one pipe: tcsh's `|&`.
    std::string_view both_streams_into = "2>&1 |";
    // The lines after which the shell and what it starts ignore SIGINT,
    // and SIGTTOU, where the shell has one: tcsh's `onintr -` is for
    // SIGINT alone.
    std::string_view ignore_sigint = "trap '' INT";
    std::string_view ignore_sigttou = "trap '' TTOU";
    // A function's definition around its body, where the shell has
    // functions: fish's own words; tcsh has none.
    std::string_view function_opening = "run_it() { ";
    std::string_view function_closing = "; }";
    // `kill` at the job stopped first: fish's names its processes.
    std::string_view kill_the_stopped_job = "kill %1";
    // bash, zsh, mksh, ksh93 and tcsh continue a stopped job that `kill %1`
    // sent a signal to, so that it ends there; dash, yash and busybox ash,
    // and the system's `kill` that fish runs, send the signal alone, and the
    // job ends only at `fg`'s continue.
    bool kill_continues_a_stopped_job = true;
    // fish's `$status` after `fg` is `fg`'s own, 0, whatever the job's end.
    bool fg_reports_the_jobs_status = true;
    // fish's `trap '' INT` ignores SIGINT in fish alone: its jobs start
    // with the signal's default action, and Ctrl-C ends them.
    bool jobs_keep_ignored_sigint = true;
    // ksh93, with SIGTTOU ignored, leaves the terminal to a job that Ctrl-Z
    // stopped, and reads nothing more: 2020's loops showing its prompt,
    // 1.0's takes that for the end of its input and leaves, hanging up the
    // stopped job.
    bool reads_nothing_after_a_stop_with_sigttou_ignored = false;
    // What else the shell writes, besides its prompt, once it reads a
    // command line anew, where the prompt may be missing. zsh writes its
    // prompt once: a job's SIGCHLD that cuts that write short (the continue
    // after `bg` is told as the job runs again) leaves it unshown, and its
    // line editor reads on all the same, once it has turned bracketed paste
    // on. (A prompt drawn again within the same read has no such mark.)
    // NOLINTNEXTLINE(readability-redundant-member-init): g++ warns of a field left out without it
    std::string_view reading_mark = {};
};

// The command line, in any shell the table knows, that starts `shell`
// from `executable` as the table starts it.
std::string command_line_starting(const ShellKind& shell, const std::string& executable);

// Whether this system's release has the package, as apt says: where it
// has not, a missing shell is no fault of the machine.
bool release_has(std::string_view package);

// As execve takes its arguments and environment: pointers into `strings`,
// and a null pointer after them.
std::vector<char*> null_ended(std::vector<std::string>& strings);

// The shell's executable on PATH, or nothing where it is not installed.
std::optional<std::string> find_on_path(std::string_view name);

// `stty -g`'s words, as Linux's stty writes them.
std::optional<termios> parse_stty_settings(std::string_view words);
std::string stty_words(const termios& settings);

class ShellAtATerminal : public terminal::PseudoTerminal {
  public:
    // Every wait gives up at `deadline`, so that a cell ends itself well
    // before CTest would end it.
    ShellAtATerminal(const ShellKind& shell, const std::string& executable, Clock::time_point deadline);
    ~ShellAtATerminal();

    ShellAtATerminal(const ShellAtATerminal&) = delete;
    ShellAtATerminal& operator=(const ShellAtATerminal&) = delete;

    // The shell's settings, as its `stty -g` said at the start.
    [[nodiscard]] const std::optional<termios>& settings_at_the_start() const { return settings_at_start_; }

    // Types the line and Enter.
    void enter(std::string_view command_line);
    // ... and waits for the shell's next prompt.
    void run(std::string_view command_line);
    // Where the screen is now: what comes later is looked for from here.
    [[nodiscard]] std::size_t mark() { return screen_so_far().size(); }
    bool wait_for_prompt_after(std::size_t mark);
    bool wait_for_text_after(std::size_t mark, std::string_view expected);
    bool wait_for_either_after(std::size_t mark, std::string_view one, std::string_view other);
    // Until `done` says so, reading the screen meanwhile.
    bool wait_until(const std::function<bool()>& done);

    // Starts the program with `command_line`, finds it, and once it asks,
    // types `answer`.
    void start_program(std::string_view command_line, std::string_view answer);
    // With its output elsewhere (`> /dev/null`) it asks where nobody sees
    // it: it is found once it waits for its answer.
    void start_program_out_of_sight(std::string_view command_line);
    // Once the program is in one of the system calls, asleep.
    bool wait_for_program_in(std::initializer_list<long> system_calls);
    // Starts a command line whose program may be done before it could be
    // found: what it shows is looked for from here.
    void start_unwatched(std::string_view command_line);
    [[nodiscard]] pid_t program() const { return program_; }
    // Whether the process that started the program, a shell within the
    // shell, say, is still there.
    [[nodiscard]] bool programs_parent_alive() const;
    [[nodiscard]] bool shell_alive() const;
    bool programs_parent_ends();
    // Where the program's output begins on the screen.
    [[nodiscard]] std::size_t program_started_at() const { return program_started_at_; }

    // The program's state letter in /proc (R, S, T, Z), or nothing once it
    // is gone.
    [[nodiscard]] std::optional<char> program_state() const;
    // Waits for one of `states`: "T" stopped, "ST" at rest, asleep or
    // stopped.
    bool wait_for_program_state(std::string_view states);
    void send_to_program(int signal_number) const;
    // Once the program has read its answer.
    bool wait_until_quiet();

    // The pause text shown `times` times since the program started.
    bool wait_for_pause_texts(int times);
    [[nodiscard]] int pause_texts_shown();

    // The one rule for a moment while the program computes, as the played
    // shells' test has it: the program shares one processor with busy
    // processes until the moment, so that it computes for seconds however
    // fast the machine; `computing_at` gives the processor back and tells
    // whether the answer was still to come.
    void crowd_the_processor();
    [[nodiscard]] bool computing_at(std::string_view moment);

    // The shell's prompt once the program is done: after the last pause
    // text, or after the program's start where it showed none.
    bool wait_for_the_shell();
    // What the shell reports, once it is back at its prompt.
    std::optional<int> reported_status();
    std::optional<termios> reported_settings();

    // The window closed: the shell and its jobs hung up.
    void close_window();
    // Whether the program is gone, reaped by the shell or by the test,
    // before the deadline.
    bool program_ends();
    void kill_the_shell() const;
    // The program's parent, or the process `generations` above it.
    void kill_programs_ancestor(int generations) const;
    // Once a job the shell started has the terminal in the foreground.
    bool wait_for_a_foreground_job();

    // For a failure's report.
    std::string last_lines(std::size_t count = 12);

  private:
    void free_the_processor();
    bool find_the_program();
    void answer_the_terminal();
    void end_every_process() const;
    std::optional<std::string> reported_word(std::string_view command_line, std::string_view label);

    Clock::time_point deadline_;
    std::string status_command_;
    std::string settings_command_;
    std::string reading_mark_;
    pid_t shell_ = -1;
    pid_t program_ = -1;
    pid_t programs_parent_ = -1;
    std::size_t program_started_at_ = 0;
    std::size_t answered_up_to_ = 0;
    std::optional<termios> settings_at_start_;
    terminal::CrowdedProcessor crowd_;
};

} // namespace real_shell

#endif
