/*
 * Plays the user's side of a pseudo-terminal: keys go in at the controller end and the screen is
 * read back from it, while settings and waiting input are looked at through the terminal end,
 * which the object holds open too. The waiting loops poll until a deadline of `patience`, so a
 * state that never comes ends the wait instead of hanging the test. What is read of the screen
 * gathers in screen_, which both screen methods extend. Pipes and socket pairs carry output that
 * goes elsewhere than the terminal.
 */
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace terminal {

namespace {

struct Ends {
    int controller = -1;
    int terminal = -1;
};

// The POSIX way to a pseudo-terminal pair; both ends closed on failure.
std::optional<Ends> open_pseudo_terminal()
{
    Ends pair;
    pair.controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pair.controller < 0) {
        return std::nullopt;
    }
    // The terminal end can be opened only after grantpt and unlockpt, so the name is asked for
    // last. It lies in ptsname's own storage and is used at once.
    const char* const name = ::grantpt(pair.controller) == 0 && ::unlockpt(pair.controller) == 0
                                 ? ::ptsname(pair.controller)
                                 : nullptr;
    if (name != nullptr) {
        pair.terminal = ::open(name, O_RDWR | O_NOCTTY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    // Still -1 if there was no name, so this catches that failure as well as a failed open.
    if (pair.terminal < 0) {
        ::close(pair.controller);
        return std::nullopt;
    }
    return pair;
}

} // namespace

bool same_settings(const termios& left, const termios& right)
{
    // Compared member by member, as a memcmp of the whole struct would also compare padding.
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

termios distinctive_settings()
{
    termios settings{};
    settings.c_iflag = ICRNL | IXON | IUTF8;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cc[VINTR] = 0x03;
    settings.c_cc[VQUIT] = 0x1c;
    settings.c_cc[VSUSP] = 0x1a;
    settings.c_cc[VSTART] = 0x11;
    settings.c_cc[VSTOP] = 0x13;
    settings.c_cc[VERASE] = 0x7f;
    settings.c_cc[VKILL] = 0x15;
    settings.c_cc[VEOF] = 0x04;
    // With ICANON set these two do not affect reads, but a program that changes them and fails to
    // put them back still makes same_settings answer false.
    settings.c_cc[VMIN] = 5;
    settings.c_cc[VTIME] = 7;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    return settings;
}

bool pseudo_terminals_available()
{
    const std::optional<Ends> pair = open_pseudo_terminal();
    if (!pair) {
        return false;
    }
    ::close(pair->controller);
    ::close(pair->terminal);
    return true;
}

std::array<int, 2> pipe_pair()
{
    std::array<int, 2> ends{-1, -1};
    if (::pipe(ends.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return ends;
    }
    // Keeps a started program from inheriting the pipe's ends. A copy made by dup2 onto a standard
    // stream does not carry the flag, so that one survives the exec.
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    return ends;
}

namespace {

// The first end reads, the second writes, as a pipe's.
std::array<int, 2> socket_pair()
{
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    }
    return ends;
}

} // namespace

Pipe::Pipe(Kind kind)
    : ends_{kind == Kind::socket_pair ? socket_pair() : pipe_pair()}
{
}

Pipe::~Pipe()
{
    for (const int end : ends_) {
        if (end >= 0) {
            ::close(end);
        }
    }
}

int Pipe::writer_for_the_program()
{
    // The caller now owns the descriptor and must close it: the reader sees no end of input while
    // a writer is open. The -1 left behind keeps the destructor off it, and is what a second call
    // returns.
    return std::exchange(ends_[1], -1);
}

std::string Pipe::read(std::size_t wanted) const
{
    return read_from(ends_[0], wanted);
}

// With no reader left, a write to the other end fails with EPIPE or raises SIGPIPE.
void Pipe::close_reader()
{
    ::close(std::exchange(ends_[0], -1));
}

// Returns fewer bytes than wanted at the end of input, on a read error or at the deadline, so
// callers must check what they got. For 300 wanted, the first read asks for 256 at most, and after
// a full one the next asks for 44.
std::string read_from(int fd, std::size_t wanted)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
        std::array<char, 256> chunk{};
        // Waits in steps of 100 ms, so that the deadline is looked at again even when nothing
        // comes.
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        // No more than wanted: what lies beyond is the next reader's.
        const ssize_t count = ::read(fd, chunk.data(), std::min(chunk.size(), wanted - bytes.size()));
        if (count <= 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

PseudoTerminal::PseudoTerminal(const termios& settings)
{
    const std::optional<Ends> pair = open_pseudo_terminal();
    if (!pair || ::tcsetattr(pair->terminal, TCSANOW, &settings) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    controller_ = pair->controller;
    // Held open for the object's life: on Linux, reading the controller fails with EIO once no
    // terminal end is open, and the settings could not be read after the program's end.
    terminal_ = pair->terminal;
}

PseudoTerminal::~PseudoTerminal()
{
    for (const int fd : {controller_, terminal_}) {
        ::close(fd);
    }
}

void PseudoTerminal::type(std::string_view keys) const
{
    // A short write is a failure too. The assertion leaves only this method; the caller goes on.
    ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void PseudoTerminal::hold_output() const
{
    // Ctrl-S, the VSTOP of distinctive_settings; it stops output only while IXON is set.
    type("\x13");
    // The terminal takes in what is typed a moment later; until then its
    // output still flows.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    pollfd writable{.fd = terminal_, .events = POLLOUT, .revents = 0};
    while (::poll(&writable, 1, 0) == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
}

// Hangs up the terminal as a closed window does: once no copy of the controller is open, the
// kernel sends SIGHUP to the session's leader.
void PseudoTerminal::close_terminal()
{
    ::close(controller_);
    controller_ = -1;
}

termios PseudoTerminal::settings() const
{
    termios current{};
    ::tcgetattr(terminal_, &current);
    return current;
}

void PseudoTerminal::set_settings(const termios& settings) const
{
    ASSERT_EQ(::tcsetattr(terminal_, TCSANOW, &settings), 0) << std::strerror(errno);
}

bool PseudoTerminal::turns_quiet() const
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while ((settings().c_lflag & ECHO) != 0U && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    // Looks afresh, so the answer is the state now and not whether the loop ran out of time.
    return (settings().c_lflag & ECHO) == 0U;
}

// Returns all the screen so far, matched or not, for the caller to compare. The match is on the
// end alone: if more output arrives in the same chunk after the expected text, the wait goes on.
// An empty expectation returns without reading.
const std::string& PseudoTerminal::screen_ending_with(std::string_view expected)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::string_view{screen_}.ends_with(expected) && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{.fd = controller_, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 100) == 1) {
            std::array<char, 256> chunk{};
            const ssize_t count = ::read(controller_, chunk.data(), chunk.size());
            if (count > 0) {
                screen_.append(chunk.data(), static_cast<std::size_t>(count));
            }
        }
    }
    return screen_;
}

const std::string& PseudoTerminal::screen_so_far()
{
    pollfd readable{.fd = controller_, .events = POLLIN, .revents = 0};
    std::array<char, 256> chunk{};
    // Takes what is there without waiting, until nothing is left or a read fails.
    for (ssize_t count = 0;
         ::poll(&readable, 1, 0) == 1 && (count = ::read(controller_, chunk.data(), chunk.size())) > 0;) {
        screen_.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return screen_;
}

bool PseudoTerminal::input_taken() const
{
    const auto waiting = [this] {
        // If the ioctl fails this stays -1, which ends the wait and makes the answer false. In
        // canonical mode Linux counts finished lines only, so a half-typed line counts as 0.
        int bytes = -1;
        ::ioctl(terminal_, FIONREAD, &bytes); // NOLINT(cppcoreguidelines-pro-type-vararg)
        return bytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (waiting() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    return waiting() == 0;
}

// Takes the input out of the terminal and leaves it out of canonical mode, so settings to be
// checked must be read before this call.
std::string PseudoTerminal::unread_input() const
{
    // A canonical terminal holds back an unfinished line from every reader;
    // switched out of that mode it hands over all it has.
    termios raw = settings();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(terminal_, TCSANOW, &raw);
    // Only what is there: a program still running may have changed the
    // settings back, and a read must not wait on it.
    std::string unread;
    std::array<char, 256> chunk{};
    pollfd readable{.fd = terminal_, .events = POLLIN, .revents = 0};
    for (ssize_t count = 0;
         ::poll(&readable, 1, 0) == 1 && (count = ::read(terminal_, chunk.data(), chunk.size())) > 0;) {
        unread.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return unread;
}

} // namespace terminal
