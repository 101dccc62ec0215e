#ifndef FIBONACCI_POSIX_KEYS_H
#define FIBONACCI_POSIX_KEYS_H

// Keys at a POSIX terminal in single-key mode: what a key's bytes look like,
// and waiting for and reading one key whole. Knows nothing of the hold.

#include <csignal>
#include <functional>
#include <span>
#include <termios.h>

namespace terminal_keys {

using Bytes = std::span<const unsigned char>;

// The key that the bytes so far begin: complete, or how long to wait for its
// rest.
struct KeyShape {
    bool complete = true;
    long rest_wait_ms = 0;
};

// How the terminal sends a letter beyond ASCII: in UTF-8, several bytes to
// a letter; or one byte to each, as a terminal set to ISO 8859-2 sends č.
enum class Encoding : unsigned char { utf8, byte_per_letter };

// As the terminal's settings say (IUTF8); UTF-8 where they cannot say.
Encoding encoding_of(const termios& settings);

KeyShape shape_of_key(Bytes bytes, Encoding encoding);

// Where keys are read: a descriptor that never waits, or, where none could
// be had, one that may, from which only what is there is read. Either way
// no read holds the program, and its signals, back. Whoever opened the
// descriptor closes it; the source only reads.
struct KeySource {
    int fd = -1;
    bool may_block = false;
};

// not_in_foreground: the read was refused, as a read from the background is
// (which alone does not mean that the terminal has gone).
enum class KeyRead : unsigned char { whole, interrupted, not_in_foreground, terminal_gone };

struct Key {
    KeyRead read = KeyRead::whole;
    unsigned char first_byte = 0; // of a whole key
};

// Reads one key, whole: a key of several bytes (an arrow key's escape
// sequence, a UTF-8 letter) counts once, and none of it is left for whatever
// reads the terminal next. A complete key ends the wait at once. Called with
// the signals blocked, after the source said it has input. A signal handled
// while the rest of a key is awaited makes the key void when `interrupted()`
// says so. A hang-up, also between the bytes of a key, is the terminal
// gone. `encoding` is the terminal's.
Key read_key(KeySource source, Encoding encoding, const sigset_t& unblocked,
             const std::function<bool()>& interrupted);

} // namespace terminal_keys

#endif
