#include "pause.h"

#include "keys.h"
#include "signals.h"
#include "wait.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string_view>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The terminal goes through these states while a ConsoleHold lives:
//
//   the shell's settings  --hold begins, in the foreground-->  quiet
//   quiet                 --Ctrl-Z, SIGTTIN, SIGTTOU-->        the shell's (stopped)
//   the shell's           --resumed in the foreground-->       quiet, pause text again
//   quiet                 --hold ends, or an ending signal-->  the shell's
//
// "The shell's settings" are those the terminal had when the program last
// took it, so that whatever was changed at the shell while the program was
// stopped stays changed. The program only acts on the terminal while it is
// the foreground job: it takes it, gives it back, drops what was typed and
// writes to it only then. In the background it leaves the terminal alone,
// and at the pause it stops as a background job does until it is brought
// back. One thing it does for a shell that has the terminal: when the shell
// left the program's quiet settings in place, as a shell that puts nothing
// back after a stop it could not see (SIGSTOP) does, it puts the shell's
// settings back, and keeps what the person is typing.
//
// The quiet settings are such that a shell that reads the terminal with them
// still waits for a key (VMIN 1), so the program reads its keys without
// waiting through a descriptor of its own that never blocks.

namespace {

constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";

// How often the pause looks who has the terminal when no signal tells it:
// in the background with SIGTTOU ignored, or when it cannot see the
// foreground at all.
constexpr long foreground_check_ms = 100;
// And while it computes, every so much CPU time: soon enough after `fg`
// for a person who types at once.
constexpr long computing_check_ms = 25;

// Where the pause text goes, and whether the program opened it for that.
struct TextWriter {
    int fd = -1;
    bool opened = false;
};

// Who has the terminal, as far as the program can tell.
enum class Owner : unsigned char { program, shell, gone };

// The terminal while it is held: what the signal handlers must reach, and
// a handler can reach nothing but static storage, so this is the one object
// of its kind. It changes only with the handled signals blocked, or inside
// a handler, which blocks them all: one change at a time.
struct TerminalState {
    int input_fd = -1; // the terminal on standard input, while a hold lives
    int text_fd = -1;  // the same terminal, for the pause text
    terminal_keys::KeySource keys;
    // Not the program's controlling terminal: it has no jobs, and sends the
    // program no signals, so Ctrl-C and Ctrl-\ come as bytes.
    bool jobless = false;
    // As the first process of a PID namespace started from outside it, the
    // program sees neither its own process group nor the foreground one;
    // it goes by what the terminal does instead.
    bool foreground_unseen = false;
    termios shells{}; // the settings to give back
    termios quiet{};
    volatile std::sig_atomic_t quiet_in_effect = 0; // the terminal has the quiet settings
    volatile std::sig_atomic_t pause_line_open = 0; // the pause text is shown and its line not ended
    volatile std::sig_atomic_t pause_text_due = 0;  // the pause text is to be shown (again)
    volatile std::sig_atomic_t seen_as_ours = 1;    // what the program last saw, where it cannot look
};

TerminalState terminal; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the handlers' own

// Everything below that a signal handler calls is async-signal-safe.

// Byte by byte: C++ does not count memcmp, nor the algorithms that may
// become it, among what a signal handler may call.
bool same_control_characters(const termios& left, const termios& right)
{
    const std::span<const cc_t> lefts{left.c_cc};
    const std::span<const cc_t> rights{right.c_cc};
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        if (lefts[i] != rights[i]) {
            return false;
        }
    }
    return true;
}

bool same_settings(const termios& left, const termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && same_control_characters(left, right);
}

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

// Only what the terminal takes at once: while its output is held (Ctrl-S),
// a program that is ending must not wait for Ctrl-Q.
void write_if_ready(int fd, std::string_view text)
{
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0) {
        (void)::write(fd, text.data(), text.size());
    }
}

// TCSANOW, not TCSAFLUSH: a terminal whose output is held by Ctrl-S must not
// keep a signal handler waiting.
void set_settings(const termios& settings)
{
    while (::tcsetattr(terminal.input_fd, TCSANOW, &settings) != 0 && errno == EINTR) {
    }
}

// The program's own settings change, and what was typed until now is for
// nobody.
void apply_settings(const termios& settings)
{
    set_settings(settings);
    ::tcflush(terminal.input_fd, TCIFLUSH);
}

bool hung_up()
{
    pollfd state{.fd = terminal.input_fd, .events = POLLIN, .revents = 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The program acts on the terminal only while it is the terminal's
// foreground job: the settings and the typing of a terminal that a shell is
// using are the shell's. A terminal that is not the program's controlling
// terminal has no jobs, and is the program's.
Owner owner_of_terminal()
{
    if (hung_up()) {
        return Owner::gone;
    }
    if (terminal.jobless) {
        return Owner::program;
    }
    const pid_t foreground = ::tcgetpgrp(terminal.input_fd);
    if (foreground < 0) {
        return Owner::gone; // EIO: hung up; ENOTTY: no longer the controlling terminal
    }
    if (terminal.foreground_unseen) {
        return terminal.seen_as_ours != 0 ? Owner::program : Owner::shell;
    }
    return foreground == ::getpgrp() ? Owner::program : Owner::shell;
}

bool terminal_is_ours()
{
    return owner_of_terminal() == Owner::program;
}

bool has_quiet_settings()
{
    termios current{};
    return ::tcgetattr(terminal.input_fd, &current) == 0 && same_settings(current, terminal.quiet);
}

// The quiet settings are no longer the program's business. A shell that has
// the terminal but left them in place gets its own back, and keeps what is
// being typed for it. (From the background: SIGTTOU is blocked here, so the
// change is made rather than stopping the program. A shell that sets its
// own in the instant between the look and the change loses them; only the
// program's own settings, exactly, are ever replaced.)
void leave_terminal(Owner owner)
{
    if (terminal.quiet_in_effect == 0) {
        return;
    }
    terminal.quiet_in_effect = 0;
    if (owner == Owner::program) {
        apply_settings(terminal.shells);
    } else if (owner == Owner::shell && has_quiet_settings()) {
        set_settings(terminal.shells);
    }
}

void give_terminal_back()
{
    const Owner owner = owner_of_terminal();
    leave_terminal(owner);
    if (terminal.pause_line_open != 0) {
        terminal.pause_line_open = 0;
        if (owner == Owner::program) {
            write_if_ready(terminal.text_fd, "\n"); // whatever comes next starts on a line of its own
        }
    }
}

// Nothing is shown and nothing waits for a line: each key is there to be
// read as it is pressed. A read of the terminal with these settings waits
// for a key, as a shell's does (the program's own reads never wait). ISIG
// stays on, so Ctrl-C, Ctrl-\ and Ctrl-Z still raise their signals; at a
// terminal without jobs, where they would raise none, they come as keys.
termios quiet_settings(termios settings)
{
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    if (terminal.jobless) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Makes the terminal quiet, unless it is so already, and says whether the
// program holds it. The terminal's settings as they are now are the ones to
// give back: a shell that got the terminal while the program was stopped,
// even by a stop the program could not see (SIGSTOP), has put its own back,
// or changed them.
bool take_terminal()
{
    const Owner owner = owner_of_terminal();
    termios current{};
    if (owner != Owner::program || ::tcgetattr(terminal.input_fd, &current) != 0) {
        leave_terminal(owner);
        return false;
    }
    if (terminal.quiet_in_effect != 0) {
        if (same_settings(current, terminal.quiet)) {
            return true;
        }
        if (terminal.foreground_unseen) {
            // Changed under the program: a shell has the terminal.
            terminal.seen_as_ours = 0;
            terminal.quiet_in_effect = 0;
            return false;
        }
    }
    terminal.shells = current;
    apply_settings(quiet_settings(current));
    // As the terminal keeps them, to know them again.
    if (::tcgetattr(terminal.input_fd, &terminal.quiet) != 0) {
        terminal.quiet = quiet_settings(current);
    }
    terminal.quiet_in_effect = 1;
    terminal.pause_text_due = 1;
    return true;
}

extern "C" {

// Ends the program by the signal, once the terminal is back as it was.
static void on_ending_signal(int signal_number)
{
    give_terminal_back();
    posix_signals::take_default_action(signal_number, on_ending_signal);
}

static void on_stopping_signal(int signal_number)
{
    const int saved_errno = errno;
    give_terminal_back();
    if (!posix_signals::continue_already_came()) {
        posix_signals::take_default_action(signal_number, on_stopping_signal);
    }
    // Resumed. Also when the stop was discarded, as it is for a job whose
    // shell has gone, the program goes on as it was.
    (void)take_terminal();
    errno = saved_errno;
}

// On a continue, also after `bg` and a later `fg`, when the program was
// never stopped in the foreground; and on every tick of CPU time while it
// computes, as a shell's `fg` sends no SIGCONT to a job that `bg` already
// continued, and the terminal is to be quiet again within a moment, not
// only once the pause begins.
static void on_continue_or_tick(int /*signal_number*/)
{
    const int saved_errno = errno;
    (void)take_terminal();
    errno = saved_errno;
}

// While it computes, the tick signal is a tick when the system sends it,
// and what it always is when someone else does.
static void on_tick_or_ending_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    if (posix_signals::is_own_tick(*info)) {
        on_continue_or_tick(signal_number);
    } else {
        on_ending_signal(signal_number);
    }
}

// Where the program was started with it ignored, sent by someone it still
// does nothing.
static void on_tick_or_ignored_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    if (posix_signals::is_own_tick(*info)) {
        on_continue_or_tick(signal_number);
    }
}

} // extern "C"

posix_signals::SignalHandler handler_for(int signal_number)
{
    if (signal_number == SIGCONT) {
        return on_continue_or_tick;
    }
    return posix_signals::is_stopping(signal_number) ? on_stopping_signal : on_ending_signal;
}

bool same_terminal(int fd, int terminal_fd)
{
    struct stat fd_status = {};
    struct stat terminal_status = {};
    return ::isatty(fd) == 1 && ::fstat(fd, &fd_status) == 0 && ::fstat(terminal_fd, &terminal_status) == 0 &&
           fd_status.st_rdev == terminal_status.st_rdev;
}

// The terminal on `terminal_fd` opened once more by its name, if the name
// still leads to it. Opened without waiting, as a serial line may wait for
// its carrier, and then blocking or not as asked. On a descriptor above the
// standard streams: one of those that happens to be closed must stay so,
// or what the program writes to it would land here.
int open_terminal_again(int terminal_fd, int access, bool blocking)
{
    std::array<char, PATH_MAX> name{};
    if (::ttyname_r(terminal_fd, name.data(), name.size()) != 0) {
        return -1;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): POSIX's open
    int fd = ::open(name.data(), access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int above =
            ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::close(fd);
        fd = above;
    }
    if (fd < 0) {
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (!same_terminal(fd, terminal_fd) || flags < 0 ||
        (blocking &&
         ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pause text belongs on the terminal, even when standard output is
// redirected to a file. Standard input itself is best: a terminal is
// usually opened for reading and writing, and that needs no descriptor of
// its own, of which there may be none left to take.
TextWriter writer_for_terminal(int terminal_fd)
{
    const int access = ::fcntl(terminal_fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (access >= 0 && (access & O_ACCMODE) != O_RDONLY) {
        return {.fd = terminal_fd, .opened = false};
    }
    constexpr std::array other_streams{STDERR_FILENO, STDOUT_FILENO};
    const auto* const on_terminal =
        std::ranges::find_if(other_streams, [terminal_fd](int fd) { return same_terminal(fd, terminal_fd); });
    if (on_terminal != other_streams.end()) {
        return {.fd = *on_terminal, .opened = false};
    }
    const int fd = open_terminal_again(terminal_fd, O_WRONLY, true);
    return {.fd = fd, .opened = fd >= 0};
}

// Keys are read without waiting, whatever the terminal's settings, through
// a descriptor of the program's own: O_NONBLOCK on standard input would be
// the shell's too. Where none can be had, or only one too high for the
// wait's descriptor set (a program started with a thousand open), standard
// input serves, read no further than what it holds.
terminal_keys::KeySource key_source(int terminal_fd)
{
    const int fd = open_terminal_again(terminal_fd, O_RDONLY, false);
    if (fd >= 0 && fd < FD_SETSIZE) {
        return {.fd = fd, .may_block = false};
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return {.fd = terminal_fd, .may_block = true};
}

// A stop and a resume while a key was being read: the terminal was given
// back and taken again, and what was typed before is void.
bool stopped_meanwhile()
{
    return terminal.pause_text_due != 0 || terminal.quiet_in_effect == 0;
}

// At the pause the program needs its terminal. In the background it does as
// any background job that needs its terminal: it asks the terminal to finish
// its output (which changes nothing), and the terminal stops it with SIGTTOU
// until it is brought to the foreground. Where that stop cannot come
// (SIGTTOU ignored), it looks again a moment later.
void wait_to_be_foreground(const posix_signals::HandledSignalsBlocked& blocked, bool stops_for_the_terminal)
{
    if (stops_for_the_terminal) {
        (void)blocked.deliverable_during([] { return ::tcdrain(terminal.input_fd); });
    }
    // Not taken again on a resume: still in the background, or the terminal
    // will not say its settings. Either way, not at once.
    if (terminal.quiet_in_effect == 0 && owner_of_terminal() != Owner::gone) {
        terminal_wait::for_a_while(foreground_check_ms, blocked.unblocked());
    }
}

void show_pause_text(const posix_signals::HandledSignalsBlocked& blocked)
{
    terminal.pause_text_due = 0;
    const bool line_open = terminal.pause_line_open != 0;
    // Open before the write, so that a handler that interrupts it ends the
    // line; open again after it, as the rest of the text went on that line.
    terminal.pause_line_open = 1;
    (void)blocked.deliverable_during([line_open] {
        if (line_open) {
            write_all(terminal.text_fd, "\n"); // shown again: on a line of its own
        }
        write_all(terminal.text_fd, pause_text);
        return 0;
    });
    terminal.pause_line_open = 1;
}

// At a terminal without jobs, the keys that would end a program there end
// it here: the terminal's own interrupt and quit characters.
int signal_of_key(unsigned char first_byte)
{
    if (!terminal.jobless) {
        return 0;
    }
    const auto is = [first_byte](int which) {
        return terminal.shells.c_cc[which] != _POSIX_VDISABLE && terminal.shells.c_cc[which] == first_byte;
    };
    if (is(VINTR)) {
        return SIGINT;
    }
    return is(VQUIT) ? SIGQUIT : 0;
}

} // namespace

// What the hold itself keeps, beside the terminal's state that the handlers
// share: the handlers it installed, and the descriptors it opened.
struct ConsoleHold::Platform {
    // As the first process of a PID namespace (a container's entry point)
    // the program is neither ended nor stopped by any of these signals at
    // their default action: there is nothing to catch, and the pause goes on
    // as if they had not come.
    std::optional<posix_signals::InstalledHandlers> handlers;
    std::optional<posix_signals::CpuTimeTicks> ticks; // only while the program computes
    TextWriter text;
    terminal_keys::KeySource keys;

    Platform(TextWriter text_writer, terminal_keys::KeySource key_source)
        : text{text_writer}
        , keys{key_source}
    {
        if (::getpid() != 1) {
            handlers.emplace(handler_for);
        }
    }
    ~Platform()
    {
        if (text.opened) {
            ::close(text.fd);
        }
        if (!keys.may_block) {
            ::close(keys.fd);
        }
    }

    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    Platform(Platform&&) = delete;
    Platform& operator=(Platform&&) = delete;

    [[nodiscard]] bool stops_for_the_terminal() const { return handlers && handlers->installed(SIGTTOU); }
};

ConsoleHold::ConsoleHold()
{
    termios current{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &current) != 0) {
        return;
    }
    posix_signals::HandledSignalsBlocked blocked;
    assert(terminal.input_fd < 0 && "one hold at a time: the signal handlers know one terminal");
    terminal.input_fd = STDIN_FILENO;
    terminal.shells = current;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    terminal.jobless = foreground < 0 && errno == ENOTTY;
    terminal.foreground_unseen = foreground == 0 && ::getpgrp() == 0;
    terminal.seen_as_ours = 1; // it has just read the answer there
    const TextWriter text = writer_for_terminal(STDIN_FILENO);
    terminal.text_fd = text.fd;
    terminal.keys = key_source(STDIN_FILENO);
    platform_ = std::make_unique<Platform>(text, terminal.keys);
    (void)take_terminal();
    // Where the program can tell whose the terminal is, and is told of
    // stops.
    if (platform_->handlers && !terminal.foreground_unseen && !terminal.jobless) {
        platform_->ticks.emplace(platform_->handlers->installed(posix_signals::tick_signal)
                                     ? on_tick_or_ending_signal
                                     : on_tick_or_ignored_signal,
                                 computing_check_ms, blocked);
    }
}

ConsoleHold::~ConsoleHold()
{
    if (!platform_) {
        return;
    }
    // A signal that arrives from here on is delivered once the terminal is
    // back as it was, and has the effect it always would.
    const posix_signals::HandledSignalsBlocked blocked;
    give_terminal_back();
    platform_.reset();
    terminal = TerminalState{};
}

// Not const: it takes a key from the terminal, and the terminal with it.
void ConsoleHold::wait_for_keypress() // NOLINT(readability-make-member-function-const)
{
    if (!platform_) {
        return;
    }
    // The ticks end under the mask the program computed with, and put it
    // back as it was before them.
    platform_->ticks.reset();
    // Signals are handled only where the program may wait, so none can slip
    // in between looking at the terminal and acting on what was seen.
    const posix_signals::HandledSignalsBlocked blocked;
    if (terminal.quiet_in_effect != 0 && terminal_is_ours()) {
        ::tcflush(terminal.input_fd, TCIFLUSH); // keys pressed while the program computed do not count
    }
    terminal.pause_text_due = 1;
    for (;;) {
        // Also in the foreground again without having been told: a shell's
        // `fg` sends no SIGCONT to a job that `bg` already continued.
        if (!take_terminal()) {
            if (owner_of_terminal() == Owner::gone) {
                return;
            }
            if (!terminal.foreground_unseen) {
                wait_to_be_foreground(blocked, platform_->stops_for_the_terminal());
                continue;
            }
            // Where the foreground cannot be seen, a key read is the sign
            // that the program has it again.
        } else if (terminal.pause_text_due != 0) {
            show_pause_text(blocked);
            continue;
        }
        const int ready =
            terminal_wait::for_input(terminal.keys.fd, foreground_check_ms, blocked.unblocked());
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            continue; // a signal, or time to look who has the terminal
        }
        const terminal_keys::Key key =
            terminal_keys::read_key(terminal.keys, terminal_keys::encoding_of(terminal.shells),
                                    blocked.unblocked(), stopped_meanwhile);
        switch (key.read) {
        case terminal_keys::KeyRead::interrupted:
            continue;
        case terminal_keys::KeyRead::not_in_foreground:
            // The shell has the terminal, though no signal said so.
            terminal.seen_as_ours = 0;
            terminal_wait::for_a_while(foreground_check_ms, blocked.unblocked());
            continue;
        case terminal_keys::KeyRead::whole:
            terminal.seen_as_ours = 1; // a read that succeeds: the terminal is the program's again
            // What came with the key (the rest of a line, where the shell's
            // settings are back) is for nobody, as at any other end.
            ::tcflush(terminal.input_fd, TCIFLUSH);
            if (const int signal_number = signal_of_key(key.first_byte); signal_number != 0) {
                (void)::raise(signal_number); // delivered as the hold ends
            }
            return;
        case terminal_keys::KeyRead::terminal_gone:
            return;
        }
    }
}
