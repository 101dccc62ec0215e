#ifndef FIBONACCI_PROCESS_TABLE_H
#define FIBONACCI_PROCESS_TABLE_H

// What Linux's /proc tells of the processes a test started: the program's
// state while it runs, whose child it is. Elsewhere there is nothing to
// tell, and each answers nothing.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace process_table {

// A process as /proc/PID/stat tells it: its name (as Linux keeps it, cut to
// 15 bytes), state (R, S, T, Z, ...), parent and session.
struct ProcessStat {
    std::string name;
    char state = '?';
    pid_t parent = -1;
    pid_t session = -1;
};

std::optional<ProcessStat> process_stat(pid_t pid);

// The system call the process is in, by its number, as /proc/PID/syscall
// tells it while the process is asleep or stopped; none while it runs.
std::optional<long> current_system_call(pid_t pid);

std::vector<pid_t> every_process();

std::vector<pid_t> children_of(pid_t parent);

} // namespace process_table

#endif
