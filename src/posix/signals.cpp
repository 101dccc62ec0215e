#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <span>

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
    const sigset_t signals = signal_set(handled_signals);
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
    const sigset_t signals = signal_set(handled_signals);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    errno = saved_errno;
}

void set_handler(int signal_number, SignalHandler handler)
{
    struct sigaction action = {};
    action.sa_handler = handler; // NOLINT(cppcoreguidelines-pro-type-union-access): POSIX names it so
    action.sa_mask = signal_set(handled_signals);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

void take_default_action(int signal_number, SignalHandler handler)
{
    const sigset_t just_this = signal_set(std::array{signal_number});
    set_handler(signal_number, SIG_DFL);
    (void)::raise(signal_number); // pending, as the signal is blocked in its own handler
    // cppcheck-suppress unreachableCode ; raise() returns, and the signal then arrives here
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    set_handler(signal_number, handler);
}

bool continue_already_came()
{
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGCONT) == 1;
}

} // namespace posix_signals
