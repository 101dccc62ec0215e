#include "pause.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";

// How long the rest of a key of several bytes may take to arrive after its
// first byte: over a slow link an escape sequence can come in pieces. Far
// too short for a person to notice, or to press a second key.
constexpr long rest_of_key_wait_ns = 50'000'000;
constexpr int rest_of_key_reads = 8;

// Signals that end a program at a terminal, those that stop it, and the
// one that resumes it.
constexpr std::array handled_signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::array stopping_signals{SIGTSTP, SIGTTIN, SIGTTOU};

// The terminal while it is held. A signal handler can reach nothing but
// static storage, so this is the one object of its kind: it is filled in
// before any handler is installed, and afterwards only its flags change.
struct HeldTerminal {
    int input_fd = -1; // the terminal on standard input
    int text_fd = -1;  // the same terminal, for the pause text
    bool text_fd_opened = false;
    termios original{};
    termios quiet{};
    std::array<struct sigaction, handled_signals.size()> previous_actions{};
    std::array<bool, handled_signals.size()> handler_installed{};
    volatile std::sig_atomic_t quiet_in_effect = 0; // the terminal has the quiet settings
    volatile std::sig_atomic_t pause_line_open = 0; // the pause text is shown and its line not ended
    volatile std::sig_atomic_t pause_text_due = 0;  // the pause text is to be shown (again)
};

HeldTerminal
    held; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers

// Everything below that a signal handler calls is async-signal-safe.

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

// TCSANOW, not TCSAFLUSH: a terminal whose output is held by Ctrl-S must not
// keep a signal handler waiting. What was typed until now is for nobody.
void apply_settings(const termios& settings)
{
    ::tcsetattr(held.input_fd, TCSANOW, &settings);
    ::tcflush(held.input_fd, TCIFLUSH);
}

void give_terminal_back()
{
    if (held.quiet_in_effect != 0) {
        held.quiet_in_effect = 0;
        apply_settings(held.original);
    }
    if (held.pause_line_open != 0) {
        held.pause_line_open = 0;
        write_all(held.text_fd, "\n"); // whatever comes next starts on a line of its own
    }
}

// Only while the program is the terminal's foreground job: the settings of
// a terminal that a shell is using are the shell's. A terminal that is not
// the program's controlling terminal has no jobs, and is the program's.
bool terminal_is_ours()
{
    const pid_t foreground = ::tcgetpgrp(held.input_fd);
    return foreground == ::getpgrp() || (foreground < 0 && errno == ENOTTY);
}

void take_terminal()
{
    if (held.quiet_in_effect == 0 && terminal_is_ours()) {
        apply_settings(held.quiet);
        held.quiet_in_effect = 1;
        held.pause_text_due = 1;
    }
}

void set_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler; // NOLINT(cppcoreguidelines-pro-type-union-access): POSIX names it so
    ::sigemptyset(&action.sa_mask);
    // No handler runs inside another, so the flags change one at a time.
    for (const int other : handled_signals) {
        ::sigaddset(&action.sa_mask, other);
    }
    ::sigaction(signal_number, &action, nullptr);
}

// Delivers the signal with its default action, as if the program had never
// caught it: it ends or stops the program here and now.
void take_default_action(int signal_number)
{
    set_handler(signal_number, SIG_DFL);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal_number);
    (void)::raise(signal_number); // pending, as the signal is blocked in its own handler
    // cppcheck-suppress unreachableCode ; raise() returns, and the signal then arrives here
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

extern "C" {

static void on_ending_signal(int signal_number)
{
    give_terminal_back();
    take_default_action(signal_number);
}

static void on_stopping_signal(int signal_number)
{
    const int saved_errno = errno;
    give_terminal_back();
    take_default_action(signal_number);
    // Resumed. Also when the stop was discarded, as it is for a job whose
    // shell has gone, the program goes on as it was.
    set_handler(signal_number, on_stopping_signal);
    take_terminal();
    errno = saved_errno;
}

// Also after `bg` and a later `fg`, when the program was never stopped in
// the foreground.
static void on_continue(int /*signal_number*/)
{
    const int saved_errno = errno;
    take_terminal();
    errno = saved_errno;
}

} // extern "C"

void (*handler_for(int signal_number))(int)
{
    if (signal_number == SIGCONT) {
        return on_continue;
    }
    if (std::ranges::find(stopping_signals, signal_number) != stopping_signals.end()) {
        return on_stopping_signal;
    }
    return on_ending_signal;
}

// A signal the program was started with ignored (nohup ignores SIGHUP) stays
// ignored.
void install_handlers()
{
    for (std::size_t i = 0; i < handled_signals.size(); ++i) {
        struct sigaction& previous = held.previous_actions.at(i);
        if (::sigaction(handled_signals.at(i), nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
            continue;
        }
        set_handler(handled_signals.at(i), handler_for(handled_signals.at(i)));
        held.handler_installed.at(i) = true;
    }
}

void restore_handlers()
{
    for (std::size_t i = 0; i < handled_signals.size(); ++i) {
        if (held.handler_installed.at(i)) {
            ::sigaction(handled_signals.at(i), &held.previous_actions.at(i), nullptr);
            held.handler_installed.at(i) = false;
        }
    }
}

sigset_t handled_signal_set()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal_number : handled_signals) {
        ::sigaddset(&signals, signal_number);
    }
    return signals;
}

// Blocks the handled signals for its lifetime, so that the held terminal
// changes in one piece; what arrives meanwhile is delivered afterwards.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked()
    {
        const sigset_t signals = handled_signal_set();
        ::sigprocmask(SIG_BLOCK, &signals, &previous_mask_);
    }
    ~HandledSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr); }

    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked(HandledSignalsBlocked&&) = delete;
    HandledSignalsBlocked& operator=(HandledSignalsBlocked&&) = delete;

    // The mask from before, under which the signals are delivered.
    [[nodiscard]] const sigset_t& unblocked() const { return previous_mask_; }

  private:
    sigset_t previous_mask_{};
};

// Nothing is shown and nothing waits for a line: each key is there to be
// read as it is pressed. ISIG stays on, so Ctrl-C, Ctrl-\ and Ctrl-Z still
// raise their signals.
termios quiet_settings(termios settings)
{
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

bool same_terminal(int fd, int terminal_fd)
{
    struct stat fd_status {};
    struct stat terminal_status {};
    return ::isatty(fd) == 1 && ::fstat(fd, &fd_status) == 0 && ::fstat(terminal_fd, &terminal_status) == 0 &&
           fd_status.st_rdev == terminal_status.st_rdev;
}

// The pause text belongs on the terminal, even when standard output is
// redirected to a file. Standard input itself is best: a terminal is
// usually opened for reading and writing, and that needs no descriptor of
// its own, of which there may be none left to take.
int writer_for_terminal(int terminal_fd, bool& opened)
{
    opened = false;
    const int access = ::fcntl(terminal_fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (access >= 0 && (access & O_ACCMODE) != O_RDONLY) {
        return terminal_fd;
    }
    constexpr std::array other_streams{STDERR_FILENO, STDOUT_FILENO};
    const auto* const on_terminal =
        std::ranges::find_if(other_streams, [terminal_fd](int fd) { return same_terminal(fd, terminal_fd); });
    if (on_terminal != other_streams.end()) {
        return *on_terminal;
    }
    std::array<char, PATH_MAX> name{};
    if (::ttyname_r(terminal_fd, name.data(), name.size()) != 0) {
        return -1;
    }
    const int fd =
        ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    opened = fd >= 0;
    return fd;
}

// Waits, with the handled signals deliverable, until the terminal has input
// or a signal was handled (-1 with EINTR), or the timeout passes (0).
int wait_for_input(const timespec* timeout, const sigset_t& unblocked)
{
    fd_set readable;
    FD_ZERO(&readable);               // NOLINT: POSIX offers fd_set only through these macros
    FD_SET(held.input_fd, &readable); // NOLINT
    return ::pselect(held.input_fd + 1, &readable, nullptr, nullptr, timeout, &unblocked);
}

// A key of several bytes (an arrow key's escape sequence, a UTF-8 letter)
// arrives at once or nearly so; its rest is read too, so that none of it is
// left for whatever reads the terminal next.
void read_rest_of_key(const sigset_t& unblocked)
{
    const timespec rest_wait{0, rest_of_key_wait_ns};
    std::array<char, 64> rest{};
    for (int reads = 0; reads < rest_of_key_reads && wait_for_input(&rest_wait, unblocked) > 0; ++reads) {
        if (::read(held.input_fd, rest.data(), rest.size()) <= 0) {
            return;
        }
    }
}

} // namespace

ConsoleHold::ConsoleHold()
{
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &held.original) != 0) {
        return;
    }
    const HandledSignalsBlocked blocked;
    held.input_fd = STDIN_FILENO;
    held.quiet = quiet_settings(held.original);
    held.text_fd = writer_for_terminal(held.input_fd, held.text_fd_opened);
    install_handlers();
    take_terminal();
    holding_ = true;
}

ConsoleHold::~ConsoleHold()
{
    if (!holding_) {
        return;
    }
    // A signal that arrives from here on is delivered once the terminal is
    // back as it was, and has the effect it always would.
    const HandledSignalsBlocked blocked;
    give_terminal_back();
    restore_handlers();
    if (held.text_fd_opened) {
        ::close(held.text_fd);
    }
}

// Not const: it takes a key from the terminal, and the terminal with it.
void ConsoleHold::wait_for_keypress() // NOLINT(readability-make-member-function-const)
{
    if (!holding_) {
        return;
    }
    // Signals are handled only inside the waits below, so none can slip in
    // between looking at the flags and starting to wait.
    const HandledSignalsBlocked blocked;
    if (held.quiet_in_effect != 0) {
        ::tcflush(held.input_fd, TCIFLUSH); // keys pressed while the program computed do not count
    }
    held.pause_text_due = 1;
    for (;;) {
        if (held.pause_text_due != 0 && held.quiet_in_effect != 0) {
            held.pause_text_due = 0;
            write_all(held.text_fd, pause_text);
            held.pause_line_open = 1;
        }
        if (wait_for_input(nullptr, blocked.unblocked()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Read with the signals deliverable: a read from the background
        // stops the program until it is brought to the foreground.
        char key{};
        ::sigprocmask(SIG_SETMASK, &blocked.unblocked(), nullptr);
        const ssize_t count = ::read(held.input_fd, &key, 1);
        const int read_errno = errno;
        const sigset_t signals = handled_signal_set();
        ::sigprocmask(SIG_BLOCK, &signals, nullptr);
        if (count < 0 && (read_errno == EINTR || read_errno == EAGAIN)) {
            continue;
        }
        if (count == 1) {
            read_rest_of_key(blocked.unblocked());
        }
        return; // a key, or the terminal has gone away
    }
}
