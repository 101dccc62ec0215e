#ifndef FIBONACCI_POSIX_WAIT_H
#define FIBONACCI_POSIX_WAIT_H

// Every wait of the console hold: with the handled signals deliverable for
// just its length, so that no wait holds a signal back, and none is lost
// between looking at the terminal and waiting.

#include <csignal>
#include <optional>

namespace terminal_wait {

// Waits, with the signals of `unblocked` deliverable, until `fd` has input
// (above 0) or a signal was handled (-1 with EINTR), or `timeout_ms` passes
// (0); without a timeout for as long as it takes.
int for_input(int fd, std::optional<long> timeout_ms, const sigset_t& unblocked);

// Waits, as `for_input` does, until `fd` takes some output at once (above
// 0): a terminal whose output Ctrl-S holds, a pipe that is full, take none.
int for_room_to_write(int fd, const sigset_t& unblocked);

// Waits `duration_ms`, or until a signal was handled.
void for_a_while(long duration_ms, const sigset_t& unblocked);

// Waits until a signal was handled (-1 with EINTR), or `timeout_ms` passes
// (0); without a timeout for as long as it takes.
int for_a_signal(std::optional<long> timeout_ms, const sigset_t& unblocked);

} // namespace terminal_wait

#endif
