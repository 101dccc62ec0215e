/*
 * Rests each wait on a single pselect call, which swaps in the caller's mask and starts waiting as
 * one step, so a signal pending until then still ends the wait.
 */
#include "wait.h"

#include <ctime>
#include <sys/select.h>

namespace terminal_wait {

namespace {

constexpr timespec milliseconds(long count)
{
    // pselect refuses a tv_nsec of a full second or more, so 1500 becomes 1 s and 500'000'000 ns.
    return {.tv_sec = count / 1000, .tv_nsec = (count % 1000) * 1'000'000};
}

} // namespace

int for_input(int fd, std::optional<long> timeout_ms, const sigset_t& unblocked)
{
    fd_set readable;
    FD_ZERO(&readable);    // NOLINT: POSIX offers fd_set only through these macros
    // An fd_set holds only descriptors from 0 to FD_SETSIZE - 1.
    FD_SET(fd, &readable); // NOLINT
    const std::optional<timespec> timeout =
        timeout_ms ? std::optional{milliseconds(*timeout_ms)} : std::nullopt;
    // A null timeout waits without limit; one of 0 ms looks once and returns.
    return ::pselect(fd + 1, &readable, nullptr, nullptr, timeout ? &*timeout : nullptr, &unblocked);
}

int for_room_to_write(int fd, const sigset_t& unblocked)
{
    fd_set writable;
    FD_ZERO(&writable);    // NOLINT: POSIX offers fd_set only through these macros
    FD_SET(fd, &writable); // NOLINT
    return ::pselect(fd + 1, nullptr, &writable, nullptr, nullptr, &unblocked);
}

void for_a_while(long duration_ms, const sigset_t& unblocked)
{
    (void)for_a_signal(duration_ms, unblocked);
}

int for_a_signal(std::optional<long> timeout_ms, const sigset_t& unblocked)
{
    const std::optional<timespec> timeout =
        timeout_ms ? std::optional{milliseconds(*timeout_ms)} : std::nullopt;
    // With no descriptors watched, 0 can only mean that the time ran out.
    return ::pselect(0, nullptr, nullptr, nullptr, timeout ? &*timeout : nullptr, &unblocked);
}

} // namespace terminal_wait
