// Preloaded into the program by the terminal test: every change of a
// terminal's settings lingers a while after it is made, so that a signal the
// test sends lands in the middle of the program's taking the terminal or
// giving it back.

#include <ctime>
#include <dlfcn.h>
#include <termios.h>

namespace {

using SetAttributes = int (*)(int, int, const termios*);

// Looked up before main, as a signal handler may not call dlsym.
const auto real_tcsetattr = reinterpret_cast<SetAttributes>(::dlsym(RTLD_NEXT, "tcsetattr")); // NOLINT

constexpr timespec lingering{0, 300'000'000};

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names its own
extern "C" int tcsetattr(int fd, int optional_actions, const termios* settings)
{
    const int result = real_tcsetattr(fd, optional_actions, settings);
    ::nanosleep(&lingering, nullptr);
    return result;
}
