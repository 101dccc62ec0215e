#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <unistd.h>
#include <utility>

namespace posix_signals {

namespace {

sigset_t signal_set(std::span<const int> signal_numbers)
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal_number : signal_numbers) {
        ::sigaddset(&signals, signal_number);
    }
    return signals;
}

void add_tick_signal(sigset_t& signals);

// The handled signals and the ticks: what is blocked where the held
// terminal changes, and inside every handler.
sigset_t blocked_signal_set()
{
    sigset_t signals = signal_set(handled_signals);
    add_tick_signal(signals);
    return signals;
}

} // namespace

bool is_stopping(int signal_number)
{
    return std::ranges::find(stopping_signals, signal_number) != stopping_signals.end();
}

InstalledHandlers::InstalledHandlers(HandlerChoice handler_for)
{
    for (std::size_t i = 0; i < handled_signals.size(); ++i) {
        struct sigaction& previous = previous_actions_.at(i);
        if (::sigaction(handled_signals.at(i), nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
            continue;
        }
        set_handler(handled_signals.at(i), handler_for(handled_signals.at(i)));
        installed_.at(i) = true;
    }
}

InstalledHandlers::~InstalledHandlers()
{
    for (std::size_t i = 0; i < handled_signals.size(); ++i) {
        if (installed_.at(i)) {
            ::sigaction(handled_signals.at(i), &previous_actions_.at(i), nullptr);
        }
    }
}

bool InstalledHandlers::installed(int signal_number) const
{
    const auto* const found = std::ranges::find(handled_signals, signal_number);
    return found != handled_signals.end() &&
           installed_.at(static_cast<std::size_t>(found - handled_signals.begin()));
}

HandledSignalsBlocked::HandledSignalsBlocked()
{
    const sigset_t signals = blocked_signal_set();
    ::sigprocmask(SIG_BLOCK, &signals, &previous_mask_);
}

HandledSignalsBlocked::~HandledSignalsBlocked()
{
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void HandledSignalsBlocked::unblock() const
{
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void HandledSignalsBlocked::block_again()
{
    const int saved_errno = errno;
    const sigset_t signals = blocked_signal_set();
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    errno = saved_errno;
}

void set_handler(int signal_number, SignalHandler handler)
{
    struct sigaction action = {};
    action.sa_handler = handler; // NOLINT(cppcoreguidelines-pro-type-union-access): POSIX names it so
    action.sa_mask = blocked_signal_set();
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

void take_default_action(int signal_number, SignalHandler handler)
{
    const sigset_t just_this = signal_set(std::array{signal_number});
    set_handler(signal_number, SIG_DFL);
    (void)::raise(signal_number); // pending, as the signal is blocked in its own handler
    // A continue that came since the stop, up to the raise, cancels it, as
    // the system cancels a stop still pending when a continue comes (which
    // it does itself from here on): a pending signal whose action becomes
    // "ignore" is discarded.
    if (is_stopping(signal_number) && continue_already_came()) {
        set_handler(signal_number, SIG_IGN);
    } else {
        // cppcheck-suppress unreachableCode ; raise() returns, and the signal then arrives here
        ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
        ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    }
    set_handler(signal_number, handler);
}

bool continue_already_came()
{
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGCONT) == 1;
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

#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0 && defined(_POSIX_CPUTIME) && _POSIX_CPUTIME >= 0 &&         \
    defined(SIGRTMIN)

namespace {

int tick_signal()
{
    return SIGRTMIN;
}

void add_tick_signal(sigset_t& signals)
{
    ::sigaddset(&signals, tick_signal());
}

} // namespace

struct CpuTimeTicks::Timer {
    timer_t id{};
    struct sigaction previous_action = {};
};

CpuTimeTicks::CpuTimeTicks(SignalHandler handler, long period_ms)
{
    auto timer = std::make_unique<Timer>();
    sigevent on_tick{};
    on_tick.sigev_notify = SIGEV_SIGNAL;
    on_tick.sigev_signo = tick_signal();
    if (::sigaction(tick_signal(), nullptr, &timer->previous_action) != 0 ||
        ::timer_create(CLOCK_PROCESS_CPUTIME_ID, &on_tick, &timer->id) != 0) {
        return;
    }
    set_handler(tick_signal(), handler);
    const timespec period{.tv_sec = period_ms / 1000, .tv_nsec = (period_ms % 1000) * 1'000'000};
    const itimerspec every_period{.it_interval = period, .it_value = period};
    if (::timer_settime(timer->id, 0, &every_period, nullptr) != 0) {
        (void)::timer_delete(timer->id);
        ::sigaction(tick_signal(), &timer->previous_action, nullptr);
        return;
    }
    timer_ = std::move(timer);
}

CpuTimeTicks::~CpuTimeTicks()
{
    if (timer_ == nullptr) {
        return;
    }
    (void)::timer_delete(timer_->id);
    // A tick that came while the signals were blocked must not meet the
    // previous action: at its default, a real-time signal ends the program.
    const sigset_t ticks = signal_set(std::array{tick_signal()});
    const timespec at_once{};
    while (::sigtimedwait(&ticks, nullptr, &at_once) == tick_signal()) {
    }
    ::sigaction(tick_signal(), &timer_->previous_action, nullptr);
}

#else

namespace {

void add_tick_signal(sigset_t& /*signals*/) {}

} // namespace

struct CpuTimeTicks::Timer {};

CpuTimeTicks::CpuTimeTicks(SignalHandler /*handler*/, long /*period_ms*/) {}

CpuTimeTicks::~CpuTimeTicks() = default;

#endif

} // namespace posix_signals
