/*
 * Answers questions about processes from Linux's /proc, reading afresh at each call and keeping
 * nothing between calls. What cannot be opened or parsed becomes an empty answer, not an error.
 * children_of lists the pids first and then asks for the stat of each, so a process that ends in
 * between just drops out.
 */
#include "process_table.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

namespace process_table {

std::optional<ProcessStat> process_stat(pid_t pid)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    // The name is in parentheses and may hold blanks and parentheses itself.
    const std::size_t open = line.find('(');
    // The last parenthesis ends the name: in `7 (a) b) S 1 7 7` the name is `a) b`, and ` S 1 7 7`
    // is left for the fields.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest{line.substr(close + 1)};
    pid_t group = -1;
    // The group is read only to get past it to the session.
    rest >> stat.state >> stat.parent >> group >> stat.session;
    if (!rest) {
        return std::nullopt;
    }
    return stat;
}

std::optional<long> current_system_call(pid_t pid)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/syscall"};
    long number = -1;
    if (!(file >> number) || number < 0) {
        return std::nullopt; // "running", or -1 outside any call
    }
    return number;
}

std::vector<pid_t> every_process()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc", error}) {
        const std::string name = entry.path().filename().string();
        const char* const end = std::to_address(name.end());
        pid_t pid = 0;
        // The number must fill the whole name: `42` counts, `self` and `42x` do not.
        if (const auto [last, failure] = std::from_chars(name.data(), end, pid);
            failure == std::errc{} && last == end) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    for (const pid_t pid : every_process()) {
        if (const std::optional<ProcessStat> stat = process_stat(pid); stat && stat->parent == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

} // namespace process_table
