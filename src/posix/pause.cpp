#include "pause.h"

#include "file_descriptor.h"
#include "keys.h"
#include "signals.h"
#include "wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <span>
#include <streambuf>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#if defined(__linux__)
#include <linux/sockios.h> // SIOCOUTQ
#endif

// What the program can see of its terminal is decided once, as the hold
// begins (`Sight`): its controlling terminal, with its own process group and
// the foreground one in view; a terminal that is not its controlling one,
// which has no jobs; or its controlling terminal from inside a PID namespace
// entered from outside, where both process groups read 0, and the program
// asks the terminal itself instead: whether it lets a read of no bytes
// through.
//
// Where the terminal stands (`Standing`) goes through these states while a
// ConsoleHold lives:
//
//   untouched   --hold begins, in the foreground-->         quiet
//   untouched   --hold begins, in the background-->         given back
//   quiet       --Ctrl-Z, SIGTTIN, SIGTTOU-->               given back (stopped)
//   quiet       --a key read refused (EIO)-->               given back
//   given back  --resumed in the foreground-->              quiet, pause text again
//   quiet       --hold ends, or an ending signal-->         given back
//
// A stop that the system discards, as it does for a group that no shell
// controls (orphaned: `script`, `ssh -t`), changes nothing. As the first
// process of a PID namespace, which no stop from the keyboard stops, a
// Ctrl-Z that stops the process outside (`unshare`) gives the shell the
// terminal all the same: the program sees that at its next look.
//
// The program changes only its own fields of the terminal's settings (the
// local modes ICANON, ECHO and IEXTEN, ISIG at a terminal without jobs, and
// VMIN and VTIME), and gives back only those, with the values the shell had
// in them; whatever was changed at the shell while the program was stopped
// stays changed, and a terminal that someone else has set meanwhile is left
// as they set it. Never the program's own quiet values, which a shell that
// records the terminal as it finds it may put back, count as the shell's.
// The program
// only acts on the terminal while it is the foreground job: it takes it,
// gives it back, drops what was typed and writes to it only then. In the
// background it leaves the terminal alone, and at the pause it stops as a
// background job does until it is brought back; once no shell controls its
// jobs any more, the pause ends. One thing it does for a shell that has the
// terminal: when the shell left the program's quiet settings in place, as a
// shell that puts nothing back after a stop it could not see (SIGSTOP)
// does, it puts the shell's settings back, and keeps what the person is
// typing.
//
// What the person sees of the pause (`PauseText`):
//
//   not yet     --the pause begins-->                       due
//   due         --part of it written-->                     shown
//   shown       --resumed in the foreground-->              due again (on a line of its own)
//   shown       --given back-->                             due (its line ended)
//   due again   --given back-->                             due (its line ended)
//   shown       --given back to a shell that has it-->      due again (in a PID namespace)
//   due again   --a new line written-->                     due
//
// The signal handlers only record (`posix_signals::record_signal`); the
// program acts on what they recorded in its main flow, in the order it
// came (`act_on_recorded_signals`): after every wait that lets the signals
// through, and between the writes of what the program shows, which go out
// through a stream of the hold's own while it lives, and as the
// computation begins and the hold ends. Wherever the terminal is looked at
// and acted on, the handled signals are blocked. While the program
// computes, the evaluation runs on a thread of its own, with them blocked
// there for good, and the main flow waits for its end; and where nothing
// would tell the program of a change (`fg` without a continue), the main
// flow looks at the terminal every so often.
//
// The quiet settings are such that a shell that reads the terminal with them
// still waits for a key (VMIN 1), so the program reads its keys without
// waiting through a descriptor of its own that never blocks.

namespace {

constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";

// How often the pause looks who has the terminal where nothing would tell
// it: in the background with SIGTTOU ignored, where the foreground cannot be
// seen, or where no signal is handled.
constexpr long foreground_check_ms = 100;
// And while it computes, so often: soon enough after `fg` for a person who
// types at once.
constexpr long computing_check_ms = 25;
// Where the answer goes through a pipe to a reader that shows it on the
// same screen (`| tee log`), the pause text waits this long at most for the
// reader to have taken it, looking so often.
constexpr long output_taken_wait_ms = 300;
constexpr long output_taken_check_ms = 5;

// What the program can see of its terminal.
enum class Sight : unsigned char {
    // Its controlling terminal, its own process group and the foreground one
    // in view.
    jobs,
    // Not its controlling terminal (`setsid -w`): no jobs, and no signals
    // from the keyboard, so Ctrl-C and Ctrl-\ come as bytes. The terminal is
    // the program's.
    no_jobs,
    // Its controlling terminal, from inside a PID namespace entered from
    // outside it (`unshare --pid --fork`): its own process group and the
    // foreground one both read 0, and so do the ids of processes outside;
    // the terminal still tells whether the program is its foreground job.
    foreground_unseen,
};

enum class Standing : unsigned char {
    untouched,  // as the program found it, having just read its answer there
    quiet,      // held, with the program's quiet settings
    given_back, // the shell's settings back, or the shell's turn
};

enum class PauseText : unsigned char {
    not_yet,   // the program computes
    due,       // to be shown, on the line where the cursor is
    shown,     // shown, its line not ended
    due_again, // shown, and to be shown again on a line of its own
};

// Who has the terminal, as far as the program can tell.
enum class Owner : unsigned char { program, shell, gone };

// The terminal while it is held.
struct TerminalState {
    int input_fd = -1; // the terminal on standard input
    int text_fd = -1;  // the same terminal, for the pause text; none where it cannot be had
    int key_fd = -1;   // the same terminal, where keys are read
    Sight sight = Sight::jobs;
    termios shells{}; // the settings to give back
    termios quiet{};  // the program's own, as the terminal keeps them
    Standing standing = Standing::untouched;
    PauseText text = PauseText::not_yet;
    timespec resumed_at{};                         // the last resume after a stop the program took
    unsigned stops_recorded_before_the_resume = 0; // the records as that resume came
    pid_t parent = 0;                              // as the hold began
    bool parent_gone = false;                      // told by the system
};

bool same_settings(const termios& left, const termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::ranges::equal(left.c_cc, right.c_cc);
}

// Only what the terminal takes at once: while its output is held (Ctrl-S),
// a program that is ending must not wait for Ctrl-Q.
bool write_if_ready(int fd, std::string_view text)
{
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    return ::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0 &&
           ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// TCSANOW, not TCSAFLUSH: a terminal whose output is held by Ctrl-S must not
// keep the program waiting.
void set_settings(const TerminalState& terminal, const termios& settings)
{
    while (::tcsetattr(terminal.input_fd, TCSANOW, &settings) != 0 && errno == EINTR) {
    }
}

// The program's own settings change, and what was typed until now is for
// nobody.
void apply_settings(const TerminalState& terminal, const termios& settings)
{
    set_settings(terminal, settings);
    ::tcflush(terminal.input_fd, TCIFLUSH);
}

bool hung_up(const TerminalState& terminal)
{
    pollfd state{.fd = terminal.input_fd, .events = POLLIN, .revents = 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Where the process groups cannot be seen, the terminal itself says
// whether the program is its foreground job: a read of no bytes, with
// SIGTTIN blocked (as wherever this runs), is refused (EIO) from the
// background and let through in the foreground. After a hang-up it is let
// through too: that is ruled out first.
bool terminal_lets_reads_through(const TerminalState& terminal)
{
    std::array<char, 1> none{};
    return ::read(terminal.key_fd >= 0 ? terminal.key_fd : terminal.input_fd, none.data(), 0) == 0;
}

// The program acts on the terminal only while it is the terminal's
// foreground job: the settings and the typing of a terminal that a shell is
// using are the shell's.
Owner owner_of_terminal(const TerminalState& terminal)
{
    if (hung_up(terminal)) {
        return Owner::gone;
    }
    if (terminal.sight == Sight::no_jobs) {
        return Owner::program;
    }
    const pid_t foreground = ::tcgetpgrp(terminal.input_fd);
    if (foreground < 0) {
        return Owner::gone; // EIO: hung up; ENOTTY: no longer the controlling terminal
    }
    if (terminal.sight == Sight::foreground_unseen) {
        return terminal_lets_reads_through(terminal) ? Owner::program : Owner::shell;
    }
    return foreground == ::getpgrp() ? Owner::program : Owner::shell;
}

// Whether no shell controls the program's jobs any more, so that the system
// discards its stops and no `fg` can ever come: its process group is
// orphaned. So it is where the group is the session leader's own, which
// has no shell above it in its session (`script -qc`, whose `sh -c` leads
// the session with the program in its group; `ssh -t host 'fibonacci;
// echo'`; a shell without job control, as posh, or bash after `set +m`).
// Otherwise going by the program's own parent, which is then in another
// session (its shell has exited and left it to a process outside, or
// `script`, `ssh -t` and the like started it as a session's leader). For a
// group of several processes, a pipeline, the program's own parent stands
// for them all. A parent in the program's own group (`sh -c`) is in its
// session, and says nothing; nor do ids that cannot be seen: inside a PID
// namespace entered from outside, where the group and the session both
// read 0, a shell outside does stop the job.
bool no_shell_controls_the_jobs(const TerminalState& terminal)
{
    if (terminal.sight == Sight::foreground_unseen) {
        return false;
    }
    const pid_t group = ::getpgrp();
    if (group > 0 && group == ::getsid(0)) {
        return true;
    }
    const pid_t parent = ::getppid();
    if (parent <= 0) {
        return false; // outside the program's PID namespace
    }
    const pid_t parents_session = ::getsid(parent);
    return parents_session >= 0 && parents_session != ::getsid(0);
}

// The fields the quiet settings change, and the only ones the program ever
// gives back: every other one is the shell's at every moment.
tcflag_t own_local_modes(const TerminalState& terminal)
{
    const tcflag_t quieted = ICANON | ECHO | IEXTEN;
    return terminal.sight == Sight::no_jobs ? quieted | ISIG : quieted;
}

// `settings`, with the program's own fields as `from` has them. Slot by
// slot: where VMIN and VTIME share theirs with VEOF and VEOL, as on some
// systems, each slot then holds the shell's value for either meaning.
termios with_own_fields_of(const TerminalState& terminal, termios settings, const termios& from)
{
    const tcflag_t own = own_local_modes(terminal);
    settings.c_lflag = (settings.c_lflag & ~own) | (from.c_lflag & own);
    settings.c_cc[VMIN] = from.c_cc[VMIN];
    settings.c_cc[VTIME] = from.c_cc[VTIME];
    return settings;
}

bool own_fields_alike(const TerminalState& terminal, const termios& left, const termios& right)
{
    const tcflag_t own = own_local_modes(terminal);
    return (left.c_lflag & own) == (right.c_lflag & own) && left.c_cc[VMIN] == right.c_cc[VMIN] &&
           left.c_cc[VTIME] == right.c_cc[VTIME];
}

// The quiet settings are no longer the program's business. Where the
// program's own fields still hold its quiet values, the shell's values go
// back into them, and every other field stays as it is; where someone else
// has set them meanwhile (another program at the same terminal), what they
// set stays. A shell that has the terminal but left the quiet settings in
// place, exactly (its line editor may use the same values for the
// program's fields), gets its own back too, and keeps what is being typed
// for it. (From the background: SIGTTOU is blocked here, so the
// change is made rather than stopping the program. A shell that sets its
// own in the instant between the look and the change loses them.) Where the
// foreground cannot be seen, it is the shell's turn from now on, until a key
// is read.
void leave_terminal(TerminalState& terminal, Owner owner)
{
    const bool held = terminal.standing == Standing::quiet;
    terminal.standing = Standing::given_back;
    if (!held || owner == Owner::gone) {
        return;
    }
    termios current{};
    if (::tcgetattr(terminal.input_fd, &current) == 0 &&
        (owner == Owner::program ? own_fields_alike(terminal, current, terminal.quiet)
                                 : same_settings(current, terminal.quiet))) {
        set_settings(terminal, with_own_fields_of(terminal, current, terminal.shells));
    }
    if (owner == Owner::program) {
        ::tcflush(terminal.input_fd, TCIFLUSH); // what was typed until now is for nobody
    }
}

// Whatever comes next starts on a line of its own; the text is shown again
// once the program has the terminal again. Inside a PID namespace the shell
// may have the terminal already as the program gives it back at Ctrl-Z (it
// saw the process outside stop first): the line is left as it is, and the
// text shown again starts a line of its own.
void end_pause_line(TerminalState& terminal, Owner owner)
{
    const PauseText text = terminal.text;
    if (text == PauseText::shown || text == PauseText::due_again) {
        if (owner == Owner::program) {
            terminal.text = PauseText::due;
            (void)write_if_ready(terminal.text_fd, "\n");
        } else {
            terminal.text =
                terminal.sight == Sight::foreground_unseen ? PauseText::due_again : PauseText::due;
        }
    }
}

void give_terminal_back(TerminalState& terminal)
{
    const Owner owner = owner_of_terminal(terminal);
    leave_terminal(terminal, owner);
    end_pause_line(terminal, owner);
}

// Once shown, the pause text is shown again on a line of its own.
void show_pause_text_again(TerminalState& terminal)
{
    if (terminal.text == PauseText::shown) {
        terminal.text = PauseText::due_again;
    }
}

// Nothing is shown and nothing waits for a line: each key is there to be
// read as it is pressed. A read of the terminal with these settings waits
// for a key, as a shell's does (the program's own reads never wait). ISIG
// stays on, so Ctrl-C, Ctrl-\ and Ctrl-Z still raise their signals; at a
// terminal without jobs, where they would raise none, they come as keys.
termios quiet_settings(const TerminalState& terminal, termios settings)
{
    settings.c_lflag &= ~own_local_modes(terminal);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Makes the terminal quiet, unless it is so already, and says whether the
// program holds it. At the first take, what the terminal holds is the
// shell's. At a later one (after a stop, also one the program could not
// see, SIGSTOP), every field but the program's own is the shell's as the
// terminal holds it now: whatever was changed at the shell meanwhile stays
// changed. The program's own fields are the shell's now too, unless they
// still hold the quiet values, as with a shell that puts nothing back after
// a stop, or one that records the terminal as it finds it (busybox ash):
// then the shell's from before stay the ones to give back.
bool take_terminal(TerminalState& terminal)
{
    const Owner owner = owner_of_terminal(terminal);
    termios current{};
    if (owner != Owner::program || ::tcgetattr(terminal.input_fd, &current) != 0) {
        leave_terminal(terminal, owner);
        return false;
    }
    if (terminal.standing == Standing::quiet && same_settings(current, terminal.quiet)) {
        return true;
    }
    terminal.shells =
        terminal.standing == Standing::untouched || !own_fields_alike(terminal, current, terminal.quiet)
            ? current
            : with_own_fields_of(terminal, current, terminal.shells);
    apply_settings(terminal, quiet_settings(terminal, current));
    // As the terminal keeps them, to know them again.
    if (::tcgetattr(terminal.input_fd, &terminal.quiet) != 0) {
        terminal.quiet = quiet_settings(terminal, current);
    }
    terminal.standing = Standing::quiet;
    show_pause_text_again(terminal);
    return true;
}

// At a terminal without jobs, the keys that would end a program there end
// it here: the terminal's own interrupt and quit characters, where the
// settings the program found had ISIG on. With ISIG off the person at the
// terminal has said that they raise no signals on that line: they are keys
// like any other, as they are at a controlling terminal so set.
bool keys_raise_signals(const TerminalState& terminal)
{
    return terminal.sight == Sight::no_jobs && (terminal.shells.c_lflag & ISIG) != 0;
}

int signal_of_key(const TerminalState& terminal, unsigned char first_byte)
{
    if (!keys_raise_signals(terminal)) {
        return 0;
    }
    const auto is = [&terminal, first_byte](int which) {
        return terminal.shells.c_cc[which] != _POSIX_VDISABLE && terminal.shells.c_cc[which] == first_byte;
    };
    if (is(VINTR)) {
        return SIGINT;
    }
    return is(VQUIT) ? SIGQUIT : 0;
}

bool ignored(int signal_number)
{
    struct sigaction current = {};
    return ::sigaction(signal_number, nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN; // NOLINT(cppcoreguidelines-pro-type-union-access)
}

// What was typed while the program computed counts for nothing, except, at
// a terminal without jobs, the interrupt and quit characters, unless their
// signal was ignored when the program started: it is read,
// without waiting (a read of the quiet terminal that has input returns what
// is there), and dropped, up to as much as a terminal's input queue holds.
// The first such character among it raises its signal, which is blocked
// where this runs, and so is recorded at the next wait, or delivered as the
// hold ends; says whether one came.
bool raise_signal_of_typed_keys(const TerminalState& terminal)
{
    constexpr int most_rounds = 64;
    std::array<unsigned char, 64> bytes{};
    for (int round = 0; round < most_rounds; ++round) {
        pollfd typed{.fd = terminal.key_fd, .events = POLLIN, .revents = 0};
        if (::poll(&typed, 1, 0) != 1 || (typed.revents & POLLIN) == 0) {
            return false;
        }
        const ssize_t got = ::read(terminal.key_fd, bytes.data(), bytes.size());
        if (got <= 0) {
            return false;
        }
        for (const unsigned char byte : std::span{bytes}.first(static_cast<std::size_t>(got))) {
            if (const int signal_number = signal_of_key(terminal, byte);
                signal_number != 0 && !ignored(signal_number)) {
                ::tcflush(terminal.input_fd, TCIFLUSH);
                (void)::raise(signal_number);
                return true;
            }
        }
    }
    return false;
}

// A shell between the shell and the program that was stopped with it, as a
// subshell is (`(fibonacci; echo)` under zsh), passes the continue on once
// it is resumed itself: a continue this soon after a resume that the
// program has just handled, finding the terminal as the program left it, is
// that one, and no new resume.
constexpr long passed_on_within_ms = 1000;

void note_resume(TerminalState& terminal)
{
    (void)::clock_gettime(CLOCK_MONOTONIC, &terminal.resumed_at);
}

bool just_resumed(const TerminalState& terminal)
{
    if (terminal.resumed_at.tv_sec == 0 && terminal.resumed_at.tv_nsec == 0) {
        return false;
    }
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    constexpr long ms_per_second = 1000;
    constexpr long ns_per_ms = 1000000;
    const long since_ms = ((now.tv_sec - terminal.resumed_at.tv_sec) * ms_per_second) +
                          ((now.tv_nsec - terminal.resumed_at.tv_nsec) / ns_per_ms);
    return since_ms < passed_on_within_ms;
}

// The signal the system sends once the program's parent ends, which ends
// the pause as a key would: whoever started the program is gone, and with
// it whatever would have waited for it or brought it back. Sent by
// anyone while the parent lives, it is the ending signal it always is. As
// the first process of a PID namespace, whose parent is outside and reads
// 0 before and after, it comes from the parent's end.
int parent_end_signal()
{
    return SIGRTMAX;
}

// The first process of a PID namespace (a container's entry point), which
// no signal at its default action ends or stops.
bool first_process_of_a_namespace()
{
    return ::getpid() == 1;
}

// Resumed, or continued before the stop: the program goes on as it was, and
// the continue has done its work here.
void go_on_after_a_stop(TerminalState& terminal)
{
    posix_signals::discard_pending_continue();
    note_resume(terminal);
    (void)take_terminal(terminal);
}

// Ends the program by the signal, once the terminal is back as it was.
// Where a tracer holds the signal back, the program goes on.
void end_by(TerminalState& terminal, int signal_number)
{
    give_terminal_back(terminal);
    posix_signals::take_default_action(signal_number);
}

// A stop that the system would discard changes nothing: Ctrl-Z in a group
// that no shell controls; and so does one that a continue recorded after
// it has cancelled, as the system cancels a stop still pending when a
// continue comes (the continue is acted on in its turn).
void stop_by(TerminalState& terminal, int signal_number, unsigned order)
{
    if (no_shell_controls_the_jobs(terminal) || posix_signals::recorded_at(SIGCONT) > order ||
        order <= terminal.stops_recorded_before_the_resume) {
        return;
    }
    give_terminal_back(terminal);
    posix_signals::take_default_action(signal_number);
    // The continue that resumed it cancelled every other stop recorded by
    // then, as the system cancels pending stops when a continue comes.
    terminal.stops_recorded_before_the_resume = posix_signals::records_made_so_far();
    go_on_after_a_stop(terminal);
}

// Also after `bg` and a later `fg`, when the program was never stopped in
// the foreground; and after a stop it could not see (SIGSTOP), after which
// a shell may have put back the settings that the terminal had at the stop,
// the program's own: either way the pause text is shown again. Not for a
// continue passed on just after a resume; though where the terminal is no
// longer as the program left it, taking it again shows the text again.
void go_on_after_a_continue(TerminalState& terminal)
{
    if (!just_resumed(terminal)) {
        show_pause_text_again(terminal);
    }
    (void)take_terminal(terminal);
}

void act_on(TerminalState& terminal, const posix_signals::Record& record)
{
    const int signal_number = record.signal_number;
    if (signal_number == SIGCONT) {
        go_on_after_a_continue(terminal);
    } else if (signal_number == parent_end_signal() &&
               (first_process_of_a_namespace() || ::getppid() != terminal.parent)) {
        terminal.parent_gone = true;
    } else if (posix_signals::is_stopping(signal_number)) {
        stop_by(terminal, signal_number, record.order);
    } else {
        end_by(terminal, signal_number);
    }
}

// The handlers only record; this is where the program acts on what they
// recorded, in the order it came, with the handled signals blocked: after
// every wait that lets them through.
void act_on_recorded_signals(TerminalState& terminal)
{
    for (posix_signals::Record record = posix_signals::take_first_recorded(); record.signal_number != 0;
         record = posix_signals::take_first_recorded()) {
        act_on(terminal, record);
    }
}

// Before a call that may wait and lets the signals through for its length
// (a write, tcdrain), where no wait lets them through together with the
// call: those pending already are let through first, by waits of no time
// (each lets one through), and acted on, as nothing would cut the call
// short for them once it waits (a `kill %1` sends a stopped job SIGTERM,
// then SIGCONT). One that comes in the instant between the last such wait
// and the call is acted on once the call returns.
void act_on_pending_signals(TerminalState& terminal, const sigset_t& unblocked)
{
    while (terminal_wait::for_a_signal(0, unblocked) < 0 && errno == EINTR) {
    }
    act_on_recorded_signals(terminal);
}

// Before a write that may wait, with the signals let through for its
// length: a wait, with them let through, until `fd` takes some output at
// once (a terminal whose output Ctrl-S holds, a full pipe, take none), so
// that no signal waits behind a write that waits; and then the signals
// pending already, also one that came with the room (Ctrl-Z and Ctrl-C let
// held output go as they raise their signal). Says whether there is room
// and no signal came first; where one did, it has been acted on instead.
// Where `fd` is beyond a wait's set, the write follows the signals pending
// already.
bool room_to_write_before_any_signal(TerminalState& terminal, int fd, const sigset_t& unblocked)
{
    const unsigned records_before = posix_signals::records_made_so_far();
    if (fd < FD_SETSIZE) {
        (void)terminal_wait::for_room_to_write(fd, unblocked); // or a descriptor that the write then tells of
    }
    act_on_pending_signals(terminal, unblocked);
    return posix_signals::records_made_so_far() == records_before;
}

Sight sight_of(int terminal_fd)
{
    const pid_t foreground = ::tcgetpgrp(terminal_fd);
    if (foreground < 0 && errno == ENOTTY) {
        return Sight::no_jobs;
    }
    if (foreground == 0 && ::getpgrp() == 0) {
        return Sight::foreground_unseen;
    }
    return Sight::jobs;
}

bool same_terminal(int fd, int terminal_fd)
{
    struct stat fd_status = {};
    struct stat terminal_status = {};
    return ::isatty(fd) == 1 && ::fstat(fd, &fd_status) == 0 && ::fstat(terminal_fd, &terminal_status) == 0 &&
           fd_status.st_rdev == terminal_status.st_rdev;
}

bool make_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    return flags >= 0 &&
           ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// The terminal on `terminal_fd` opened once more by its name, if the name
// still leads to it. Opened without waiting, as a serial line may wait for
// its carrier, and then blocking or not as asked. On a descriptor above the
// standard streams: one of those that happens to be closed must stay so,
// or what the program writes to it would land here.
FileDescriptor open_terminal_again(int terminal_fd, int access, bool blocking)
{
    std::array<char, PATH_MAX> name{};
    if (::ttyname_r(terminal_fd, name.data(), name.size()) != 0) {
        return {};
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): POSIX's open
    FileDescriptor opened{::open(name.data(), access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
    if (opened.is_open() && opened.get() <= STDERR_FILENO) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): POSIX's fcntl
        opened = FileDescriptor{::fcntl(opened.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
    }
    if (!opened.is_open()) {
        return {};
    }
    if (!same_terminal(opened.get(), terminal_fd) || (blocking && !make_blocking(opened.get()))) {
        return {};
    }
    return opened;
}

// A way to the terminal: one of the program's standard streams, or the
// terminal opened again, which the hold then owns.
struct TerminalWay {
    FileDescriptor opened;
    int fd = -1; // `opened`'s, or the standard stream's; none where neither could be had
};

TerminalWay opened_way(FileDescriptor opened)
{
    const int fd = opened.get();
    return {.opened = std::move(opened), .fd = fd};
}

// The pause text belongs on the terminal, even when standard output is
// redirected to a file. Standard input itself is best: a terminal is
// usually opened for reading and writing, and that needs no descriptor of
// its own, of which there may be none left to take.
TerminalWay writer_for_terminal(int terminal_fd)
{
    const int access = ::fcntl(terminal_fd, F_GETFL); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (access >= 0 && (access & O_ACCMODE) != O_RDONLY) {
        return {.opened = {}, .fd = terminal_fd};
    }
    constexpr std::array other_streams{STDERR_FILENO, STDOUT_FILENO};
    const auto* const on_terminal =
        std::ranges::find_if(other_streams, [terminal_fd](int fd) { return same_terminal(fd, terminal_fd); });
    if (on_terminal != other_streams.end()) {
        return {.opened = {}, .fd = *on_terminal};
    }
    return opened_way(open_terminal_again(terminal_fd, O_WRONLY, true));
}

// Keys are read without waiting, whatever the terminal's settings, through
// a descriptor of the program's own: O_NONBLOCK on standard input would be
// the shell's too. Where none can be had, or only one too high for the
// wait's descriptor set (a program started with a thousand open), standard
// input serves, read no further than what it holds.
TerminalWay reader_for_terminal(int terminal_fd)
{
    FileDescriptor opened = open_terminal_again(terminal_fd, O_RDONLY, false);
    if (opened.is_open() && opened.get() < FD_SETSIZE) {
        return opened_way(std::move(opened));
    }
    return {.opened = {}, .fd = terminal_fd};
}

// A stop and a resume while a key was being read: the terminal was given
// back and taken again, and what was typed before is void.
bool stopped_meanwhile(const TerminalState& terminal)
{
    const PauseText text = terminal.text;
    return text == PauseText::due || text == PauseText::due_again || terminal.standing != Standing::quiet;
}

// Where a key was being read: the signals that came meanwhile acted on,
// and whether the program was stopped and resumed meanwhile.
bool acted_and_stopped_meanwhile(TerminalState& terminal)
{
    act_on_recorded_signals(terminal);
    return stopped_meanwhile(terminal);
}

ssize_t write_to_the_screen(TerminalState& terminal, const posix_signals::HandledSignalsBlocked& blocked,
                            std::string_view bytes)
{
    return blocked.deliverable_during(
        [&terminal, bytes] { return ::write(terminal.text_fd, bytes.data(), bytes.size()); });
}

// The text (after the end of the line that holds it already, where it is
// due again) written, and the signals that come meanwhile acted on: its
// write may be held up (Ctrl-S) for as long as the person likes. The text
// counts as shown once part of it is on the screen, so that a stop then
// ends its line. Returns early where the terminal was given back meanwhile,
// or the program stopped and resumed once part of it was shown: the pause
// then shows it again, whole, once the program has the terminal.
void show_pause_text(TerminalState& terminal, const posix_signals::HandledSignalsBlocked& blocked)
{
    std::string_view line_end = terminal.text == PauseText::due_again ? "\n" : "";
    std::string_view rest = pause_text;
    while (!line_end.empty() || !rest.empty()) {
        const PauseText before = terminal.text;
        const bool room = room_to_write_before_any_signal(terminal, terminal.text_fd, blocked.unblocked());
        if (terminal.standing != Standing::quiet || terminal.text != before || terminal.parent_gone) {
            return;
        }
        if (!room) {
            continue;
        }
        const bool ending_the_line = !line_end.empty();
        std::string_view& part = ending_the_line ? line_end : rest;
        const ssize_t written = write_to_the_screen(terminal, blocked, part);
        if (written > 0) {
            part.remove_prefix(static_cast<std::size_t>(written));
            terminal.text = ending_the_line ? PauseText::due : PauseText::shown;
        } else if (written == 0 || errno != EINTR) {
            terminal.text = PauseText::shown; // a text on the terminal is a courtesy, not worth failing over
            return;
        }
    }
}

// Writes all of `bytes`, with the handled signals let through for each
// write, and what they ask for done between writes; says whether all went.
bool write_minding_the_signals(TerminalState& terminal, int fd, std::string_view bytes)
{
    const posix_signals::HandledSignalsBlocked blocked;
    while (!bytes.empty()) {
        if (!room_to_write_before_any_signal(terminal, fd, blocked.unblocked())) {
            continue;
        }
        const ssize_t written =
            blocked.deliverable_during([fd, bytes] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            act_on_recorded_signals(terminal); // a SIGPIPE that came with EPIPE ends the program here
            return false;
        }
    }
    return true;
}

// Standard output or error while the hold lives: what the program writes
// goes out from the main flow, and the signals that come meanwhile are
// acted on between its writes, as everywhere else: a stop while the answer
// is held up by Ctrl-S, an ending signal that must not wait for Ctrl-Q, the
// terminal's own SIGTTOU at a write from the background (`stty tostop`), a
// SIGPIPE once the reader has gone. Line by line, as the stream is
// flushed; the stream's own buffer back when it ends.
class MindedStream : public std::streambuf {
  public:
    MindedStream(TerminalState& terminal, std::ostream& stream, int fd)
        : terminal_{terminal}
        , stream_{stream}
        , fd_{fd}
        , previous_{(stream.flush(), stream.rdbuf())}
    {
        setp(buffer_.begin(), buffer_.end());
        replace_buffer(this);
    }
    ~MindedStream() override
    {
        (void)MindedStream::sync();
        replace_buffer(previous_);
    }

    MindedStream(const MindedStream&) = delete;
    MindedStream& operator=(const MindedStream&) = delete;

  protected:
    int_type overflow(int_type byte) override
    {
        if (!write_out()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(byte, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(byte);
            pbump(1);
        }
        return traits_type::not_eof(byte);
    }

    int sync() override { return write_out() ? 0 : -1; }

  private:
    // rdbuf() clears the stream's state: a write that failed before still
    // counts.
    void replace_buffer(std::streambuf* buffer)
    {
        const std::ios_base::iostate state = stream_.rdstate();
        stream_.rdbuf(buffer);
        stream_.setstate(state);
    }

    bool write_out()
    {
        const std::string_view held{pbase(), static_cast<std::size_t>(pptr() - pbase())};
        setp(buffer_.begin(), buffer_.end());
        return held.empty() || write_minding_the_signals(terminal_, fd_, held);
    }

    TerminalState& terminal_;
    std::ostream& stream_;
    int fd_;
    std::streambuf* previous_;
    std::array<char, 256> buffer_{};
};

} // namespace

// What the hold itself keeps: the held terminal's state, the handlers it
// installed, its own standard output and error, and the ways to the
// terminal, with the descriptors it opened for them.
struct ConsoleHold::Platform {
    TerminalState terminal;
    // As the first process of a PID namespace (a container's entry point)
    // the program is neither ended nor stopped by any of these signals at
    // their default action: there is nothing to catch, and the pause goes on
    // as if they had not come.
    std::optional<posix_signals::InstalledHandlers> handlers;
    // There, the one signal the program answers is the end of its parent,
    // outside the namespace.
    std::optional<posix_signals::InstalledHandler> parent_end_handler;
    TerminalWay text;
    TerminalWay keys;
    MindedStream output{terminal, std::cout, STDOUT_FILENO};
    MindedStream errors{terminal, std::cerr, STDERR_FILENO};
    // Asked for with the handled signals blocked: its signal waits for its
    // handler.
    posix_signals::ParentEndSignal parent_end{parent_end_signal()};

    Platform(const TerminalState& held, TerminalWay text_way, TerminalWay key_way, bool first_process)
        : terminal{held}
        , text{std::move(text_way)}
        , keys{std::move(key_way)}
    {
        if (first_process) {
            parent_end_handler.emplace(parent_end_signal());
        } else {
            handlers.emplace();
        }
        terminal.text_fd = text.fd;
        terminal.key_fd = keys.fd;
        terminal.parent = parent_end.parent();
        terminal.parent_gone = parent_end.gone_already();
    }

    [[nodiscard]] terminal_keys::KeySource key_source() const
    {
        return {.fd = keys.fd, .may_block = !keys.opened.is_open()};
    }

    // Where no thread can be had (a limit on processes or on memory), the
    // program computes in place, and nothing could act on a recorded
    // signal until it is done: so the terminal is given back meanwhile, and
    // the signals have their actions from before, Ctrl-C and Ctrl-Z their
    // effect at once. What is typed meanwhile shows, as without the hold;
    // the terminal is taken again, and what was typed dropped, once it is
    // done.
    std::int32_t evaluated_in_place(const std::function<std::int32_t()>& evaluation)
    {
        {
            const posix_signals::HandledSignalsBlocked blocked;
            act_on_recorded_signals(terminal);
            give_terminal_back(terminal);
            handlers.reset();
        }
        const std::int32_t value = evaluation();
        const posix_signals::HandledSignalsBlocked blocked;
        if (!first_process_of_a_namespace()) {
            handlers.emplace();
        }
        terminal.stops_recorded_before_the_resume = 0;
        (void)take_terminal(terminal);
        return value;
    }

    [[nodiscard]] bool handles(int signal_number) const
    {
        return handlers && handlers->installed(signal_number);
    }

    // How often the main flow looks at the terminal while the program
    // computes, where it can tell whose the terminal is and is told of
    // stops, and where it reads the keys that raise signals; elsewhere it
    // only waits.
    [[nodiscard]] std::optional<long> computing_looks_every() const
    {
        const bool looks = terminal.sight == Sight::jobs || keys_raise_signals(terminal);
        return handlers && looks ? std::optional{computing_check_ms} : std::nullopt;
    }

    // While the program holds the terminal at the pause, every change that
    // matters comes with input or a signal: a hang-up; a stop, which a
    // continue ends, also one the program cannot see (SIGSTOP), after
    // which a shell may have taken the terminal. No shell takes the
    // terminal from a job that runs in the foreground. At a terminal without
    // jobs nothing can change. (In the background, where SIGTTOU is
    // ignored, nothing tells the program of `fg`: there it looks; so it
    // does where it was started with SIGCONT blocked, which then never
    // comes.)
    [[nodiscard]] bool told_of_every_change(const sigset_t& unblocked) const
    {
        return terminal.sight == Sight::no_jobs ||
               (handles(SIGCONT) && ::sigismember(&unblocked, SIGCONT) == 0);
    }
};

ConsoleHold::ConsoleHold()
{
    termios current{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &current) != 0) {
        return;
    }
    const posix_signals::HandledSignalsBlocked blocked;
    // Decided once: what the program can see of its terminal, and whether
    // it is the first process of a PID namespace.
    TerminalState held;
    held.input_fd = STDIN_FILENO;
    held.sight = sight_of(STDIN_FILENO);
    held.shells = current;
    platform_ = std::make_unique<Platform>(held, writer_for_terminal(STDIN_FILENO),
                                           reader_for_terminal(STDIN_FILENO), first_process_of_a_namespace());
    (void)take_terminal(platform_->terminal);
}

ConsoleHold::~ConsoleHold()
{
    if (!platform_) {
        return;
    }
    // A signal that arrives from here on is delivered once the terminal is
    // back as it was, and has the effect it always would; one recorded
    // before has its effect here.
    const posix_signals::HandledSignalsBlocked blocked;
    act_on_recorded_signals(platform_->terminal);
    give_terminal_back(platform_->terminal);
    platform_.reset();
}

namespace {

// While the program computes, what nothing would tell the program of: a
// shell's `fg` sends no continue to a job that `bg` already continued, and
// the terminal is to be quiet again within a moment, not only once the
// pause begins. At a terminal without jobs, where nothing can take it, the
// interrupt and quit characters typed meanwhile end the program within a
// moment.
void look_while_computing(TerminalState& terminal)
{
    if (terminal.sight == Sight::no_jobs) {
        if (owner_of_terminal(terminal) == Owner::program) {
            (void)raise_signal_of_typed_keys(terminal);
        }
    } else {
        (void)take_terminal(terminal);
    }
}

// Runs `evaluation` on a thread of its own, while the main flow waits for
// its end and handles the signals as they come, in the wait alone: a new
// thread starts with its creator's mask, so the handled signals and the
// wake stay blocked there for good. None where no thread can be had.
std::optional<std::int32_t> evaluated_beside_the_main_flow(TerminalState& terminal,
                                                           const std::function<std::int32_t()>& evaluation,
                                                           std::optional<long> look_every)
{
    const posix_signals::HandledSignalsBlocked blocked;
    const posix_signals::WakeSignal wake;
    const sigset_t wait_mask = posix_signals::WakeSignal::let_through_in(blocked.unblocked());
    const pthread_t main_flow = ::pthread_self();
    std::atomic<bool> finished{false};
    std::int32_t value = 0;
    try {
        const std::jthread evaluator{[&evaluation, &value, &finished, main_flow] {
            value = evaluation();
            finished.store(true, std::memory_order_release);
            posix_signals::WakeSignal::wake(main_flow);
        }};
        // The wake, sent before or during the wait, ends it: it is pending
        // until the wait lets it through.
        // What was recorded since the hold began is acted on first.
        while (!finished.load(std::memory_order_acquire)) {
            act_on_recorded_signals(terminal);
            (void)terminal_wait::for_a_signal(look_every, wait_mask);
            act_on_recorded_signals(terminal);
            if (look_every && !finished.load(std::memory_order_acquire)) {
                look_while_computing(terminal);
            }
        }
    } catch (const std::system_error&) {
        return std::nullopt; // no thread to be had
    }
    return value;
}

bool holds_unread_output(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    int unread = 0;
    if (S_ISFIFO(status.st_mode)) {
        return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
#ifdef SIOCOUTQ
    // A pair of connected sockets, as ksh93 builds its pipelines from:
    // FIONREAD on the writer's end reads 0 there; SIOCOUTQ counts what the
    // reader has not taken yet (as memory, not bytes: above 0 is all it
    // tells).
    if (S_ISSOCK(status.st_mode)) {
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
#endif
    return false;
}

// Where the answer went into a pipe whose reader shows it on this screen
// (`| tee log`, `| cat`), the pause text belongs after it: the program
// waits, a moment at most, until the pipe holds nothing unread. A reader
// that shows what it took only later is beyond what the program can see.
void wait_for_output_to_be_taken(TerminalState& terminal, const sigset_t& unblocked)
{
    for (long waited = 0; waited < output_taken_wait_ms; waited += output_taken_check_ms) {
        if (!holds_unread_output(STDOUT_FILENO) && !holds_unread_output(STDERR_FILENO)) {
            return;
        }
        terminal_wait::for_a_while(output_taken_check_ms, unblocked);
        act_on_recorded_signals(terminal);
    }
}

// At the pause the program needs its terminal. In the background it does as
// any background job that needs its terminal: it asks the terminal to finish
// its output (which changes nothing), and the terminal stops it with SIGTTOU
// until it is brought to the foreground. Where that stop cannot come
// (SIGTTOU ignored), it looks again a moment later. Returns false once no
// shell can ever bring it back: its group is orphaned, as its parent's
// session says, also where SIGTTOU is ignored; or as the terminal says by
// refusing to stop it (EIO), where the parent says nothing.
// The terminal's SIGTTOU, which it sends the whole group, is taken at its
// default action, not recorded: the terminal is not the program's
// here, so there is nothing to give back, and a stop that the program sent
// itself again could come after the continue of an `fg` that was quick,
// and never end. The pause text's line ends first, as at any stop.
int drain_as_a_background_job(TerminalState& terminal, const posix_signals::HandledSignalsBlocked& blocked)
{
    act_on_pending_signals(terminal, blocked.unblocked());
    give_terminal_back(terminal);
    posix_signals::set_handler(SIGTTOU, SIG_DFL);
    const int result = blocked.deliverable_during([&terminal] { return ::tcdrain(terminal.input_fd); });
    const int drain_errno = errno;
    posix_signals::set_handler(SIGTTOU, posix_signals::record_signal);
    errno = drain_errno;
    return result;
}

bool wait_to_be_foreground(TerminalState& terminal, const posix_signals::HandledSignalsBlocked& blocked,
                           bool stops_for_the_terminal)
{
    if (no_shell_controls_the_jobs(terminal)) {
        return false;
    }
    if (stops_for_the_terminal && drain_as_a_background_job(terminal, blocked) != 0 && errno == EIO) {
        return false;
    }
    // Not taken again on a resume: still in the background, or the terminal
    // will not say its settings. Either way, not at once.
    if (terminal.standing != Standing::quiet && owner_of_terminal(terminal) != Owner::gone) {
        terminal_wait::for_a_while(foreground_check_ms, blocked.unblocked());
    }
    return true;
}

} // namespace

// Where no thread can be had, in place: the terminal is then minded as
// the pause begins.
std::int32_t ConsoleHold::compute(const std::function<std::int32_t()>& evaluation)
{
    if (!platform_) {
        return evaluation();
    }
    const std::optional<std::int32_t> value =
        evaluated_beside_the_main_flow(platform_->terminal, evaluation, platform_->computing_looks_every());
    return value ? *value : platform_->evaluated_in_place(evaluation);
}

// Not const: it takes a key from the terminal, and the terminal with it.
void ConsoleHold::wait_for_keypress() // NOLINT(readability-make-member-function-const)
{
    if (!platform_) {
        return;
    }
    // Signals are handled only where the program may wait, so none can slip
    // in between looking at the terminal and acting on what was seen. The
    // parent's end is heard there also where the program was started with
    // its signal blocked.
    TerminalState& terminal = platform_->terminal;
    posix_signals::HandledSignalsBlocked blocked;
    (void)blocked.let_through_afterwards(parent_end_signal());
    if (terminal.standing == Standing::quiet && owner_of_terminal(terminal) == Owner::program) {
        if (keys_raise_signals(terminal) && raise_signal_of_typed_keys(terminal)) {
            return; // typed while the program computed, after the last look
        }
        ::tcflush(terminal.input_fd, TCIFLUSH); // keys pressed while the program computed do not count
    }
    if (terminal.text_fd < 0) {
        return; // no way to the terminal's screen: nobody can be told to press a key
    }
    terminal.text = PauseText::due;
    wait_for_output_to_be_taken(terminal, blocked.unblocked());
    // Otherwise it sleeps until a key, a hang-up or a signal.
    const std::optional<long> look_every = platform_->told_of_every_change(blocked.unblocked())
                                               ? std::nullopt
                                               : std::optional{foreground_check_ms};
    const terminal_keys::KeySource keys = platform_->key_source();
    for (;;) {
        act_on_recorded_signals(terminal);
        if (terminal.parent_gone) {
            return; // as it would have ended, had a key been pressed
        }
        // Also in the foreground again without having been told: a shell's
        // `fg` sends no SIGCONT to a job that `bg` already continued.
        if (!take_terminal(terminal)) {
            if (owner_of_terminal(terminal) == Owner::gone) {
                return;
            }
            if (terminal.sight == Sight::foreground_unseen) {
                // In the background there, nothing tells the program of
                // `fg` but a look (as the first process of the namespace,
                // it was not even stopped).
                terminal_wait::for_a_while(foreground_check_ms, blocked.unblocked());
                continue;
            }
            if (!wait_to_be_foreground(terminal, blocked, platform_->handles(SIGTTOU))) {
                return; // as it would have ended, had a key been pressed
            }
            continue;
        }
        if (terminal.text != PauseText::shown) {
            show_pause_text(terminal, blocked);
            continue;
        }
        const int ready = terminal_wait::for_input(keys.fd, look_every, blocked.unblocked());
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            continue; // a signal, or time to look who has the terminal
        }
        const terminal_keys::Key key =
            terminal_keys::read_key(keys, terminal_keys::encoding_of(terminal.shells), blocked.unblocked(),
                                    [&terminal] { return acted_and_stopped_meanwhile(terminal); });
        switch (key.read) {
        case terminal_keys::KeyRead::interrupted:
            continue;
        case terminal_keys::KeyRead::not_in_foreground:
            // The shell has the terminal, though no signal said so: given
            // back as at any other end of the hold.
            leave_terminal(terminal, owner_of_terminal(terminal) == Owner::gone ? Owner::gone : Owner::shell);
            terminal_wait::for_a_while(foreground_check_ms, blocked.unblocked());
            continue;
        case terminal_keys::KeyRead::whole:
            // What came with the key (the rest of a line, where the shell's
            // settings are back) is for nobody, as at any other end.
            ::tcflush(terminal.input_fd, TCIFLUSH);
            if (const int signal_number = signal_of_key(terminal, key.first_byte); signal_number != 0) {
                (void)::raise(signal_number); // delivered as the hold ends
            }
            return;
        case terminal_keys::KeyRead::terminal_gone:
            return;
        }
    }
}

// The interrupt key raises SIGINT, which ends the program as it would
// anywhere else: a read it cuts short is never taken for an answer.
PromptInterrupts::PromptInterrupts() = default;
PromptInterrupts::~PromptInterrupts() = default;
void PromptInterrupts::wait_for_one_that_cut_the_read() const {}
