// Preloaded into the program by the terminal test: every change of a
// terminal's settings lingers a while after it is made, and so does a wait
// that ends with input ready, so that a signal the test sends lands in the
// middle of the program's taking the terminal, giving it back, or reading
// what the wait found. FIBONACCI_SLOWED_CALLS chooses otherwise: "waits",
// only the wait lingers; "stops", only the setting of a stop signal's
// default action, the program's last step before it stops itself;
// "writes", only each write to standard output, the answer's among them,
// when the program no longer computes and does not yet pause; "looks", only
// the program's last steps before a write: each wait for room to write, as
// it begins, and each wait of no time that found nothing, its look for
// signals. Each
// slowed call, as it begins to linger, writes a byte to the descriptor that
// FIBONACCI_SLOWED_CALLS_FD names, so that the test knows when to act.

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <string_view>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

using SetAttributes = int (*)(int, int, const termios*);
using WaitForDescriptors = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
using SetAction = int (*)(int, const struct sigaction*, struct sigaction*);
using Write = ssize_t (*)(int, const void*, size_t);

// Looked up before main, as a signal handler may not call dlsym.
const auto real_tcsetattr = reinterpret_cast<SetAttributes>(::dlsym(RTLD_NEXT, "tcsetattr"));  // NOLINT
const auto real_pselect = reinterpret_cast<WaitForDescriptors>(::dlsym(RTLD_NEXT, "pselect")); // NOLINT
const auto real_sigaction = reinterpret_cast<SetAction>(::dlsym(RTLD_NEXT, "sigaction"));      // NOLINT
const auto real_write = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));                  // NOLINT

constexpr timespec lingering{.tv_sec = 0, .tv_nsec = 300'000'000};

int signs_fd() noexcept
{
    const char* const named =
        std::getenv("FIBONACCI_SLOWED_CALLS_FD");    // NOLINT(concurrency-mt-unsafe): before main
    return named != nullptr ? std::atoi(named) : -1; // NOLINT(cert-err34-c): set by the test, a plain number
}

enum class Slowed : unsigned char { settings_and_waits, waits, stops, writes, looks };

Slowed slowed_calls() noexcept
{
    const char* const chosen =
        std::getenv("FIBONACCI_SLOWED_CALLS"); // NOLINT(concurrency-mt-unsafe): before main
    const std::string_view named = chosen != nullptr ? chosen : "";
    if (named == "waits") {
        return Slowed::waits;
    }
    if (named == "writes") {
        return Slowed::writes;
    }
    if (named == "looks") {
        return Slowed::looks;
    }
    return named == "stops" ? Slowed::stops : Slowed::settings_and_waits;
}

// Read before main, as a signal handler may not call getenv.
const int signs = signs_fd();
const Slowed slowed = slowed_calls();

void linger()
{
    if (signs >= 0) {
        const char sign = 's';
        (void)real_write(signs, &sign, 1);
    }
    ::nanosleep(&lingering, nullptr);
}

bool is_stop_set_to_default(int signal_number, const struct sigaction* action)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): POSIX names it so
    return action != nullptr && action->sa_handler == SIG_DFL &&
           (signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU);
}

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int tcsetattr(int fd, int optional_actions, const termios* settings)
{
    const int result = real_tcsetattr(fd, optional_actions, settings);
    if (slowed == Slowed::settings_and_waits) {
        linger();
    }
    return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed, const timespec* timeout,
                       const sigset_t* mask)
{
    // The program's last steps before a write: a wait for room to write,
    // held before it begins, and a look for signals, held once it is done.
    if (writable != nullptr && slowed == Slowed::looks) {
        linger();
    }
    const int result = real_pselect(count, readable, writable, failed, timeout, mask);
    const bool input_ready = result > 0 && readable != nullptr;
    const bool looked = result == 0 && timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_nsec == 0;
    if ((input_ready && (slowed == Slowed::settings_and_waits || slowed == Slowed::waits)) ||
        (looked && slowed == Slowed::looks)) {
        linger();
    }
    return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int sigaction(int signal_number, const struct sigaction* action, struct sigaction* previous)
{
    const int result = real_sigaction(signal_number, action, previous);
    if (slowed == Slowed::stops && is_stop_set_to_default(signal_number, action)) {
        linger();
    }
    return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    const ssize_t result = real_write(fd, bytes, count);
    if (slowed == Slowed::writes && fd == STDOUT_FILENO && result > 0) {
        linger();
    }
    return result;
}
