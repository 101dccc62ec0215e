#include "played_shell.h"

#include "pseudo_terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace terminal {

namespace {

// What a shell does with the terminal and the job's signals at each step of
// job control. By default nothing, as dash: a new shell to play overrides
// the steps where it differs.
class PlayedShell {
  public:
    PlayedShell() = default;
    virtual ~PlayedShell() = default;
    PlayedShell(const PlayedShell&) = delete;
    PlayedShell& operator=(const PlayedShell&) = delete;

    // Before the job is started, the terminal as the job gets it.
    virtual void job_starting(int /*terminal*/) {}
    // The job stopped, and the terminal is the shell's again.
    virtual void job_stopped(int /*terminal*/) {}
    // `fg`: before the terminal goes to the job.
    virtual void bringing_to_foreground(int /*terminal*/) {}
    // In the job, before the program runs, past the default handover.
    virtual void in_the_job() const {}
};

class RestoresNothing : public PlayedShell {};

class RestoresItsOwn : public PlayedShell {
  public:
    void job_starting(int terminal) override { ::tcgetattr(terminal, &job_settings_); }
    void job_stopped(int terminal) override
    {
        const termios line_editor = line_editor_settings();
        ::tcsetattr(terminal, TCSANOW, &line_editor);
    }
    void bringing_to_foreground(int terminal) override { ::tcsetattr(terminal, TCSANOW, &job_settings_); }

  private:
    termios job_settings_{};
};

class IgnoresTtySignals : public PlayedShell {
  public:
    void in_the_job() const override
    {
        (void)::signal(SIGTTIN, SIG_IGN);
        (void)::signal(SIGTTOU, SIG_IGN);
    }
};

std::unique_ptr<PlayedShell> played(Shell shell)
{
    switch (shell) {
    case Shell::restores_nothing:
        break;
    case Shell::restores_its_own:
        return std::make_unique<RestoresItsOwn>();
    case Shell::ignores_tty_signals:
        return std::make_unique<IgnoresTtySignals>();
    }
    return std::make_unique<RestoresNothing>();
}

void report(int reports, ShellReport::Kind kind, int value = 0)
{
    const ShellReport told{.kind = kind, .value = value};
    if (::write(reports, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) {
        ::_exit(1);
    }
}

// A shell's read of its terminal, as the settings the terminal has make it:
// what has been typed, or, with nothing typed, the end of input at once
// where a terminal left with VMIN 0 gives it (which ends a shell), or else
// a wait. Made without waiting, on a descriptor of its own: a read that
// would wait says so (EAGAIN) instead.
void read_as_the_shell(int terminal, int reports)
{
    const char* const name = ::ttyname(terminal);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): POSIX's open
    const int reader = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    std::array<char, 256> chunk{};
    const ssize_t count = ::read(reader, chunk.data(), chunk.size());
    const int read_error = errno;
    ::close(reader);
    if (count >= 0) {
        report(reports, ShellReport::Kind::read_got, static_cast<int>(count));
    } else if (read_error == EAGAIN) {
        report(reports, ShellReport::Kind::read_waits);
    } else {
        report(reports, ShellReport::Kind::read_failed, read_error);
    }
}

// Wakes the job-control parent's wait, which then looks what changed.
void on_job_change(int /*signal_number*/) {}

// SIGCHLD blocked but while the job-control parent waits, so that a stop or
// an end that comes between its looking and its waiting still ends the
// wait. Gives the mask to wait with.
sigset_t wake_on_job_changes()
{
    sigset_t child_changes;
    ::sigemptyset(&child_changes);
    ::sigaddset(&child_changes, SIGCHLD);
    sigset_t while_waiting;
    ::sigprocmask(SIG_BLOCK, &child_changes, &while_waiting);
    ::sigdelset(&while_waiting, SIGCHLD);
    struct sigaction wake = {};
    wake.sa_handler = on_job_change;
    ::sigemptyset(&wake.sa_mask);
    ::sigaction(SIGCHLD, &wake, nullptr);
    return while_waiting;
}

// Whether a command came; false when the job changed instead.
bool command_came(int commands, const sigset_t& while_waiting)
{
    if (commands >= FD_SETSIZE) {
        errno = EBADF;
        give_up("the commands' descriptor beyond a wait's set");
    }
    fd_set readable;
    FD_ZERO(&readable);          // NOLINT: POSIX offers fd_set only through these macros
    FD_SET(commands, &readable); // NOLINT
    const int ready = ::pselect(commands + 1, &readable, nullptr, nullptr, nullptr, &while_waiting);
    if (ready < 0 && errno != EINTR) {
        give_up("pselect");
    }
    return ready > 0;
}

ShellCommand next_command(int commands)
{
    ShellCommand what{};
    if (::read(commands, &what, sizeof what) != static_cast<ssize_t>(sizeof what)) {
        ::_exit(1); // the test is gone
    }
    return what;
}

void carry_out(ShellCommand what, PlayedShell& steps, const ShellEnds& ends, pid_t program)
{
    const int terminal = ends.terminal;
    switch (what) {
    case ShellCommand::read:
        read_as_the_shell(terminal, ends.reports);
        return;
    case ShellCommand::background:
        ::kill(-program, SIGCONT);
        return;
    case ShellCommand::foreground:
    case ShellCommand::foreground_without_continue:
        steps.bringing_to_foreground(terminal);
        ::tcsetpgrp(terminal, program);
        if (what == ShellCommand::foreground) {
            ::kill(-program, SIGCONT);
        }
        return;
    }
}

// Each stop of the job and its end, as a shell tells them at its prompt;
// the parent's work is done once the job has ended.
void tell_job_changes(PlayedShell& steps, const ShellEnds& ends, pid_t program)
{
    const int terminal = ends.terminal;
    const int reports = ends.reports;
    int wait_status = 0;
    pid_t changed = 0;
    while ((changed = ::waitpid(program, &wait_status, WNOHANG | WUNTRACED)) == program) {
        // As a shell: the terminal taken back before the stop is told.
        if (WIFSTOPPED(wait_status)) {
            ::tcsetpgrp(terminal, ::getpgrp());
            steps.job_stopped(terminal);
        }
        report(reports, ShellReport::Kind::job_changed, wait_status);
        if (!WIFSTOPPED(wait_status)) {
            ::_exit(0);
        }
    }
    if (changed < 0) {
        ::_exit(1);
    }
}

} // namespace

void give_up(const char* step)
{
    const std::string said = std::string{"terminal session: "} + step + ": " + std::strerror(errno) + "\n";
    (void)::write(STDERR_FILENO, said.data(), said.size());
    ::_exit(125);
}

termios line_editor_settings()
{
    termios settings = distinctive_settings();
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

void hand_signals_to_job(Shell shell)
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : job_signals) {
        (void)::signal(signal_number, SIG_DFL);
    }
    played(shell)->in_the_job();
}

// A session leader with the pseudo-terminal as its controlling terminal,
// doing for the program what a shell does for a job. Reports the program's
// pid, then each stop and the end as they come, and what each read got.
void be_job_control_parent(Shell shell, const ShellEnds& ends, const std::function<void()>& start_job,
                           const std::function<void(pid_t)>& job_started)
{
    const int terminal = ends.terminal;
    if (::setsid() < 0) {
        give_up("setsid");
    }
    if (::ioctl(terminal, TIOCSCTTY, 0) != 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        give_up("TIOCSCTTY");
    }
    // Whatever ends by SIGQUIT leaves no core behind.
    const rlimit no_core_dump{.rlim_cur = 0, .rlim_max = 0};
    ::setrlimit(RLIMIT_CORE, &no_core_dump);
    // As an interactive shell: handing the terminal back and forth from
    // the background must not stop it, nor a key at the terminal end it.
    // It stays, to report, when the terminal's other side closes.
    for (const int signal_number : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGHUP}) {
        (void)::signal(signal_number, SIG_IGN);
    }
    const std::unique_ptr<PlayedShell> steps = played(shell);
    steps->job_starting(terminal);
    const pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(terminal, ::getpid());
        start_job();
        ::_exit(127);
    }
    job_started(program);
    ::setpgid(program, program);
    ::tcsetpgrp(terminal, program);
    // Only the program holds the test's pipes now, so that their readers see
    // the end when the program ends, and a reader that the test closes is
    // gone for the program.
    const int descriptors = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 4096L));
    for (int fd = STDERR_FILENO + 1; fd < descriptors; ++fd) {
        if (fd != terminal && fd != ends.reports && fd != ends.commands &&
            std::ranges::find(ends.kept, fd) == ends.kept.end()) {
            ::close(fd);
        }
    }
    report(ends.reports, ShellReport::Kind::job_started, program);
    const sigset_t while_waiting = wake_on_job_changes();
    for (;;) {
        tell_job_changes(*steps, ends, program);
        if (command_came(ends.commands, while_waiting)) {
            carry_out(next_command(ends.commands), *steps, ends, program);
        }
    }
}

} // namespace terminal
