// Preloaded into the program by the terminal test: every change of a
// terminal's settings lingers a while after it is made, and so does a wait
// that ends with input ready, so that a signal the test sends lands in the
// middle of the program's taking the terminal, giving it back, or reading
// what the wait found.

#include <ctime>
#include <dlfcn.h>
#include <sys/select.h>
#include <termios.h>

namespace {

using SetAttributes = int (*)(int, int, const termios*);
using WaitForDescriptors = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);

// Looked up before main, as a signal handler may not call dlsym.
const auto real_tcsetattr = reinterpret_cast<SetAttributes>(::dlsym(RTLD_NEXT, "tcsetattr"));  // NOLINT
const auto real_pselect = reinterpret_cast<WaitForDescriptors>(::dlsym(RTLD_NEXT, "pselect")); // NOLINT

constexpr timespec lingering{0, 300'000'000};

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int tcsetattr(int fd, int optional_actions, const termios* settings)
{
    const int result = real_tcsetattr(fd, optional_actions, settings);
    ::nanosleep(&lingering, nullptr);
    return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed, const timespec* timeout,
                       const sigset_t* mask)
{
    const int result = real_pselect(count, readable, writable, failed, timeout, mask);
    if (result > 0) {
        ::nanosleep(&lingering, nullptr);
    }
    return result;
}
