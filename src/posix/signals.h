#ifndef FIBONACCI_POSIX_SIGNALS_H
#define FIBONACCI_POSIX_SIGNALS_H

// The signals that the console hold answers, and the plumbing around them:
// installing the handler that records them and putting the previous actions
// back, blocking them but where the main flow waits, handing the records to
// the main flow in the order they came, and delivering one by its default
// action from the main flow. Knows nothing of terminals.

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <pthread.h>
#include <sys/types.h>
#include <vector>

namespace posix_signals {

using SignalHandler = void (*)(int);

// Signals whose default action ends the program and that can come from
// outside it: from the terminal, from whoever started it, from anyone who
// may signal it. No call tells a signal's default action, so they are
// named, each where the system has it. Beside them, every real-time signal,
// SIGRTMIN to SIGRTMAX as the system reports them when the program runs.
// The five that tell of the program's own faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) stay at their default action, for the core dump and the
// sanitizers; SIGKILL cannot be caught.
// One a line where the system may lack it.
// clang-format off
inline constexpr std::array named_ending_signals{
    SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// clang-format on
inline constexpr std::array stopping_signals{SIGTSTP, SIGTTIN, SIGTTOU};

bool is_stopping(int signal_number);

// Records the signal, for the main flow to act on (take_first_recorded),
// and does nothing else: the handler of every handled signal.
extern "C" void record_signal(int signal_number);

struct Record {
    int signal_number = 0; // 0: none
    unsigned order = 0;    // greater for a later one
};

// Of the signals recorded and not yet taken, the first that came; the
// record is then taken. A signal that comes again before it is taken is
// recorded once, as it came last.
Record take_first_recorded();

// When `signal_number` last came, of the records not yet taken; 0 for
// never.
unsigned recorded_at(int signal_number);

// The order the next record will be greater than.
unsigned records_made_so_far();

// Installs record_signal for each handled signal, except those the
// program was started with ignored (nohup ignores SIGHUP), which stay
// ignored; puts the previous actions back when it ends, and forgets what
// was recorded.
class InstalledHandlers {
  public:
    InstalledHandlers();
    ~InstalledHandlers();

    InstalledHandlers(const InstalledHandlers&) = delete;
    InstalledHandlers& operator=(const InstalledHandlers&) = delete;

    [[nodiscard]] bool installed(int signal_number) const;

  private:
    struct Replaced {
        int signal_number;
        struct sigaction previous;
    };
    std::vector<Replaced> replaced_;
};

// record_signal for one signal, installed for as long as it lives, where
// the program installs no others (as the first process of a PID namespace), unless the
// program was started with the signal ignored; then the previous action
// back.
class InstalledHandler {
  public:
    explicit InstalledHandler(int signal_number);
    ~InstalledHandler();

    InstalledHandler(const InstalledHandler&) = delete;
    InstalledHandler& operator=(const InstalledHandler&) = delete;

  private:
    int signal_number_;
    std::optional<struct sigaction> previous_; // none where it was ignored, and left so
};

// Asks the system for `signal_number` once the program's parent ends
// (Linux's PR_SET_PDEATHSIG), for as long as it lives; nothing on systems
// that have no such request. Which process the parent was is recorded as
// the request is made: a parent that ended already by then is gone().
class ParentEndSignal {
  public:
    explicit ParentEndSignal(int signal_number);
    ~ParentEndSignal();

    ParentEndSignal(const ParentEndSignal&) = delete;
    ParentEndSignal& operator=(const ParentEndSignal&) = delete;

    [[nodiscard]] pid_t parent() const { return parent_; }
    [[nodiscard]] bool gone_already() const { return gone_already_; }

  private:
    pid_t parent_;
    bool asked_ = false;
    bool gone_already_ = false;
};

// Blocks the handled signals for its lifetime, in the calling thread (each
// thread has a mask of its own, and a new one starts with its creator's);
// what arrives meanwhile is delivered afterwards.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked();
    ~HandledSignalsBlocked();

    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;

    // The mask from before, under which the signals are delivered.
    [[nodiscard]] const sigset_t& unblocked() const { return previous_mask_; }

    // Lets the signals through for the length of a call that may wait, so
    // that a signal that comes while it waits cuts it short.
    template <typename Call> [[nodiscard]] auto deliverable_during(Call call) const
    {
        unblock();
        const auto result = call();
        block_again();
        return result;
    }

    // From its end on, lets the signal through, also where the mask from
    // before blocked it; says whether it did block it.
    bool let_through_afterwards(int signal_number);

  private:
    void unblock() const;
    static void block_again(); // keeps errno

    sigset_t previous_mask_{};
};

// Wakes one thread's wait from another thread, and does nothing else:
// SIGURG, whose default action is to be ignored, and which neither a
// terminal nor a shell sends (the Go runtime wakes its threads by it, for
// the same reasons). No descriptor is needed, so it wakes also where none
// is to spare. For as long as it lives its handler is installed, which
// does nothing but end the wait, and the signal is blocked but where a
// wait lets it through; then it is back as it was, and one still pending
// is discarded, as a pending signal is whose action becomes the default
// one of ignoring it.
class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // `mask`, to wait with, with the wake let through.
    [[nodiscard]] static sigset_t let_through_in(sigset_t mask);

    // From any thread.
    static void wake(pthread_t thread);

  private:
    struct sigaction previous_action_ = {};
    sigset_t previous_mask_{};
};

// Without SA_RESTART: a call that a signal interrupts returns, so that the
// main flow acts on it before it calls again. No handler runs inside
// another.
void set_handler(int signal_number, SignalHandler handler);

// With the handled signals blocked, in the main flow: delivers the signal
// by its default action, as if the program had never caught it, which ends
// or stops the program here and now; a stop only where no continue has
// come since: a continue cancels it, as it would for a program without
// handlers (the system itself cancels a stop that is still pending when a
// continue comes). Once resumed, the signal is blocked again before it is
// recorded again.
void take_default_action(int signal_number);

// Once resumed from a stop the program took: the continue that resumed it
// is not recorded again (acted on, it would do once more what the program
// has just done).
void discard_pending_continue();

} // namespace posix_signals

#endif
