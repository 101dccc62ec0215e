#include "keys.h"

#include "wait.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal_keys {

namespace {

// A key that has begun but is not complete (an escape sequence without its
// final byte, a UTF-8 letter without its last bytes) may come in pieces over
// a slow link; its rest is waited for this long.
constexpr long rest_of_key_wait_ms = 1000;
// An escape with nothing after it is the Esc key once nothing has followed
// for this long, as terminal libraries wait for an escape sequence.
constexpr long lone_escape_wait_ms = 500;

constexpr unsigned char escape = 0x1b;

bool starts_with(Bytes bytes, unsigned char first)
{
    return !bytes.empty() && bytes.front() == first;
}

KeyShape incomplete(long wait_ms)
{
    return {.complete = false, .rest_wait_ms = wait_ms};
}

// Control sequence: ESC [, parameter and intermediate bytes, one final byte.
// The Linux console's function keys have one more [ before the final byte.
KeyShape shape_of_control_sequence(Bytes rest)
{
    if (starts_with(rest, '[')) {
        return rest.size() >= 2 ? KeyShape{} : incomplete(rest_of_key_wait_ms);
    }
    // rxvt-unicode ends its shifted editing keys with $ (Shift-Insert is
    // ESC [ 2 $), a byte that standard sequences keep for their middle.
    const auto after_parameters =
        std::ranges::find_if(rest, [](unsigned char byte) { return byte < 0x30 || byte > 0x3f; });
    if (after_parameters != rest.begin() && after_parameters != rest.end() && *after_parameters == '$') {
        return {};
    }
    const bool ended =
        std::ranges::any_of(rest, [](unsigned char byte) { return byte < 0x20 || byte > 0x3f; });
    return ended ? KeyShape{} : incomplete(rest_of_key_wait_ms);
}

// How many bytes the UTF-8 letter that begins with `lead` has.
std::size_t utf8_length(unsigned char lead)
{
    if (lead >= 0xf0) {
        return 4;
    }
    if (lead >= 0xe0) {
        return 3;
    }
    return 2;
}

KeyShape shape_of_utf8_letter(Bytes bytes)
{
    const std::size_t length = utf8_length(bytes.front());
    const bool broken =
        std::ranges::any_of(bytes.subspan(1), [](unsigned char byte) { return (byte & 0xc0U) != 0x80U; });
    return broken || bytes.size() >= length ? KeyShape{} : incomplete(rest_of_key_wait_ms);
}

// A read that takes what has arrived and waits for nothing: at once from a
// descriptor that never waits; from one that may, no more than the
// terminal says it holds.
ssize_t read_what_is_there(KeySource source, std::span<unsigned char> into)
{
    std::size_t wanted = into.size();
    if (source.may_block) {
        int held = 0;
        if (::ioctl(source.fd, FIONREAD, &held) != 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
            return -1;
        }
        if (held <= 0) {
            errno = EAGAIN;
            return -1;
        }
        wanted = std::min(wanted, static_cast<std::size_t>(held));
    }
    return ::read(source.fd, into.data(), wanted);
}

} // namespace

Encoding encoding_of(const termios& settings)
{
#ifdef IUTF8
    return (settings.c_iflag & IUTF8) != 0 ? Encoding::utf8 : Encoding::byte_per_letter;
#else
    (void)settings;
    return Encoding::utf8;
#endif
}

KeyShape shape_of_key(Bytes bytes, Encoding encoding)
{
    if (bytes.empty()) {
        return {};
    }
    const unsigned char first = bytes.front();
    if (first == escape) {
        if (bytes.size() == 1) {
            return incomplete(lone_escape_wait_ms);
        }
        const unsigned char second = bytes[1];
        if (second == '[') {
            return shape_of_control_sequence(bytes.subspan(2));
        }
        if (second == 'O') {
            return bytes.size() >= 3 ? KeyShape{} : incomplete(rest_of_key_wait_ms);
        }
        return shape_of_key(bytes.subspan(1), encoding); // Alt with a key: the key decides
    }
    if (encoding == Encoding::utf8 && first >= 0xc2 && first <= 0xf4) {
        return shape_of_utf8_letter(bytes);
    }
    return {};
}

Key read_key(KeySource source, Encoding encoding, const sigset_t& unblocked,
             const std::function<bool()>& interrupted)
{
    std::array<unsigned char, 64> bytes{};
    std::size_t count = 0;
    for (;;) {
        const ssize_t got = read_what_is_there(source, std::span{bytes}.subspan(count));
        if (got == 0) {
            // The end of input, also in the middle of a key: the terminal
            // has hung up, and will say it has input for ever.
            return {.read = KeyRead::terminal_gone};
        }
        if (got < 0 && count == 0) {
            if (errno == EIO) {
                return {.read = KeyRead::not_in_foreground};
            }
            // Nothing after all, or a read that failed for good.
            return {.read =
                        errno == EINTR || errno == EAGAIN ? KeyRead::interrupted : KeyRead::terminal_gone};
        }
        if (got < 0) {
            // The wait said there was more, and the read found none, or
            // failed: the key as it is, so that no round goes by without a
            // wait.
            return {.read = KeyRead::whole, .first_byte = bytes[0]};
        }
        count += static_cast<std::size_t>(got);
        const KeyShape shape = shape_of_key({bytes.data(), count}, encoding);
        if (shape.complete || count == bytes.size()) {
            return {.read = KeyRead::whole, .first_byte = bytes[0]};
        }
        int ready = 0;
        while ((ready = terminal_wait::for_input(source.fd, shape.rest_wait_ms, unblocked)) < 0 &&
               errno == EINTR) {
            if (interrupted()) {
                return {.read = KeyRead::interrupted};
            }
        }
        if (ready <= 0) {
            // Nothing more came: an Esc key, or a key cut short.
            return {.read = KeyRead::whole, .first_byte = bytes[0]};
        }
    }
}

} // namespace terminal_keys
