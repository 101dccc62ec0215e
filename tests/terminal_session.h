#ifndef FIBONACCI_TERMINAL_SESSION_H
#define FIBONACCI_TERMINAL_SESSION_H

// The program at a real terminal: a pseudo-terminal whose far end the test
// holds, so it sees what a person would see, types as a person would, and
// can check the terminal's settings before, during and after the run.
// Inside the pseudo-terminal's session a shell is played (played_shell.h),
// which starts the program as its job, as `Start` says (program_start.h).

#include "crowded_processor.h"
#include "played_shell.h"
#include "program_start.h"
#include "pseudo_terminal.h"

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
#include <vector>

namespace terminal {

// Long enough for a pause that wrongly took nothing for a key to have ended.
inline constexpr auto pause_holds = 300ms;

std::string text(std::initializer_list<std::string_view> parts);

// How a signal is sent: kill(), sigqueue(), or tgkill() to the program's
// thread.
enum class Sending : unsigned char { kill, queued, to_thread };

class TerminalSession : public PseudoTerminal {
  public:
    // The descriptors that `start` hands to the program are the session's
    // to close.
    explicit TerminalSession(const termios& settings, const Start& start = {});
    ~TerminalSession();

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Types the answer once the prompt is shown, as a person would.
    void answer(std::string_view keys);

    // To the program; as the first process of a PID namespace, to its
    // process group, the only way in from outside.
    void send(int signal_number, Sending sending = Sending::kill) const;
    // To the program itself, past whatever stands between it and the job:
    // a SIGSTOP from elsewhere that leaves its parent running.
    void send_to_the_program_alone(int signal_number);

    // As a shell's `fg`: the terminal to the job, and SIGCONT.
    void foreground() const;
    // As bash's `fg` of a job that `bg` already continued: the terminal to
    // the job, and no SIGCONT.
    void foreground_without_continue() const;
    // As `bg`: SIGCONT, the terminal kept.
    void background() const;
    // As the shell reading the terminal while the job is stopped or in the
    // background: how many bytes a read got, 0 for the end of input, or
    // nothing where the read would wait for a key.
    std::optional<int> shell_reads();

    // With a slowed terminal: forgets the slowed calls so far, then waits
    // until the next one has begun.
    void forget_slowed_calls() const;
    [[nodiscard]] bool slowed_call_began() const;
    // ... or has begun since the last one waited for, without waiting.
    [[nodiscard]] bool slowed_call_began_meanwhile() const;

    // Lowers the program's descriptor limit while it runs, once it has
    // loaded its libraries.
    void limit_descriptors(rlim_t limit) const;

    // The one rule for a case whose moment comes while the program
    // computes F(46): once the answer is in, the program shares its
    // processor with busy processes (`crowd_the_processor`), so that the
    // computation lasts seconds however fast the machine; once the case
    // has come to its moment, `computing_at` gives the program its
    // processor back and tells whether it still computes, and where it does
    // not, fails the case, naming the moment that it missed.
    void crowd_the_processor();
    [[nodiscard]] bool computing_at(std::string_view moment);

    bool still_running_after(std::chrono::milliseconds wait);

    // How often the program has given up the processor of its own accord
    // so far, as Linux counts it; nothing where that cannot be read.
    [[nodiscard]] std::optional<long> voluntary_context_switches();

    // The next raw wait status: the program stopped or ended.
    std::optional<int> status(std::chrono::milliseconds wait = patience);
    // How the program ended, past any stops on the way.
    std::optional<int> final_status();

  private:
    void free_the_processor();
    void end_every_process();
    // Every process the session started so far, the program last.
    const std::vector<pid_t>& started_processes();
    void command(ShellCommand what) const;
    std::optional<ShellReport> next_report(std::chrono::milliseconds wait);
    // The job's next stop or end, as a raw wait status.
    std::optional<int> next_change(std::chrono::milliseconds wait);

    Start start_;
    std::optional<PreloadLink> slow_terminal_;
    int reports_ = -1;
    int commands_ = -1;
    std::array<int, 2> started_{-1, -1}; // every process the session starts, by pid
    std::vector<pid_t> started_pids_;    // those read from it so far
    std::array<int, 2> slowed_{-1, -1};  // a byte from the slowed library for each slowed call
    pid_t parent_ = -1;
    pid_t program_ = -1;
    bool ended_ = false;
    std::deque<int> pending_; // the job's wait statuses that came before a read's outcome
    CrowdedProcessor crowd_;
};

bool exited_with(const std::optional<int>& status, int code);
bool ended_by(const std::optional<int>& status, int signal_number);
bool stopped_by(const std::optional<int>& status, int signal_number);

} // namespace terminal

#endif
