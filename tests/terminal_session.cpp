/*
 * Drives one run of the program from the test's side: it forks a parent that starts the program as
 * a job, sends that parent commands over one pipe and reads its reports over another. Two further
 * pipes bring in the pids of started processes and a byte for each slowed call. Reports reach the
 * cases through next_report() and next_change(), and a job status taken too early waits in
 * pending_, which next_change() empties before it reads the pipe again. The constructor waits for
 * the report that the job started, which gives signals and limits their target. On destruction the
 * processes are killed and reaped before the pipes close.
 */
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h> // a child subreaper, Linux's own
#endif

namespace terminal {

namespace {

// What the program writes once the computation is over.
constexpr std::string_view answer_label = "Broj iznosi:";

// The ends of the test's pipes handed to the program: their readers see
// the end when the program ends.
void close_handed_over(const Start& start)
{
    for (const int fd : {start.output_fd, start.error_fd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

} // namespace

std::string text(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (const std::string_view part : parts) {
        joined += part;
    }
    return joined;
}

TerminalSession::TerminalSession(const termios& settings, const Start& start)
    : PseudoTerminal{settings}
    , start_{start}
{
    // Without a pseudo-terminal nothing is forked: pids and descriptors keep their -1, so the
    // destructor skips its kills and its closes merely fail.
    if (terminal() < 0) {
        close_handed_over(start_);
        return;
    }
    if (start_.slowed != Slowing::nothing) {
        slow_terminal_.emplace(FIBONACCI_SLOW_TERMINAL);
    }
#if defined(__linux__)
    // Whatever the session starts and leaves behind comes to the test, which
    // ends it with the case.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1); // NOLINT(cppcoreguidelines-pro-type-vararg)
#endif
    // All four pipes exist before the fork, so that both processes inherit them. Afterwards the
    // test closes its copies of the ends the session writes to, since a reader finds the end of a
    // pipe once every writer is gone.
    started_ = pipe_pair();
    slowed_ = pipe_pair();
    const auto reports = pipe_pair();
    const auto commands = pipe_pair();
    parent_ = ::fork();
    if (parent_ == 0) {
        ::close(reports[0]);
        ::close(commands[1]);
        ::close(controller());
        const ProgramStart how{.start = start_,
                               .terminal = terminal(),
                               .started = started_[1],
                               .slowed = slowed_[1],
                               .preloaded = slow_terminal_ ? &*slow_terminal_ : nullptr};
        be_job_control_parent(
            start_.shell,
            ShellEnds{.terminal = terminal(),
                      .reports = reports[1],
                      .commands = commands[0],
                      .kept = {started_[1], slowed_[1]}},
            [&how] { start_program(how); }, [this](pid_t pid) { record_started(started_[1], pid); });
    }
    ::close(reports[1]);
    ::close(commands[0]);
    ::close(started_[1]);
    ::close(slowed_[1]);
    reports_ = reports[0];
    commands_ = commands[1];
    close_handed_over(start_);
    const std::optional<ShellReport> started = next_report(patience);
    if (!started || started->kind != ShellReport::Kind::job_started) {
        ADD_FAILURE() << "the job-control parent started no program";
        return;
    }
    program_ = started->value;
}

TerminalSession::~TerminalSession()
{
    free_the_processor();
    // The pids still unread come out of started_[0], so this has to run before the descriptors are
    // closed.
    end_every_process();
    for (const int fd : {reports_, commands_, started_[0], slowed_[0]}) {
        ::close(fd);
    }
}

// However the case ended: the job, the parent, and every process the
// session started, also one in a session of its own. Once the parent is
// gone, what it left is the test's own child, so a pid is only ever killed
// while it is still that, never once it may be another process's.
void TerminalSession::end_every_process()
{
    // A negative pid names the whole process group. Once status() has handed out the job's end,
    // the number may belong to others and is left alone.
    if (!ended_ && program_ > 0) {
        ::kill(-program_, SIGKILL);
    }
    // The parent is reaped before the loop below, as waitpid() there works on the test's own
    // children, and the parent's become that only when it is gone.
    if (parent_ > 0) {
        ::kill(parent_, SIGKILL);
        ::waitpid(parent_, nullptr, 0);
    }
    const std::vector<pid_t>& started = started_processes();
    // A process whose parent this ends comes to the test only then.
    for (std::size_t round = 0; round < started.size(); ++round) {
        // As many rounds as pids are enough even where children are listed before their parents:
        // of three nested processes listed innermost first, round one ends the outermost, round
        // two the middle one, round three the last.
        for (const pid_t pid : started) {
            int wait_status = 0;
            // 0 means a child of the test that still runs. A pid that is no child of it gives -1,
            // and one that has already ended is reaped by this very call; neither is killed.
            if (::waitpid(pid, &wait_status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
}

const std::vector<pid_t>& TerminalSession::started_processes()
{
    pollfd readable{.fd = started_[0], .events = POLLIN, .revents = 0};
    // The zero timeout takes what is there and returns at once. A pid leaves the pipe when read,
    // so the list is kept in the member and grows from call to call.
    for (pid_t pid = 0; ::poll(&readable, 1, 0) == 1 &&
                        ::read(started_[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);) {
        started_pids_.push_back(pid);
    }
    return started_pids_;
}

std::optional<long> TerminalSession::voluntary_context_switches()
{
    const std::vector<pid_t>& started = started_processes();
    if (started.empty()) {
        return std::nullopt;
    }
    std::ifstream process_status{"/proc/" + std::to_string(started.back()) + "/status"};
    const std::string_view label = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(process_status, line);) {
        // The label must begin the line: the file also has nonvoluntary_ctxt_switches, which
        // contains it. Where the process is gone the stream fails to open, the loop does not run,
        // and the result is empty.
        if (line.starts_with(label)) {
            return std::stol(line.substr(label.size()));
        }
    }
    return std::nullopt;
}

void TerminalSession::answer(std::string_view keys)
{
    screen_ending_with("zelis: ");
    type(keys);
}

void TerminalSession::send(int signal_number, Sending sending) const
{
    switch (sending) {
    case Sending::kill:
        ::kill(first_of_a_namespace(start_.between) ? -program_ : program_, signal_number);
        return;
    case Sending::queued:
        ::sigqueue(program_, signal_number, sigval{});
        return;
    case Sending::to_thread:
        ::tgkill(program_, program_, signal_number); // its only thread's id is its pid
        return;
    }
}

void TerminalSession::send_to_the_program_alone(int signal_number)
{
    const std::vector<pid_t>& started = started_processes();
    if (started.empty()) {
        ADD_FAILURE() << "no program to send a signal to";
        return;
    }
    ::kill(started.back(), signal_number);
}

void TerminalSession::command(ShellCommand what) const
{
    // A failed assertion leaves this function alone; a caller such as shell_reads() still goes on
    // to wait for its answer.
    ASSERT_EQ(::write(commands_, &what, sizeof what), static_cast<ssize_t>(sizeof what));
}

void TerminalSession::foreground() const
{
    command(ShellCommand::foreground);
}

void TerminalSession::foreground_without_continue() const
{
    command(ShellCommand::foreground_without_continue);
}

void TerminalSession::background() const
{
    command(ShellCommand::background);
}

std::optional<int> TerminalSession::shell_reads()
{
    command(ShellCommand::read);
    std::deque<int> statuses;
    std::optional<ShellReport> outcome;
    // Job changes share the pipe with the read's outcome and may come first. Each report is given
    // the full patience anew, so the total wait can be longer.
    while ((outcome = next_report(patience)) && outcome->kind == ShellReport::Kind::job_changed) {
        statuses.push_back(outcome->value); // the job's, for later
    }
    pending_.insert(pending_.begin(), statuses.begin(), statuses.end());
    if (!outcome) {
        ADD_FAILURE() << "the shell told nothing of its read";
        return std::nullopt;
    }
    switch (outcome->kind) {
    case ShellReport::Kind::read_got:
        return outcome->value;
    case ShellReport::Kind::read_waits:
        return std::nullopt;
    case ShellReport::Kind::read_failed:
        ADD_FAILURE() << "the shell's read failed: " << std::strerror(outcome->value);
        return std::nullopt;
    case ShellReport::Kind::job_started:
    case ShellReport::Kind::job_changed:
        break;
    }
    ADD_FAILURE() << "the shell told of something else than its read";
    return std::nullopt;
}

void TerminalSession::forget_slowed_calls() const
{
    std::array<char, 64> signs{};
    pollfd readable{.fd = slowed_[0], .events = POLLIN, .revents = 0};
    // Polling first keeps the read from blocking on an empty pipe. With every writer gone poll()
    // still reports the pipe, and the read's 0 ends the loop.
    while (::poll(&readable, 1, 0) == 1 && ::read(slowed_[0], signs.data(), signs.size()) > 0) {
    }
}

bool TerminalSession::slowed_call_began() const
{
    pollfd readable{.fd = slowed_[0], .events = POLLIN, .revents = 0};
    char sign{};
    // One byte is taken, so further calls stay countable. The library writes it before its 300 ms
    // sleep, so a test that was already waiting here can act while the call is still held.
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
    // The soft and the hard limit drop together. The limit is one above the highest number a new
    // descriptor may get: with 3, only 0, 1 and 2 can be given out, while higher ones already open
    // stay open.
    const rlimit lowered{.rlim_cur = limit, .rlim_max = limit};
    ASSERT_EQ(::prlimit(program_, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
#else
    (void)limit;
    FAIL() << "no way here to lower another process's descriptor limit";
#endif
}

void TerminalSession::crowd_the_processor()
{
    const std::vector<pid_t>& started = started_processes();
    if (started.empty()) {
        ADD_FAILURE() << "no processor to share with the program";
        return;
    }
    crowd_.crowd(started.back());
}

void TerminalSession::free_the_processor()
{
    crowd_.free();
}

bool TerminalSession::computing_at(std::string_view moment)
{
    // Looked at before the processor is given back; the other way round, the program could finish
    // in between and a moment that was met would count as missed.
    const bool computing = screen_so_far().find(answer_label) == std::string::npos;
    free_the_processor();
    if (!computing) {
        ADD_FAILURE() << "the computation was over before " << moment << ": this case did not get its moment";
    }
    return computing;
}

bool TerminalSession::still_running_after(std::chrono::milliseconds wait)
{
    const std::optional<int> wait_status = next_change(wait);
    if (wait_status) {
        // The status goes back to the front, so that the next status() returns it and records an
        // end. A stop counts as no longer running here, too.
        pending_.push_front(*wait_status);
    }
    return !wait_status;
}

std::optional<int> TerminalSession::status(std::chrono::milliseconds wait)
{
    std::optional<int> wait_status = next_change(wait);
    // Stays true once set, and a stop does not set it, as a stopped job still has to be killed at
    // the end.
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

std::optional<ShellReport> TerminalSession::next_report(std::chrono::milliseconds wait)
{
    pollfd readable{.fd = reports_, .events = POLLIN, .revents = 0};
    ShellReport told{};
    // Empty stands for a timeout, a failed poll or a parent that closed its end: then the read
    // gives 0 bytes, not a whole report.
    if (::poll(&readable, 1, static_cast<int>(wait.count())) == 1 &&
        ::read(reports_, &told, sizeof told) == static_cast<ssize_t>(sizeof told)) {
        return told;
    }
    return std::nullopt;
}

std::optional<int> TerminalSession::next_change(std::chrono::milliseconds wait)
{
    if (!pending_.empty()) {
        const int wait_status = pending_.front();
        pending_.pop_front();
        return wait_status;
    }
    const std::optional<ShellReport> told = next_report(wait);
    if (!told) {
        return std::nullopt;
    }
    if (told->kind != ShellReport::Kind::job_changed) {
        ADD_FAILURE() << "the shell told of something else than the job's stop or end";
        return std::nullopt;
    }
    return told->value;
}

bool exited_with(const std::optional<int>& status, int code)
{
    // An empty status, from a wait that ran out, matches nothing. The kind is checked first
    // because the code means something only for a normal exit: on Linux exit code 1 is the raw
    // status 256, while a raw 15 is an end by SIGTERM.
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

} // namespace terminal
