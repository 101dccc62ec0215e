#ifndef FIBONACCI_POSIX_SIGNALS_H
#define FIBONACCI_POSIX_SIGNALS_H

// The signals that the console hold answers, and the plumbing around them:
// installing its handlers and putting the previous actions back, blocking
// them where the held terminal changes, and delivering one by its default
// action from inside its handler. Knows nothing of terminals.

#include <array>
#include <csignal>
#include <cstddef>
#include <memory>

namespace posix_signals {

using SignalHandler = void (*)(int);

// Signals whose default action ends the program and that can reach it at a
// terminal or from whoever started it; those that stop it; the one that
// resumes it. The faults of the program itself (SIGSEGV and the like) are
// left to their default action and to the sanitizers.
inline constexpr std::array handled_signals{SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGPIPE,   SIGALRM,
                                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                            SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
inline constexpr std::array stopping_signals{SIGTSTP, SIGTTIN, SIGTTOU};

bool is_stopping(int signal_number);

// While it runs, `handler` is called on every `period_ms` of the program's
// own CPU time: only while the program computes, and never while it is
// stopped or waits. The ticks come by the first real-time signal, which
// nothing else of the program's uses, and are blocked with the handled
// signals. Nothing where the system has no timer on a process's CPU time.
// Ended, it discards a tick still pending and puts the signal's previous
// action back.
class CpuTimeTicks {
  public:
    CpuTimeTicks(SignalHandler handler, long period_ms);
    ~CpuTimeTicks();

    CpuTimeTicks(const CpuTimeTicks&) = delete;
    CpuTimeTicks& operator=(const CpuTimeTicks&) = delete;
    CpuTimeTicks(CpuTimeTicks&&) = delete;
    CpuTimeTicks& operator=(CpuTimeTicks&&) = delete;

  private:
    struct Timer;
    std::unique_ptr<Timer> timer_; // none where no timer could be had
};

// Installs `handler_for(signal)` for each handled signal, except those the
// program was started with ignored (nohup ignores SIGHUP), which stay
// ignored; puts the previous actions back when it ends.
class InstalledHandlers {
  public:
    using HandlerChoice = SignalHandler (*)(int);

    explicit InstalledHandlers(HandlerChoice handler_for);
    ~InstalledHandlers();

    InstalledHandlers(const InstalledHandlers&) = delete;
    InstalledHandlers& operator=(const InstalledHandlers&) = delete;
    InstalledHandlers(InstalledHandlers&&) = delete;
    InstalledHandlers& operator=(InstalledHandlers&&) = delete;

    [[nodiscard]] bool installed(int signal_number) const;

  private:
    std::array<struct sigaction, handled_signals.size()> previous_actions_{};
    std::array<bool, handled_signals.size()> installed_{};
};

// Blocks the handled signals for its lifetime; what arrives meanwhile is
// delivered afterwards.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked();
    ~HandledSignalsBlocked();

    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked(HandledSignalsBlocked&&) = delete;
    HandledSignalsBlocked& operator=(HandledSignalsBlocked&&) = delete;

    // The mask from before, under which the signals are delivered.
    [[nodiscard]] const sigset_t& unblocked() const { return previous_mask_; }

    // Lets the signals through for the length of a call that may wait, so
    // that no wait holds a signal back.
    template <typename Call> [[nodiscard]] auto deliverable_during(Call call) const
    {
        unblock();
        const auto result = call();
        block_again();
        return result;
    }

  private:
    void unblock() const;
    static void block_again(); // keeps errno

    sigset_t previous_mask_{};
};

// The rest is for the handlers themselves, and async-signal-safe.

// SA_RESTART: a stop and a resume while the program writes must not make
// the write fail. No handler runs inside another, so whatever they change
// changes one step at a time.
void set_handler(int signal_number, SignalHandler handler);

// Inside the signal's own handler: delivers it by its default action, as if
// the program had never caught it, which ends or stops the program here and
// now; a stop only where no continue has come since it. Once resumed, the
// signal is blocked again before `handler` is back, so that the next one
// waits until this handler has returned.
void take_default_action(int signal_number, SignalHandler handler);

// Inside a stop's handler: whether a continue has come since the stop. It
// cancels the stop, as it would for a program without handlers (the system
// itself cancels a stop that is still pending when a continue comes).
bool continue_already_came();

// Inside a stop's handler, once resumed: the continue that resumed the
// program is not delivered again (its handler would do once more what the
// stop's handler has just done).
void discard_pending_continue();

} // namespace posix_signals

#endif
