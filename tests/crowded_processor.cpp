#include "crowded_processor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>     // a process's processors, Linux's own
#include <sys/prctl.h> // a parent's death signal, Linux's own
#endif

namespace terminal {

namespace {

// Enough to slow the computation to seconds on any machine, and few enough
// that the program still answers its terminal at once.
constexpr int busy_processes = 3;

#if defined(__linux__)
// A process's processors are each thread's own: the program computes on a
// thread of its own. The main thread first, as a thread it starts later
// takes its processors.
bool set_processors_of_every_thread(pid_t program, const cpu_set_t& processors)
{
    if (::sched_setaffinity(program, sizeof processors, &processors) != 0) {
        return false;
    }
    std::error_code listing;
    for (const auto& task :
         std::filesystem::directory_iterator{"/proc/" + std::to_string(program) + "/task", listing}) {
        const pid_t thread = std::stoi(task.path().filename().string());
        // One that has ended meanwhile has nothing to compute.
        (void)::sched_setaffinity(thread, sizeof processors, &processors);
    }
    return true;
}
#endif

} // namespace

void CrowdedProcessor::crowd(pid_t program)
{
#if defined(__linux__)
    const int processor = ::sched_getcpu();
    if (program <= 0 || processor < 0) {
        ADD_FAILURE() << "no processor to share with the program";
        return;
    }
    cpu_set_t one{};
    CPU_SET(static_cast<std::size_t>(processor), &one);
    if (!set_processors_of_every_thread(program, one)) {
        ADD_FAILURE() << "sched_setaffinity: " << std::strerror(errno);
        return;
    }
    program_ = program;
    for (int count = 0; count < busy_processes; ++count) {
        const pid_t busy = ::fork();
        if (busy == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // NOLINT(cppcoreguidelines-pro-type-vararg)
            ::sched_setaffinity(0, sizeof one, &one);
            for (const volatile bool forever = true; forever;) {
            }
        }
        if (busy > 0) {
            busy_.push_back(busy);
        }
    }
#else
    // Nothing here to share the program's processor by: the case goes as
    // fast as the machine.
    static_cast<void>(program);
#endif
}

void CrowdedProcessor::free()
{
    for (const pid_t busy : busy_) {
        ::kill(busy, SIGKILL);
        ::waitpid(busy, nullptr, 0);
    }
    busy_.clear();
#if defined(__linux__)
    cpu_set_t every{};
    if (program_ > 0 && ::sched_getaffinity(0, sizeof every, &every) == 0) {
        (void)set_processors_of_every_thread(program_, every);
    }
#endif
    program_ = -1;
}

} // namespace terminal
