#include "pause.h"

#if defined(_WIN32)

#include <cstdlib>

void wait_for_keypress()
{
    // The command processor prints its own prompt and waits for a key; its
    // result tells nothing the program could act on.
    (void)std::system("PAUSE"); // NOLINT(cert-env33-c): a fixed command, no outside input
}

#elif defined(__linux__)

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // a text on the terminal is a courtesy, not worth failing over
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The terminal that standard input reads from, opened for writing. The pause
// text belongs there, even when standard output is redirected to a file.
int open_terminal_of(int input_fd)
{
    std::array<char, PATH_MAX> name{};
    if (::ttyname_r(input_fd, name.data(), name.size()) != 0) {
        return -1;
    }
    return ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// The signals that end a program waiting at a terminal. One the program was
// started with ignored (nohup ignores SIGHUP) stays ignored and unwatched.
sigset_t termination_signals_in_effect()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): sa_handler is how POSIX names it
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            ::sigaddset(&signals, signal_number);
        }
    }
    return signals;
}

// One key is read as soon as it is pressed, without being shown. ISIG stays
// on, so Ctrl-C and Ctrl-\ still raise their signals.
termios single_key_mode(termios settings)
{
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Returns when a key arrives, the terminal goes away, or a watched signal is
// pending. The signal is deliberately left pending: it takes effect once the
// caller has restored the terminal and unblocks it.
void wait_for_key_or_signal(int terminal_fd, int signal_fd)
{
    std::array<pollfd, 2> watched{{{terminal_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}}};
    const auto watched_count = static_cast<nfds_t>(signal_fd >= 0 ? 2 : 1);
    for (;;) {
        if (::poll(watched.data(), watched_count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        if (watched[0].revents != 0) {
            char key{};
            if (::read(terminal_fd, &key, 1) < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
    }
}

void wait_at_terminal(int terminal_fd)
{
    termios saved{};
    if (::tcgetattr(terminal_fd, &saved) != 0) {
        return;
    }

    // Block the termination signals before the terminal is changed, so none
    // can end the program between the change and its undoing.
    const sigset_t signals = termination_signals_in_effect();
    sigset_t previous_mask;
    ::sigprocmask(SIG_BLOCK, &signals, &previous_mask);
    const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    // TCSAFLUSH also drops whatever was typed while the program was busy,
    // so an impatient key press during a long computation does not skip the
    // pause.
    const termios waiting = single_key_mode(saved);
    ::tcsetattr(terminal_fd, TCSAFLUSH, &waiting);

    const int text_fd = open_terminal_of(terminal_fd);
    write_all(text_fd, pause_text);

    wait_for_key_or_signal(terminal_fd, signal_fd);

    ::tcsetattr(terminal_fd, TCSADRAIN, &saved);
    write_all(text_fd, "\n");

    if (text_fd >= 0) {
        ::close(text_fd);
    }
    if (signal_fd >= 0) {
        ::close(signal_fd);
    }
    // A signal that arrived during the wait is delivered here, with the
    // terminal already restored, and ends the program the way it always would.
    ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

} // namespace

void wait_for_keypress()
{
    if (::isatty(STDIN_FILENO) == 1) {
        wait_at_terminal(STDIN_FILENO);
    }
}

#else
#error "The pause needs either the Windows command processor or a Linux terminal."
#endif
