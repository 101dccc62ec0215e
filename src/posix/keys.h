#ifndef FIBONACCI_POSIX_KEYS_H
#define FIBONACCI_POSIX_KEYS_H

// Keys at a POSIX terminal in single-key mode: what a key's bytes look like,
// and waiting for and reading one key whole. Knows nothing of the hold.

#include <csignal>
#include <span>

namespace terminal_keys {

using Bytes = std::span<const unsigned char>;

// The key that the bytes so far begin: complete, or how long to wait for its
// rest.
struct KeyShape {
    bool complete = true;
    long rest_wait_ms = 0;
};

KeyShape shape_of_key(Bytes bytes);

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
