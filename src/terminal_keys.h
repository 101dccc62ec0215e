#ifndef FIBONACCI_TERMINAL_KEYS_H
#define FIBONACCI_TERMINAL_KEYS_H

// Keys at a POSIX terminal in single-key mode: what a key's bytes look like,
// and waiting for and reading one key whole. Knows nothing of the hold.

#include <csignal>
#include <ctime>
#include <span>

namespace terminal_keys {

using Bytes = std::span<const unsigned char>;

constexpr timespec milliseconds(long count)
{
    return {.tv_sec = count / 1000, .tv_nsec = (count % 1000) * 1'000'000};
}

// The key that the bytes so far begin: complete, or how long to wait for its
// rest.
struct KeyShape {
    bool complete = true;
    long rest_wait_ms = 0;
};

KeyShape shape_of_key(Bytes bytes);

// Waits, with the signals of `unblocked` deliverable, until `fd` has input
// (above 0) or a signal was handled (-1 with EINTR), or the timeout passes
// (0).
int wait_for_input(int fd, const timespec* timeout, const sigset_t& unblocked);

enum class KeyRead { whole, interrupted, terminal_gone };

// Reads one key, whole: a key of several bytes (an arrow key's escape
// sequence, a UTF-8 letter) counts once, and none of it is left for whatever
// reads the terminal next. A complete key ends the wait at once. Called with
// the signals blocked, after `fd` said it has input, in settings where each
// read returns at once. A signal handled while the rest of a key is awaited
// makes the key void when `interrupted()` says so.
KeyRead read_key(int fd, const sigset_t& unblocked, bool (*interrupted)());

} // namespace terminal_keys

#endif
