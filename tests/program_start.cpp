#include "program_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#if defined(__linux__)
#include <sched.h>     // PID and mount namespaces, Linux's own
#include <sys/mount.h> // Linux's mount
#endif

namespace terminal {

namespace {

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

#if defined(__linux__)
// What /dev/pts holds, hidden under an empty folder in a mount namespace
// of the caller's own, so that its terminal has no name there. Not every
// system allows it: in a chroot, / is no mount point to make private.
bool hid_terminal_names()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/dev/pts", "tmpfs", 0, nullptr) == 0;
}
#endif

void hide_terminal_names()
{
#if defined(__linux__)
    if (!hid_terminal_names()) {
        give_up("a mount namespace without terminal names");
    }
#else
    errno = ENOSYS;
    give_up("a mount namespace without terminal names");
#endif
}

[[noreturn]] void be_program(const ProgramStart& how)
{
    const Start& start = how.start;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        ::dup2(how.terminal, stream);
    }
    if (start.input_read_only) {
        const char* const name = ::ttyname(how.terminal);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        const int reader = name != nullptr ? ::open(name, O_RDONLY | O_NOCTTY) : -1;
        if (reader < 0 || ::dup2(reader, STDIN_FILENO) < 0) {
            give_up("the terminal opened for reading only");
        }
        ::close(reader);
    }
    for (const auto& [fd, stream] :
         {std::pair{start.output_fd, STDOUT_FILENO}, {start.error_fd, STDERR_FILENO}}) {
        if (fd >= 0) {
            ::dup2(fd, stream);
            ::close(fd);
        }
    }
    if (start.error_closed) {
        ::close(STDERR_FILENO);
    }
    ::close(how.terminal);
    if (start.terminal_unnamed) {
        hide_terminal_names();
    }
    // Every descriptor below the count taken, none left free.
    if (start.descriptors_open > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(start.descriptors_open) + 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = STDERR_FILENO + 1; fd < start.descriptors_open; ++fd) {
            ::dup2(STDIN_FILENO, fd);
        }
    }
    // The program meets the signals as a shell hands them to a job.
    hand_signals_to_job(start.shell);
    if (start.ignored_signal != 0) {
        (void)::signal(start.ignored_signal, SIG_IGN);
    }
    if (start.blocked_signal != 0) {
        sigset_t blocked;
        ::sigemptyset(&blocked);
        ::sigaddset(&blocked, start.blocked_signal);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    if (start.timer_signals_blocked) {
        sigset_t timer_signals;
        ::sigemptyset(&timer_signals);
        ::sigaddset(&timer_signals, SIGRTMIN);
        ::sigaddset(&timer_signals, SIGVTALRM);
        ::sigprocmask(SIG_BLOCK, &timer_signals, nullptr);
    }
    if (start.no_thread_to_be_had) {
        constexpr rlim_t gibibyte = rlim_t{1} << 30U;
        const rlimit large_stacks{.rlim_cur = 4 * gibibyte, .rlim_max = RLIM_INFINITY};
        const rlimit small_address_space{.rlim_cur = 2 * gibibyte, .rlim_max = RLIM_INFINITY};
        ::setrlimit(RLIMIT_STACK, &large_stacks);
        ::setrlimit(RLIMIT_AS, &small_address_space);
    }
    if (start.no_signals_queued) {
        const rlimit none_queued{.rlim_cur = 0, .rlim_max = 0};
        ::setrlimit(RLIMIT_SIGPENDING, &none_queued);
    }
    if (how.preloaded != nullptr) {
        ::setenv("LD_PRELOAD", how.preloaded->path().c_str(), 1);
        // Where the library tells of each slowed call, above the descriptors
        // the program opens for itself.
        const int signs = ::fcntl(how.slowed, F_DUPFD, 64); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::setenv("FIBONACCI_SLOWED_CALLS_FD", std::to_string(signs).c_str(), 1);
        if (start.slowed == Slowing::waits_only) {
            ::setenv("FIBONACCI_SLOWED_CALLS", "waits", 1);
        } else if (start.slowed == Slowing::stops_only) {
            ::setenv("FIBONACCI_SLOWED_CALLS", "stops", 1);
        } else if (start.slowed == Slowing::output_writes_only) {
            ::setenv("FIBONACCI_SLOWED_CALLS", "writes", 1);
        } else if (start.slowed == Slowing::looks_before_writes_only) {
            ::setenv("FIBONACCI_SLOWED_CALLS", "looks", 1);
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

// The children forked from here on are in a new PID namespace, the first
// of them its first process.
void enter_a_new_pid_namespace()
{
#if defined(__linux__)
    if (::unshare(CLONE_NEWPID) != 0) {
        give_up("unshare CLONE_NEWPID");
    }
#else
    errno = ENOSYS;
    give_up("unshare CLONE_NEWPID");
#endif
}

// As a process between the shell and the job: the signals the test sends
// the job's group are the job's business, not this one's.
void let_the_job_signals_go_by()
{
    for (const int signal_number : job_signals) {
        (void)::signal(signal_number, SIG_IGN);
    }
}

// As `unshare --pid --fork`: the program becomes the first process of a new
// PID namespace, and this process waits for it and passes its end on. It
// lets the signals that the test sends the job go by.
[[noreturn]] void be_namespace_parent(const ProgramStart& how)
{
    enter_a_new_pid_namespace();
    const pid_t program = ::fork();
    if (program == 0) {
        be_program(how);
    }
    record_started(how.started, program);
    let_the_job_signals_go_by();
    if (how.start.between == Between::pid_namespace_stopping) {
        (void)::signal(SIGTSTP, SIG_DFL);
    }
    end_as(program);
}

// As `setsid -w`: the program in a session of its own, with no controlling
// terminal, and this process waiting for it. It lets the terminal's
// signals go by, and passes the program's end on.
[[noreturn]] void be_session_parent(const ProgramStart& how)
{
    const pid_t program = ::fork();
    if (program == 0) {
        if (::setsid() < 0) {
            give_up("setsid");
        }
        be_program(how);
    }
    record_started(how.started, program);
    let_the_job_signals_go_by();
    end_as(program);
}

} // namespace

#if defined(__linux__)

namespace {

// Whether a child may do this: tried in a child of its own, which ends with
// the try.
bool allowed_in_a_child(bool (*attempt)())
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

bool pid_namespaces_allowed()
{
    return allowed_in_a_child([] { return ::unshare(CLONE_NEWPID) == 0; });
}

bool terminal_names_hideable()
{
    return allowed_in_a_child(hid_terminal_names);
}

#else

bool pid_namespaces_allowed()
{
    return false;
}

bool terminal_names_hideable()
{
    return false;
}

#endif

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

void record_started(int started, pid_t pid)
{
    (void)::write(started, &pid, sizeof pid);
}

bool first_of_a_namespace(Between between)
{
    return between == Between::pid_namespace || between == Between::pid_namespace_stopping;
}

void start_program(const ProgramStart& how)
{
    switch (how.start.between) {
    case Between::nothing:
        break;
    case Between::pid_namespace:
    case Between::pid_namespace_stopping:
        be_namespace_parent(how);
    case Between::own_session:
        be_session_parent(how);
    }
    be_program(how);
}

} // namespace terminal
