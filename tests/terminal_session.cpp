#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>     // PID namespaces, Linux's own
#include <sys/prctl.h> // a child subreaper, Linux's own
#endif

namespace terminal {

namespace {

struct PseudoTerminal {
    int controller = -1;
    int terminal = -1;
};

// The POSIX way to a pseudo-terminal pair; both ends closed on failure.
std::optional<PseudoTerminal> open_pseudo_terminal()
{
    PseudoTerminal pair;
    pair.controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pair.controller < 0) {
        return std::nullopt;
    }
    const char* const name = ::grantpt(pair.controller) == 0 && ::unlockpt(pair.controller) == 0
                                 ? ::ptsname(pair.controller)
                                 : nullptr;
    if (name != nullptr) {
        pair.terminal = ::open(name, O_RDWR | O_NOCTTY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    if (pair.terminal < 0) {
        ::close(pair.controller);
        return std::nullopt;
    }
    return pair;
}

// The job-control parent's commands.
constexpr char to_foreground = 'f';
constexpr char to_foreground_without_continue = 'g';
constexpr char to_background = 'b';
constexpr char to_read = 'r';

// What a shell's read got, among the wait statuses (never negative) on the
// way back: -1 - count, or one of these.
constexpr int nothing_came = INT_MIN;
constexpr int read_failed = INT_MIN + 1;

// Signals an interactive shell hands to a job at their default action.
constexpr std::array job_signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};

void report(int reports, int value)
{
    if (::write(reports, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        ::_exit(1);
    }
}

// A shell's read of its terminal, as the settings the terminal has make it:
// what has been typed, or, with nothing typed, the end of input at once
// where a terminal left with VMIN 0 gives it (which ends a shell), or else
// a wait. Made without waiting, on a descriptor of its own: a read that
// would wait says so (EAGAIN) instead.
int read_as_the_shell(int terminal)
{
    const char* const name = ::ttyname(terminal);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): POSIX's open
    const int reader = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    std::array<char, 256> chunk{};
    const ssize_t count = ::read(reader, chunk.data(), chunk.size());
    const int read_error = errno;
    ::close(reader);
    if (count < 0) {
        return read_error == EAGAIN ? nothing_came : read_failed;
    }
    return -1 - static_cast<int>(count);
}

// The dynamic loader splits LD_PRELOAD at blanks and colons, and a build
// tree's path may hold either: the library goes in by a link whose path
// holds neither, in a folder of its own.
bool safe_to_preload(std::string_view path)
{
    return !path.empty() && path.find_first_of(" \t\n:") == std::string_view::npos;
}

std::string folder_for_the_link()
{
    const char* const temporary = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): no threads here
    return temporary != nullptr && safe_to_preload(temporary) ? temporary : "/tmp";
}

} // namespace

PreloadLink::PreloadLink(const char* library)
{
    std::string folder = folder_for_the_link() + "/fibonacci-slowed-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << folder << ": " << std::strerror(errno);
        return;
    }
    folder_ = folder;
    std::string link = folder_ + "/slow_terminal.so";
    if (!safe_to_preload(link) || ::symlink(library, link.c_str()) != 0) {
        ADD_FAILURE() << "no link to preload " << library << " by: " << std::strerror(errno);
        return;
    }
    path_ = std::move(link);
}

PreloadLink::~PreloadLink()
{
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
    if (!folder_.empty()) {
        ::rmdir(folder_.c_str());
    }
}

std::string text(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (const std::string_view part : parts) {
        joined += part;
    }
    return joined;
}

bool same_settings(const termios& left, const termios& right)
{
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
    settings.c_cc[VMIN] = 5;
    settings.c_cc[VTIME] = 7;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    return settings;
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

bool pseudo_terminals_available()
{
    const std::optional<PseudoTerminal> pair = open_pseudo_terminal();
    if (!pair) {
        return false;
    }
    ::close(pair->controller);
    ::close(pair->terminal);
    return true;
}

bool pid_namespaces_allowed()
{
#if !defined(__linux__)
    return false;
#else
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
#endif
}

bool descriptors_allowed(int count)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(count) + 64);
}

bool descriptor_limits_of_others()
{
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

std::array<int, 2> pipe_pair()
{
    std::array<int, 2> ends{-1, -1};
    if (::pipe(ends.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return ends;
    }
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    }
    return ends;
}

TerminalSession::TerminalSession(const termios& settings, const Start& start)
    : start_{start}
{
    if (start_.slow_terminal) {
        slow_terminal_.emplace(FIBONACCI_SLOW_TERMINAL);
    }
    const std::optional<PseudoTerminal> pair = open_pseudo_terminal();
    if (!pair || ::tcsetattr(pair->terminal, TCSANOW, &settings) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    controller_ = pair->controller;
    terminal_ = pair->terminal;
#if defined(__linux__)
    // Whatever the session starts and leaves behind comes to the test, which
    // ends it with the case.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1); // NOLINT(cppcoreguidelines-pro-type-vararg)
#endif
    started_ = pipe_pair();
    slowed_ = pipe_pair();
    const auto reports = pipe_pair();
    const auto commands = pipe_pair();
    parent_ = ::fork();
    if (parent_ == 0) {
        ::close(reports[0]);
        ::close(commands[1]);
        be_job_control_parent(reports[1], commands[0]);
    }
    ::close(reports[1]);
    ::close(commands[0]);
    ::close(started_[1]);
    ::close(slowed_[1]);
    reports_ = reports[0];
    commands_ = commands[1];
    for (const int fd : {start_.output_fd, start_.error_fd}) {
        if (fd >= 0) {
            ::close(fd); // the reader sees the end when the program ends
        }
    }
    if (const std::optional<int> pid = next_report(patience)) {
        program_ = *pid;
    }
}

TerminalSession::~TerminalSession()
{
    end_every_process();
    for (const int fd : {controller_, terminal_, reports_, commands_, started_[0], slowed_[0]}) {
        ::close(fd);
    }
}

// However the case ended: the job, the parent, and every process the
// session started, also one in a session of its own. Once the parent is
// gone, what it left is the test's own child, so a pid is only ever killed
// while it is still that, never once it may be another process's.
void TerminalSession::end_every_process()
{
    if (!ended_ && program_ > 0) {
        ::kill(-program_, SIGKILL);
    }
    if (parent_ > 0) {
        ::kill(parent_, SIGKILL);
        ::waitpid(parent_, nullptr, 0);
    }
    std::vector<pid_t> started;
    pollfd readable{.fd = started_[0], .events = POLLIN, .revents = 0};
    for (pid_t pid = 0; ::poll(&readable, 1, 0) == 1 &&
                        ::read(started_[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);) {
        started.push_back(pid);
    }
    // A process whose parent this ends comes to the test only then.
    for (std::size_t round = 0; round < started.size(); ++round) {
        for (const pid_t pid : started) {
            int wait_status = 0;
            if (::waitpid(pid, &wait_status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
}

void TerminalSession::record(pid_t pid) const
{
    (void)::write(started_[1], &pid, sizeof pid);
}

void TerminalSession::type(std::string_view keys) const
{
    ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalSession::hold_output() const
{
    type("\x13");
    // The terminal takes in what is typed a moment later; until then its
    // output still flows.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    pollfd writable{.fd = terminal_, .events = POLLOUT, .revents = 0};
    while (::poll(&writable, 1, 0) == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
}

void TerminalSession::answer(std::string_view keys)
{
    screen_ending_with("zelis: ");
    type(keys);
}

void TerminalSession::send(int signal_number) const
{
    ::kill(start_.as_pid_1 ? -program_ : program_, signal_number);
}

void TerminalSession::command(char what) const
{
    ASSERT_EQ(::write(commands_, &what, 1), 1);
}

void TerminalSession::foreground() const
{
    command(to_foreground);
}

void TerminalSession::foreground_without_continue() const
{
    command(to_foreground_without_continue);
}

void TerminalSession::background() const
{
    command(to_background);
}

std::optional<int> TerminalSession::shell_reads()
{
    command(to_read);
    std::deque<int> statuses;
    std::optional<int> result;
    while (const std::optional<int> value = next_report(patience)) {
        if (*value >= 0) {
            statuses.push_back(*value); // the job's, for later
            continue;
        }
        if (*value != nothing_came && *value != read_failed) {
            result = -1 - *value;
        } else if (*value == read_failed) {
            ADD_FAILURE() << "the shell's read failed";
        }
        break;
    }
    pending_.insert(pending_.begin(), statuses.begin(), statuses.end());
    return result;
}

void TerminalSession::close_terminal()
{
    ::close(controller_);
    controller_ = -1;
}

void TerminalSession::forget_slowed_calls() const
{
    std::array<char, 64> signs{};
    pollfd readable{.fd = slowed_[0], .events = POLLIN, .revents = 0};
    while (::poll(&readable, 1, 0) == 1 && ::read(slowed_[0], signs.data(), signs.size()) > 0) {
    }
}

bool TerminalSession::slowed_call_began() const
{
    pollfd readable{.fd = slowed_[0], .events = POLLIN, .revents = 0};
    char sign{};
    return ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds{patience}.count())) == 1 &&
           ::read(slowed_[0], &sign, 1) == 1;
}

bool TerminalSession::slowed_call_began_meanwhile() const
{
    pollfd readable{.fd = slowed_[0], .events = POLLIN, .revents = 0};
    char sign{};
    return ::poll(&readable, 1, 0) == 1 && ::read(slowed_[0], &sign, 1) == 1;
}

void TerminalSession::limit_descriptors(rlim_t limit) const
{
#if defined(__linux__)
    const rlimit lowered{.rlim_cur = limit, .rlim_max = limit};
    ASSERT_EQ(::prlimit(program_, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
#else
    (void)limit;
    FAIL() << "no way here to lower another process's descriptor limit";
#endif
}

termios TerminalSession::settings() const
{
    termios current{};
    ::tcgetattr(terminal_, &current);
    return current;
}

void TerminalSession::set_settings(const termios& settings) const
{
    ASSERT_EQ(::tcsetattr(terminal_, TCSANOW, &settings), 0) << std::strerror(errno);
}

bool TerminalSession::turns_quiet() const
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while ((settings().c_lflag & ECHO) != 0U && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    return (settings().c_lflag & ECHO) == 0U;
}

const std::string& TerminalSession::screen_ending_with(std::string_view expected)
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

const std::string& TerminalSession::screen_so_far()
{
    pollfd readable{.fd = controller_, .events = POLLIN, .revents = 0};
    std::array<char, 256> chunk{};
    for (ssize_t count = 0;
         ::poll(&readable, 1, 0) == 1 && (count = ::read(controller_, chunk.data(), chunk.size())) > 0;) {
        screen_.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return screen_;
}

bool TerminalSession::input_taken() const
{
    const auto waiting = [this] {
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

bool TerminalSession::still_running_after(std::chrono::milliseconds wait)
{
    const std::optional<int> wait_status = next_report(wait);
    if (wait_status) {
        pending_.push_front(*wait_status);
    }
    return !wait_status;
}

std::optional<int> TerminalSession::status(std::chrono::milliseconds wait)
{
    std::optional<int> wait_status = next_report(wait);
    ended_ = ended_ || (wait_status && !WIFSTOPPED(*wait_status));
    return wait_status;
}

std::optional<int> TerminalSession::final_status()
{
    std::optional<int> wait_status;
    while ((wait_status = this->status()) && WIFSTOPPED(*wait_status)) {
    }
    return wait_status;
}

std::string TerminalSession::unread_input() const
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

// Runs in the child: a session leader with the pseudo-terminal as its
// controlling terminal, doing for the program what a shell does for a job.
// Reports the program's pid, then each wait wait_status as it comes.
void TerminalSession::be_job_control_parent(int reports, int commands) const
{
    ::close(controller_);
    ::setsid();
    ::ioctl(terminal_, TIOCSCTTY, 0);
    // Whatever ends by SIGQUIT leaves no core behind.
    const rlimit no_core_dump{.rlim_cur = 0, .rlim_max = 0};
    ::setrlimit(RLIMIT_CORE, &no_core_dump);
    // As an interactive shell: handing the terminal back and forth from
    // the background must not stop it, nor a key at the terminal end it.
    // It stays, to report, when the terminal's other side closes.
    for (const int signal_number : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGHUP}) {
        (void)::signal(signal_number, SIG_IGN);
    }
    termios job_settings{};
    ::tcgetattr(terminal_, &job_settings);
    const pid_t program = ::fork();
    if (program == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(terminal_, ::getpid());
        if (start_.as_pid_1) {
            be_namespace_parent();
        }
        if (start_.own_session) {
            be_session_parent();
        }
        be_program();
    }
    record(program);
    ::setpgid(program, program);
    ::tcsetpgrp(terminal_, program);
    // Only the program holds the test's pipes now, so that their readers see
    // the end when the program ends, and a reader that the test closes is
    // gone for the program.
    const int descriptors = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 4096L));
    for (int fd = STDERR_FILENO + 1; fd < descriptors; ++fd) {
        if (fd != terminal_ && fd != reports && fd != commands && fd != started_[1] && fd != slowed_[1]) {
            ::close(fd);
        }
    }
    report(reports, program);
    for (;;) {
        pollfd incoming{.fd = commands, .events = POLLIN, .revents = 0};
        if (::poll(&incoming, 1, 5) == 1) {
            char what{};
            if (::read(commands, &what, 1) != 1) {
                ::_exit(1);
            }
            if (what == to_read) {
                report(reports, read_as_the_shell(terminal_));
                continue;
            }
            if (what != to_background) {
                if (start_.shell == Shell::restores_its_own) {
                    ::tcsetattr(terminal_, TCSANOW, &job_settings);
                }
                ::tcsetpgrp(terminal_, program);
            }
            if (what != to_foreground_without_continue) {
                ::kill(-program, SIGCONT);
            }
        }
        int wait_status = 0;
        const pid_t changed = ::waitpid(program, &wait_status, WNOHANG | WUNTRACED);
        if (changed < 0) {
            ::_exit(1);
        }
        if (changed == program) {
            // As a shell: the terminal taken back before the stop is told.
            if (WIFSTOPPED(wait_status)) {
                ::tcsetpgrp(terminal_, ::getpgrp());
                if (start_.shell == Shell::restores_its_own) {
                    const termios line_editor = line_editor_settings();
                    ::tcsetattr(terminal_, TCSANOW, &line_editor);
                }
            }
            report(reports, wait_status);
            if (!WIFSTOPPED(wait_status)) {
                ::_exit(0);
            }
        }
    }
}

namespace {

// What stands between the job and the program (`unshare --fork`,
// `setsid -w`): waits for the program, and ends as it did, with its exit
// status or by its signal.
[[noreturn]] void end_as(pid_t program)
{
    int wait_status = 0;
    if (program < 0 || ::waitpid(program, &wait_status, 0) != program) {
        ::_exit(126);
    }
    if (WIFSIGNALED(wait_status)) {
        (void)::signal(WTERMSIG(wait_status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(wait_status));
    }
    ::_exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 126);
}

} // namespace

// As `unshare --pid --fork`: the program becomes the first process of a new
// PID namespace, and this process waits for it and passes its end on. It
// lets the signals that the test sends the job go by.
void TerminalSession::be_namespace_parent() const
{
#if defined(__linux__)
    if (::unshare(CLONE_NEWPID) != 0) {
        ::_exit(125);
    }
#else
    ::_exit(125);
#endif
    const pid_t program = ::fork();
    if (program == 0) {
        be_program();
    }
    record(program);
    for (const int signal_number : job_signals) {
        (void)::signal(signal_number, SIG_IGN);
    }
    if (start_.stops_as_pid_1) {
        (void)::signal(SIGTSTP, SIG_DFL);
    }
    end_as(program);
}

// As `setsid -w`: the program in a session of its own, with no controlling
// terminal, and this process waiting for it. It lets the terminal's
// signals go by, and passes the program's end on.
void TerminalSession::be_session_parent() const
{
    const pid_t program = ::fork();
    if (program == 0) {
        ::setsid();
        be_program();
    }
    record(program);
    for (const int signal_number : job_signals) {
        (void)::signal(signal_number, SIG_IGN);
    }
    end_as(program);
}

void TerminalSession::be_program() const
{
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        ::dup2(terminal_, stream);
    }
    if (start_.input_read_only) {
        const int reader =
            ::open(::ttyname(terminal_), O_RDONLY | O_NOCTTY); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::dup2(reader, STDIN_FILENO);
        ::close(reader);
    }
    for (const auto& [fd, stream] :
         {std::pair{start_.output_fd, STDOUT_FILENO}, {start_.error_fd, STDERR_FILENO}}) {
        if (fd >= 0) {
            ::dup2(fd, stream);
            ::close(fd);
        }
    }
    if (start_.error_closed) {
        ::close(STDERR_FILENO);
    }
    ::close(terminal_);
    // Every descriptor below the count taken, none left free.
    if (start_.descriptors_open > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(start_.descriptors_open) + 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = STDERR_FILENO + 1; fd < start_.descriptors_open; ++fd) {
            ::dup2(STDIN_FILENO, fd);
        }
    }
    // The program meets the signals as a shell hands them to a job.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : job_signals) {
        (void)::signal(signal_number, SIG_DFL);
    }
    if (start_.ignored_signal != 0) {
        (void)::signal(start_.ignored_signal, SIG_IGN);
    }
    if (start_.shell == Shell::ignores_tty_signals) {
        (void)::signal(SIGTTIN, SIG_IGN);
        (void)::signal(SIGTTOU, SIG_IGN);
    }
    if (slow_terminal_) {
        ::setenv("LD_PRELOAD", slow_terminal_->path().c_str(), 1);
        // Where the library tells of each slowed call, above the descriptors
        // the program opens for itself.
        const int signs = ::fcntl(slowed_[1], F_DUPFD, 64); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::setenv("FIBONACCI_SLOWED_CALLS_FD", std::to_string(signs).c_str(), 1);
        if (start_.slow_waits_only) {
            ::setenv("FIBONACCI_SLOWED_CALLS", "waits", 1);
        }
        // The sanitizers' runtime wants to be loaded first, and is content
        // to come second to a library that only slows one call.
        const char* const options = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            std::string{options != nullptr ? options : ""} + ":verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    }
    ::execl(FIBONACCI_PROGRAM, FIBONACCI_PROGRAM, nullptr); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ::_exit(127);
}

std::optional<int> TerminalSession::next_report(std::chrono::milliseconds wait)
{
    if (!pending_.empty()) {
        const int value = pending_.front();
        pending_.pop_front();
        return value;
    }
    pollfd readable{.fd = reports_, .events = POLLIN, .revents = 0};
    int value = 0;
    if (::poll(&readable, 1, static_cast<int>(wait.count())) == 1 &&
        ::read(reports_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    return std::nullopt;
}

bool exited_with(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool ended_by(const std::optional<int>& status, int signal_number)
{
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number;
}

bool stopped_by(const std::optional<int>& status, int signal_number)
{
    return status && WIFSTOPPED(*status) && WSTOPSIG(*status) == signal_number;
}

std::string read_from(int fd, std::size_t wanted)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
        std::array<char, 256> chunk{};
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count <= 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

} // namespace terminal
