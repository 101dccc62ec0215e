#include "signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <span>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace posix_signals {

namespace {

// One handler, and one previous action to put back, for each signal.
constexpr bool all_different(std::span<const int> signal_numbers)
{
    for (std::size_t i = 0; i < signal_numbers.size(); ++i) {
        for (std::size_t j = i + 1; j < signal_numbers.size(); ++j) {
            if (signal_numbers[i] == signal_numbers[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(all_different(named_ending_signals), "a signal named twice, under two of its names");

// Every handled signal: the named ones, the stops, the continue, and the
// real-time range as this system has it now.
template <typename Visit> void for_each_handled_signal(Visit visit)
{
    for (const int signal_number : named_ending_signals) {
        visit(signal_number);
    }
    for (const int signal_number : stopping_signals) {
        visit(signal_number);
    }
    visit(SIGCONT);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        visit(signal_number);
    }
#endif
}

sigset_t signal_set(std::span<const int> signal_numbers)
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal_number : signal_numbers) {
        ::sigaddset(&signals, signal_number);
    }
    return signals;
}

// What is blocked where the held terminal changes, and inside every
// handler.
sigset_t blocked_signal_set()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for_each_handled_signal([&signals](int signal_number) { ::sigaddset(&signals, signal_number); });
    return signals;
}

} // namespace

bool is_stopping(int signal_number)
{
    return std::ranges::find(stopping_signals, signal_number) != stopping_signals.end();
}

namespace {

// The signal's action before, where `handler` took its place: not where the
// program was started with the signal ignored, which stays ignored.
std::optional<struct sigaction> replace_unless_ignored(int signal_number, SignalHandler handler)
{
    struct sigaction previous = {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 ||
        previous.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
        return std::nullopt;
    }
    set_handler(signal_number, handler);
    return previous;
}

} // namespace

namespace {

// Beyond every signal number a system has (Linux's reach 64).
constexpr int signal_numbers = 129;

// The handler's own: a handler can reach nothing but static storage. Only
// the main flow lets the handled signals through, one handler at a time,
// and takes the records with them blocked.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the handler's own
std::array<std::atomic<unsigned>, signal_numbers> recorded_orders{};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the handler's own
std::atomic<unsigned> records_made{0};

static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler changes them");

void forget_the_records()
{
    std::ranges::fill(recorded_orders, 0U);
    records_made = 0;
}

} // namespace

extern "C" void record_signal(int signal_number)
{
    if (signal_number > 0 && signal_number < signal_numbers) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked above
        recorded_orders[static_cast<std::size_t>(signal_number)] = ++records_made;
    }
}

Record take_first_recorded()
{
    Record first{};
    for (std::size_t number = 1; number < recorded_orders.size(); ++number) {
        const unsigned order = recorded_orders.at(number);
        if (order != 0 && (first.signal_number == 0 || order < first.order)) {
            first = {.signal_number = static_cast<int>(number), .order = order};
        }
    }
    if (first.signal_number != 0) {
        recorded_orders.at(static_cast<std::size_t>(first.signal_number)) = 0;
    }
    return first;
}

unsigned recorded_at(int signal_number)
{
    return signal_number > 0 && signal_number < signal_numbers
               ? recorded_orders.at(static_cast<std::size_t>(signal_number)).load()
               : 0;
}

unsigned records_made_so_far()
{
    return records_made;
}

InstalledHandlers::InstalledHandlers()
{
    forget_the_records();
    for_each_handled_signal([this](int signal_number) {
        if (const auto previous = replace_unless_ignored(signal_number, record_signal)) {
            replaced_.push_back({.signal_number = signal_number, .previous = *previous});
        }
    });
}

InstalledHandlers::~InstalledHandlers()
{
    for (const Replaced& replaced : replaced_) {
        ::sigaction(replaced.signal_number, &replaced.previous, nullptr);
    }
    forget_the_records();
}

bool InstalledHandlers::installed(int signal_number) const
{
    return std::ranges::any_of(replaced_, [signal_number](const Replaced& replaced) {
        return replaced.signal_number == signal_number;
    });
}

HandledSignalsBlocked::HandledSignalsBlocked()
{
    const sigset_t signals = blocked_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
}

HandledSignalsBlocked::~HandledSignalsBlocked()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool HandledSignalsBlocked::let_through_afterwards(int signal_number)
{
    const bool was_blocked = ::sigismember(&previous_mask_, signal_number) == 1;
    ::sigdelset(&previous_mask_, signal_number);
    return was_blocked;
}

void HandledSignalsBlocked::unblock() const
{
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void HandledSignalsBlocked::block_again()
{
    const int saved_errno = errno;
    const sigset_t signals = blocked_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    errno = saved_errno;
}

void set_handler(int signal_number, SignalHandler handler)
{
    struct sigaction action = {};
    action.sa_handler = handler; // NOLINT(cppcoreguidelines-pro-type-union-access): POSIX names it so
    action.sa_mask = blocked_signal_set();
    action.sa_flags = 0;
    ::sigaction(signal_number, &action, nullptr);
}

InstalledHandler::InstalledHandler(int signal_number)
    : signal_number_{signal_number}
    , previous_{(forget_the_records(), replace_unless_ignored(signal_number, record_signal))}
{
}

InstalledHandler::~InstalledHandler()
{
    if (previous_) {
        ::sigaction(signal_number_, &*previous_, nullptr);
    }
    forget_the_records();
}

namespace {

bool ask_for_signal_at_parent_end([[maybe_unused]] int signal_number)
{
#ifdef PR_SET_PDEATHSIG
    return ::prctl(PR_SET_PDEATHSIG, signal_number) == 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
#else
    return false;
#endif
}

} // namespace

// A parent that ends before the request is made sends nothing: the
// program is someone else's child by then.
ParentEndSignal::ParentEndSignal(int signal_number)
    : parent_{::getppid()}
    , asked_{ask_for_signal_at_parent_end(signal_number)}
    , gone_already_{asked_ && ::getppid() != parent_}
{
}

ParentEndSignal::~ParentEndSignal()
{
    if (asked_) {
        (void)ask_for_signal_at_parent_end(0); // none
    }
}

namespace {

// The signal, pending and blocked, delivered here at whatever action it
// has, and blocked again at once.
void let_pending_through(int signal_number)
{
    const sigset_t just_this = signal_set(std::array{signal_number});
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
}

// ... at its default action, and then recorded again.
void take_pending_at_default_action(int signal_number)
{
    set_handler(signal_number, SIG_DFL);
    let_pending_through(signal_number);
    set_handler(signal_number, record_signal);
}

// A continue that comes while a stop is on its way: a record of its own,
// so that the continue that resumes the program is none for the main flow.
volatile std::sig_atomic_t continue_came = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void record_continue(int /*signal_number*/)
{
    continue_came = 1;
}

// Delivers the stop unless a continue comes first, also one that is sent
// in the very moment the program stops itself. The system discards a
// continue still pending when a stop signal is sent (and a stop still
// pending when a continue is sent): a continue blocked until the stop is
// sent would be lost, and the program left stopped, a job that its shell
// takes to be running. So the continue is let through, to a handler that
// records it, from before the stop is sent until the program has been
// resumed; sent by kill(), which blocks nothing on its way, as raise() and
// pthread_kill() do.
void stop_unless_continued(int signal_number)
{
    const sigset_t continues = signal_set(std::array{SIGCONT});
    struct sigaction recording = {};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): POSIX names it so
    recording.sa_handler = record_continue;
    recording.sa_mask = blocked_signal_set();
    recording.sa_flags = SA_RESTART;
    struct sigaction previous_continue = {};
    continue_came = 0;
    ::sigaction(SIGCONT, &recording, &previous_continue);
    ::pthread_sigmask(SIG_UNBLOCK, &continues, nullptr); // one that came already is recorded here
    set_handler(signal_number, SIG_DFL);
    (void)::kill(::getpid(), signal_number); // pending, as the handled signals are blocked here
    if (continue_came != 0) {
        set_handler(signal_number, SIG_IGN); // a pending signal whose action becomes "ignore" is discarded
    } else {
        let_pending_through(signal_number); // stopped here, until a continue
    }
    ::pthread_sigmask(SIG_BLOCK, &continues, nullptr);
    ::sigaction(SIGCONT, &previous_continue, nullptr);
    set_handler(signal_number, record_signal);
}

void end_by_default_action(int signal_number)
{
    (void)::raise(signal_number); // pending, as the handled signals are blocked here
    // cppcheck-suppress unreachableCode ; raise() returns, and the signal then arrives here
    take_pending_at_default_action(signal_number);
}

} // namespace

void take_default_action(int signal_number)
{
    if (is_stopping(signal_number)) {
        stop_unless_continued(signal_number);
    } else {
        end_by_default_action(signal_number);
    }
}

void discard_pending_continue()
{
    struct sigaction current = {};
    if (::sigaction(SIGCONT, nullptr, &current) != 0 ||
        current.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
        return;
    }
    // A pending signal whose action becomes "ignore" is discarded.
    struct sigaction ignored = current;
    ignored.sa_handler = SIG_IGN; // NOLINT(cppcoreguidelines-pro-type-union-access)
    ::sigaction(SIGCONT, &ignored, nullptr);
    ::sigaction(SIGCONT, &current, nullptr);
}

namespace {

constexpr int wake_signal = SIGURG;

extern "C" void end_the_wait(int /*signal_number*/) {}

} // namespace

WakeSignal::WakeSignal()
{
    const sigset_t just_the_wake = signal_set(std::array{wake_signal});
    ::pthread_sigmask(SIG_BLOCK, &just_the_wake, &previous_mask_);
    struct sigaction action = {};
    action.sa_handler = end_the_wait; // NOLINT(cppcoreguidelines-pro-type-union-access): POSIX names it so
    action.sa_mask = blocked_signal_set();
    ::sigaction(wake_signal, &action, &previous_action_);
}

WakeSignal::~WakeSignal()
{
    ::sigaction(wake_signal, &previous_action_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

sigset_t WakeSignal::let_through_in(sigset_t mask)
{
    ::sigdelset(&mask, wake_signal);
    return mask;
}

void WakeSignal::wake(pthread_t thread)
{
    (void)::pthread_kill(thread, wake_signal);
}

} // namespace posix_signals
