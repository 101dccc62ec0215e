/*
 * Drives an interactive shell on a pseudo-terminal and watches it from two sides: the text on its
 * screen, and what the process table says of the processes. The constructor forks the shell, waits
 * for its first prompt and records its terminal settings; the destructor ends what is left.
 * Commands follow one pattern: take the screen's length as a mark, type, then look for text after
 * the mark, so that older output cannot match. Starting a program sets program_started_at_ and,
 * once it is found, program_ and programs_parent_, on which the later state, signal and pause text
 * methods rely. The waits for the shell and its program poll against one shared deadline_.
 */
#include "real_shell.h"

#include "process_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h> // a child subreaper, Linux's own
#endif

namespace real_shell {

using namespace std::chrono_literals;
using process_table::current_system_call;
using process_table::every_process;
using process_table::process_stat;
using process_table::ProcessStat;

namespace {

// PS1 of every shell: no command line or output of the program holds it.
constexpr std::string_view prompt = "READY> ";
constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
constexpr std::string_view answer_label = "Broj iznosi:";

// The whole of `text` as a number, or nothing.
template <typename Number> std::optional<Number> number_in(std::string_view text, int base = 10)
{
    Number value{};
    const char* const begin = std::to_address(text.begin());
    const char* const end = std::to_address(text.end());
    const auto [last, failure] = std::from_chars(begin, end, value, base);
    // from_chars stops at the first character that does not fit, so "12x" converts but ends before
    // the x and is refused here. An empty text, a leading blank or plus sign, and a number too
    // large for the type give nothing as well.
    if (failure != std::errc{} || last != end) {
        return std::nullopt;
    }
    return value;
}

// The program's name as Linux keeps it, cut to 15 bytes.
constexpr std::string_view program_name = "fibonacci";

// Climbs from parent to parent until it meets the ancestor. A process that vanishes on the way, or
// a parent of 1 or less, ends the climb with false; a process does not count as its own ancestor.
bool descends_from(pid_t pid, pid_t ancestor)
{
    for (std::optional<ProcessStat> stat = process_stat(pid); stat && stat->parent > 1;
         stat = process_stat(stat->parent)) {
        if (stat->parent == ancestor) {
            return true;
        }
    }
    return false;
}

// Also through a start of its own in between, as `script` makes one.
std::optional<pid_t> program_started_by(pid_t shell)
{
    for (const pid_t pid : every_process()) {
        const std::optional<ProcessStat> stat = process_stat(pid);
        // A zombie keeps its name in the process table until it is reaped, so without the state
        // check a program that already ended could be taken for the running one.
        if (stat && stat->name == program_name && stat->state != 'Z' && descends_from(pid, shell)) {
            return pid;
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_at_blanks(std::string_view words)
{
    std::vector<std::string> split;
    std::istringstream stream{std::string{words}};
    for (std::string word; stream >> word;) {
        split.push_back(word);
    }
    return split;
}

std::string visible(std::string_view bytes)
{
    std::string shown;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        // Newlines and printable bytes stay, as do bytes from 0x80 up, which keeps UTF-8 text
        // whole. Carriage returns are dropped, and other control bytes are spelled out: escape,
        // 27, gives 27 / 16 = 1 and 27 % 16 = 11, so \x1b.
        if (byte == '\n' || (code >= 0x20 && code != 0x7f)) {
            shown += byte;
        } else if (byte != '\r') {
            constexpr std::string_view digits = "0123456789abcdef";
            shown += "\\x";
            shown += digits[code / 16U];
            shown += digits[code % 16U];
        }
    }
    return shown;
}

} // namespace

// The pointers lead into the strings themselves, so the vector has to outlive them and must not be
// changed while they are in use.
std::vector<char*> null_ended(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    // Not const: a const string's data() is the const char* that execve
    // does not take.
    std::ranges::transform(strings, std::back_inserter(pointers),
                           // cppcheck-suppress constParameterReference
                           [](std::string& each) { return each.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

std::optional<std::string> find_on_path(std::string_view name)
{
    const char* const path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): read before any thread
    std::istringstream folders{path != nullptr ? path : "/usr/bin:/bin"};
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty element of PATH means the current folder.
        std::string candidate = (folder.empty() ? std::string{"."} : folder) + "/" + std::string{name};
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<termios> parse_stty_settings(std::string_view words)
{
    std::vector<unsigned long> values;
    std::size_t start = 0;
    while (start <= words.size()) {
        // The last word has no colon after it, so min turns npos into the end of the text. For
        // "1:2" the words are cut at 0 to 1 and 2 to 3; start then becomes 4, past the size of 3,
        // and the loop ends. An empty word, as between two colons, is no number and refuses the
        // whole text.
        const std::size_t end = std::min(words.find(':', start), words.size());
        const std::optional<unsigned long> value =
            number_in<unsigned long>(words.substr(start, end - start), 16);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
        start = end + 1;
    }
    constexpr std::size_t flags = 4;
    // The four flag words must be followed by at least one control character.
    if (values.size() < flags + 1) {
        return std::nullopt;
    }
    termios settings{};
    settings.c_iflag = static_cast<tcflag_t>(values[0]);
    settings.c_oflag = static_cast<tcflag_t>(values[1]);
    settings.c_cflag = static_cast<tcflag_t>(values[2]);
    settings.c_lflag = static_cast<tcflag_t>(values[3]);
    std::size_t next = flags;
    for (cc_t& character : settings.c_cc) {
        // Control characters for which there is no word stay zero, and words beyond the array are
        // ignored.
        if (next < values.size()) {
            character = static_cast<cc_t>(values[next++]);
        }
    }
    return settings;
}

std::string stty_words(const termios& settings)
{
    std::ostringstream words;
    words << std::hex << settings.c_iflag << ':' << settings.c_oflag << ':' << settings.c_cflag << ':'
          << settings.c_lflag;
    for (const cc_t character : settings.c_cc) {
        // cc_t is a character type: without the cast the stream would write the raw byte instead
        // of its number, and parse_stty_settings could not read it back.
        words << ':' << static_cast<unsigned>(character);
    }
    return words.str();
}

std::string command_line_starting(const ShellKind& shell, const std::string& executable)
{
    // Quoted as every shell the table knows quotes: no quote inside.
    std::string line = "'" + executable + "' " + std::string{shell.options};
    if (!shell.start_argument.empty()) {
        line += " '" + std::string{shell.start_argument} + "'";
    }
    return line;
}

bool release_has(std::string_view package)
{
    // As scripts/install-deps tells: apt has a version of it to install.
    const std::optional<std::string> apt_cache = find_on_path("apt-cache");
    std::array<int, 2> ends{-1, -1};
    if (!apt_cache || ::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> arguments{*apt_cache, "policy", std::string{package}};
    // The answer is searched for an English label below, which a translated apt would not print.
    std::vector<std::string> environment{"LC_ALL=C"};
    std::vector<char*> argument_pointers = null_ended(arguments);
    std::vector<char*> environment_pointers = null_ended(environment);
    const pid_t asked = ::fork();
    if (asked == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        const int nowhere =
            ::open("/dev/null", O_WRONLY | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
        if (nowhere >= 0) {
            ::dup2(nowhere, STDERR_FILENO);
        }
        ::execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    std::string said;
    std::array<char, 512> chunk{};
    // The parent's own write end has to be closed before this loop: read returns 0 only when no
    // writer is left, and a copy held here would keep it waiting for good. After a failed fork
    // nothing is read.
    for (ssize_t got = 0; asked > 0 && (got = ::read(ends[0], chunk.data(), chunk.size())) > 0;) {
        said.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (asked > 0) {
        ::waitpid(asked, nullptr, 0);
    }
    constexpr std::string_view candidate = "\n  Candidate: ";
    const std::size_t at = said.find(candidate);
    // A package without an installable version is answered with "Candidate: (none)", so an opening
    // parenthesis right after the label means no. So does a missing label, as when apt knows
    // nothing of the package or could not be run.
    return at != std::string::npos && at + candidate.size() < said.size() &&
           said[at + candidate.size()] != '(';
}

ShellAtATerminal::ShellAtATerminal(const ShellKind& shell, const std::string& executable,
                                   Clock::time_point deadline)
    : PseudoTerminal{terminal::distinctive_settings()}
    , deadline_{deadline}
    , status_command_{shell.status_command}
    , settings_command_{shell.settings_command}
    , reading_mark_{shell.reading_mark.empty() ? prompt : shell.reading_mark}
{
    // shell_ is still -1 here, which tells end_every_process that there is nothing to end.
    if (terminal() < 0) {
        return;
    }
    // Set before the fork, so that the shell finds 24 rows of 80 columns from its first look at
    // the terminal.
    const winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    ::ioctl(controller(), TIOCSWINSZ, &size); // NOLINT(cppcoreguidelines-pro-type-vararg)
#if defined(__linux__)
    // What the shell leaves behind when it goes comes to the test, which
    // ends it with the cell.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1); // NOLINT(cppcoreguidelines-pro-type-vararg)
#endif
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> arguments{executable};
    std::ranges::move(split_at_blanks(shell.options), std::back_inserter(arguments));
    if (!shell.start_argument.empty()) {
        arguments.emplace_back(shell.start_argument);
    }
    // ENV names no file: where it is unset, ksh93 and mksh read the user's
    // own ~/.kshrc or ~/.mkshrc.
    std::vector<std::string> environment{
        "TERM=xterm", "PS1=" + std::string{prompt}, "PS2=", "HISTFILE=", "ENV=/dev/null", "LC_ALL=C"};
    // The shell gets this environment in place of the test's own; of the test's variables only
    // these four are passed on, and those that are unset are left out.
    for (const char* const name : {"PATH", "HOME", "USER", "LOGNAME"}) {
        if (const char* const value = std::getenv(name); value != nullptr) { // NOLINT(concurrency-mt-unsafe)
            environment.push_back(std::string{name} + "=" + value);
        }
    }
    std::vector<char*> argument_pointers = null_ended(arguments);
    std::vector<char*> environment_pointers = null_ended(environment);

    shell_ = ::fork();
    if (shell_ == 0) {
        // A session of its own, with the terminal as its controlling one,
        // as a terminal window starts its shell.
        ::setsid();
        ::ioctl(terminal(), TIOCSCTTY, 0); // NOLINT(cppcoreguidelines-pro-type-vararg)
        // TIOCSCTTY works only for a session leader without a controlling terminal, hence setsid
        // first. The copies made here are the streams that survive close_range, which closes
        // everything from 3 up; a copy of the controlling end kept open in the shell would prevent
        // the hang-up when close_window closes the test's.
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(terminal(), stream);
        }
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        // The signal mask survives execve, so a signal blocked in the test would otherwise stay
        // blocked in the shell and be inherited by its jobs.
        sigset_t none{};
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A signal that dumps core leaves no file in the build tree.
        const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    if (shell_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    // Typed ahead: the shell reads it once it reads at all.
    if (!shell.prompt_line.empty()) {
        enter(shell.prompt_line);
    }
    // Mark 0 takes a prompt from anywhere on the screen, as nothing was shown before this shell.
    if (!wait_for_prompt_after(0)) {
        ADD_FAILURE() << shell.name << " showed no prompt";
        return;
    }
    settings_at_start_ = reported_settings();
}

ShellAtATerminal::~ShellAtATerminal()
{
    free_the_processor();
    end_every_process();
}

// Whatever the cell started: everything in the shell's session, and
// whatever came to the test as the subreaper.
void ShellAtATerminal::end_every_process() const
{
    if (shell_ <= 0) {
        return;
    }
    const pid_t test = ::getpid();
    const auto give_up = Clock::now() + std::chrono::seconds{10};
    // One round is not enough: when a process dies, its children may come to the test as the
    // subreaper, and the next round finds them by their new parent. Other children of the test are
    // killed and reaped here too, since the parent is what counts. The time limit keeps a process
    // that will not go from holding up the test for ever.
    while (Clock::now() < give_up) {
        for (const pid_t pid : every_process()) {
            const std::optional<ProcessStat> stat = process_stat(pid);
            if (pid != test && stat && (stat->session == shell_ || stat->parent == test)) {
                ::kill(pid, SIGKILL);
            }
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // The loop above ends both when children are still running (0) and when there are none
        // (-1). Only ECHILD says that none is left.
        if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) {
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

void ShellAtATerminal::enter(std::string_view command_line)
{
    // The Enter key sends a carriage return, not a newline.
    type(std::string{command_line} + "\r");
}

void ShellAtATerminal::run(std::string_view command_line)
{
    // Taken before typing: a fast shell could show its prompt before a mark taken afterwards, and
    // the wait would then miss it.
    const std::size_t from = mark();
    enter(command_line);
    // The prompt after the command's own echo.
    if (!wait_for_prompt_after(from)) {
        ADD_FAILURE() << "no prompt came back after: " << command_line;
    }
}

// A shell that asks the terminal what it is at its start (fish does)
// waits for the answer: a VT220's, as a terminal window gives it.
void ShellAtATerminal::answer_the_terminal()
{
    const std::string& screen = screen_so_far();
    for (const std::string_view query : {"\x1b[c", "\x1b[0c"}) {
        for (std::size_t at = screen.find(query, answered_up_to_); at != std::string::npos;
             at = screen.find(query, at + 1)) {
            type("\x1b[?62;22c");
            // Moving past each answered query keeps the next call from answering it again, which
            // the shell would read as typed keys.
            answered_up_to_ = std::max(answered_up_to_, at + query.size());
        }
    }
    // A query whose end is still to come is looked for again.
    constexpr std::size_t longest_query = 4;
    // The last three bytes are kept for the next search, as a four-byte query may have come in
    // part: with 100 bytes on the screen the search resumes at 97. The outer max keeps it from
    // stepping back over a query just answered that ended at 100, and the inner min keeps a screen
    // shorter than three bytes from wrapping below zero.
    answered_up_to_ = std::max(answered_up_to_, screen.size() - std::min(screen.size(), longest_query - 1));
}

bool ShellAtATerminal::wait_for_text_after(std::size_t mark, std::string_view expected)
{
    return wait_for_either_after(mark, expected, expected);
}

bool ShellAtATerminal::wait_for_either_after(std::size_t mark, std::string_view one, std::string_view other)
{
    const auto shown = [this, mark](std::string_view text) {
        return screen_so_far().find(text, mark) != std::string::npos;
    };
    // The comma answers the terminal's queries before each look; a shell waiting for its answer
    // would never show the text. The screen is looked at before the clock, so a text already there
    // counts even when the deadline has passed.
    while ((answer_the_terminal(), !shown(one) && !shown(other))) {
        if (Clock::now() >= deadline_ || controller() < 0) {
            return false;
        }
        pollfd readable{.fd = controller(), .events = POLLIN, .revents = 0};
        ::poll(&readable, 1, 20);
    }
    return true;
}

bool ShellAtATerminal::wait_until(const std::function<bool()>& done)
{
    while (!done()) {
        if (Clock::now() >= deadline_) {
            return false;
        }
        pollfd readable{.fd = controller(), .events = POLLIN, .revents = 0};
        ::poll(&readable, 1, 2);
        // Reading the screen in each round also keeps the terminal's buffer from filling up, which
        // would block the writes of the very program being waited for.
        answer_the_terminal();
    }
    return true;
}

bool ShellAtATerminal::wait_for_prompt_after(std::size_t mark)
{
    // For a shell without a reading mark of its own, reading_mark_ is the prompt, and both
    // searches are the same.
    return wait_for_either_after(mark, prompt, reading_mark_);
}

bool ShellAtATerminal::wait_for_the_shell()
{
    // A prompt shown before the last pause text, as after a stop, does not mean that the program
    // is done. A pause text from before the program's start belongs to an earlier run: with the
    // start at 500, one at 300 is passed over and the search begins at 500, while one at 650 moves
    // it to 650.
    const std::size_t last_pause_text = screen_so_far().rfind(pause_text);
    return wait_for_prompt_after(last_pause_text == std::string::npos || last_pause_text < program_started_at_
                                     ? program_started_at_
                                     : last_pause_text);
}

void ShellAtATerminal::start_program(std::string_view command_line, std::string_view answer)
{
    start_unwatched(command_line);
    if (!wait_for_text_after(program_started_at_, "zelis: ")) {
        ADD_FAILURE() << "the program did not ask";
        return;
    }
    // The program is looked for before the answer is typed: while it waits for input it stays in
    // the process table, but once answered it could end before being found.
    if (find_the_program()) {
        type(answer);
    }
}

void ShellAtATerminal::start_program_out_of_sight(std::string_view command_line)
{
    start_unwatched(command_line);
    const bool asks = wait_until([this] {
        const std::optional<pid_t> found = program_started_by(shell_);
        const std::optional<ProcessStat> stat = found ? process_stat(*found) : std::nullopt;
        // With no question on the screen to wait for, being asleep is taken as the sign that the
        // program waits for its answer.
        return stat && stat->state == 'S';
    });
    if (!asks) {
        ADD_FAILURE() << "the program did not ask";
        return;
    }
    (void)find_the_program();
}

bool ShellAtATerminal::find_the_program()
{
    const std::optional<pid_t> found = program_started_by(shell_);
    if (!found) {
        ADD_FAILURE() << "no program started by the shell";
        return false;
    }
    program_ = *found;
    const std::optional<ProcessStat> stat = process_stat(program_);
    // Recorded now, because the process table names a new parent as soon as this one dies.
    programs_parent_ = stat ? stat->parent : -1;
    return true;
}

bool ShellAtATerminal::wait_for_program_in(std::initializer_list<long> system_calls)
{
    // Goes by program_, so the program has to have been found first.
    if (!wait_until([this, system_calls] {
            return std::ranges::find(system_calls, current_system_call(program_)) != system_calls.end();
        })) {
        ADD_FAILURE() << "the program never came to one of the system calls it was waited for in";
        return false;
    }
    return true;
}

void ShellAtATerminal::start_unwatched(std::string_view command_line)
{
    // The echo of the command line comes after this mark too, so a text looked for from here must
    // not occur in the command line itself.
    program_started_at_ = mark();
    enter(command_line);
}

bool ShellAtATerminal::programs_parent_ends()
{
    while (programs_parent_alive()) {
        if (Clock::now() >= deadline_) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool ShellAtATerminal::programs_parent_alive() const
{
    const std::optional<ProcessStat> stat =
        programs_parent_ > 0 ? process_stat(programs_parent_) : std::nullopt;
    // A zombie has ended though it is still listed. The session check guards against a process
    // number given anew to a process outside the shell's session.
    return stat && stat->state != 'Z' && stat->session == shell_;
}

bool ShellAtATerminal::shell_alive() const
{
    const std::optional<ProcessStat> stat = shell_ > 0 ? process_stat(shell_) : std::nullopt;
    return stat && stat->state != 'Z';
}

std::optional<char> ShellAtATerminal::program_state() const
{
    const std::optional<ProcessStat> stat = program_ > 0 ? process_stat(program_) : std::nullopt;
    // Once the program is reaped its number may go to another process; one with a different name
    // counts as the program being gone.
    if (!stat || stat->name != program_name) {
        return std::nullopt;
    }
    return stat->state;
}

bool ShellAtATerminal::wait_for_program_state(std::string_view states)
{
    std::optional<char> now;
    // A program that is gone has no state and matches none, so the wait runs to the deadline and
    // reports a '-'.
    while (!(now = program_state()) || states.find(*now) == std::string_view::npos) {
        if (Clock::now() >= deadline_) {
            ADD_FAILURE() << "the program's state stayed " << now.value_or('-') << ", not one of " << states;
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void ShellAtATerminal::send_to_program(int signal_number) const
{
    // While no program was found program_ is -1, and kill with -1 would signal every process the
    // test is permitted to reach.
    if (program_ > 0) {
        ::kill(program_, signal_number);
    }
}

bool ShellAtATerminal::wait_until_quiet()
{
    while ((settings().c_lflag & ECHO) != 0U) {
        if (Clock::now() >= deadline_) {
            ADD_FAILURE() << "the terminal did not turn quiet";
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int ShellAtATerminal::pause_texts_shown()
{
    const std::string& screen = screen_so_far();
    int count = 0;
    // Counting from the program's start leaves out the pause texts of earlier runs on the same
    // screen.
    for (std::size_t at = screen.find(pause_text, program_started_at_); at != std::string::npos;
         at = screen.find(pause_text, at + pause_text.size())) {
        ++count;
    }
    return count;
}

bool ShellAtATerminal::wait_for_pause_texts(int times)
{
    // More pause texts than asked for also end the wait; a test that needs an exact number checks
    // pause_texts_shown afterwards.
    while ((answer_the_terminal(), pause_texts_shown() < times)) {
        if (Clock::now() >= deadline_ || controller() < 0) {
            ADD_FAILURE() << "the pause text was shown " << pause_texts_shown() << " times, not " << times;
            return false;
        }
        pollfd readable{.fd = controller(), .events = POLLIN, .revents = 0};
        ::poll(&readable, 1, 20);
    }
    return true;
}

void ShellAtATerminal::crowd_the_processor()
{
    crowd_.crowd(program_);
}

void ShellAtATerminal::free_the_processor()
{
    crowd_.free();
}

bool ShellAtATerminal::computing_at(std::string_view moment)
{
    // The screen is read before the processor is given back: in the other order the program could
    // finish in between, and a moment that was met would be reported as missed.
    const bool computing = screen_so_far().find(answer_label, program_started_at_) == std::string::npos;
    free_the_processor();
    if (!computing) {
        ADD_FAILURE() << "the computation was over before " << moment << ": this cell did not get its moment";
    }
    return computing;
}

std::optional<std::string> ShellAtATerminal::reported_word(std::string_view command_line,
                                                           std::string_view label)
{
    const std::size_t from = mark();
    enter(command_line);
    if (!wait_for_text_after(from, label)) {
        ADD_FAILURE() << "the shell did not answer: " << command_line;
        return std::nullopt;
    }
    // For "status=130" and a line end, word is the position of the 1 and end that of the carriage
    // return, so "130" is cut out. The label must not stand in the command line, whose echo is
    // searched as well.
    const std::size_t word = screen_so_far().find(label, from) + label.size();
    // The output may arrive in pieces; without waiting for the line end, "13" could be taken for
    // "130".
    if (!wait_for_text_after(word, "\r\n")) {
        return std::nullopt;
    }
    const std::size_t end = screen_so_far().find("\r\n", word);
    std::string found = screen_so_far().substr(word, end - word);
    // Waiting for the prompt leaves the shell ready for the next line. When none comes the case
    // fails, but the word already read is still returned.
    if (!wait_for_prompt_after(end)) {
        ADD_FAILURE() << "no prompt came back after: " << command_line;
    }
    return found;
}

std::optional<int> ShellAtATerminal::reported_status()
{
    const std::optional<std::string> word = reported_word(status_command_, "status=");
    return word ? number_in<int>(*word) : std::nullopt;
}

std::optional<termios> ShellAtATerminal::reported_settings()
{
    const std::optional<std::string> word = reported_word(settings_command_, "settings=");
    return word ? parse_stty_settings(*word) : std::nullopt;
}

void ShellAtATerminal::close_window()
{
    // Takes in what was shown so far, as nothing more can be read from the terminal once it is
    // closed.
    screen_so_far();
    close_terminal();
}

bool ShellAtATerminal::program_ends()
{
    std::optional<char> state;
    // A zombie counts as ended, so the answer does not depend on how soon its parent reaps it.
    while ((state = program_state()) && *state != 'Z') {
        if (Clock::now() >= deadline_) {
            ADD_FAILURE() << "the program is left running, in state " << *state
                          << (*state == 'R' ? " (spinning)" : "");
            return false;
        }
        // The test is the subreaper of what the shell leaves.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void ShellAtATerminal::kill_the_shell() const
{
    ::kill(shell_, SIGKILL);
}

void ShellAtATerminal::kill_programs_ancestor(int generations) const
{
    pid_t ancestor = program_;
    // One generation is the program's parent, two its grandparent: with a script started by the
    // shell and running the program, 1 ends the script and 2 would reach the shell, which is
    // spared below. The number must not lead past the shell, whose own parent is the test. An
    // ancestor that is gone ends the climb with -1, and nothing is killed.
    for (int generation = 0; generation < generations && ancestor > 1; ++generation) {
        const std::optional<ProcessStat> stat = process_stat(ancestor);
        ancestor = stat ? stat->parent : -1;
    }
    if (ancestor > 1 && ancestor != shell_) {
        ::kill(ancestor, SIGKILL);
    }
}

bool ShellAtATerminal::wait_for_a_foreground_job()
{
    // The shell leads its session, and its own group is the foreground one
    // while it reads its commands.
    return wait_until([this] {
        // A failed call gives -1, which counts as no job yet, so the wait goes on.
        const pid_t foreground = ::tcgetpgrp(controller());
        return foreground > 0 && foreground != shell_;
    });
}

std::string ShellAtATerminal::last_lines(std::size_t count)
{
    const std::string shown = visible(screen_so_far());
    std::size_t start = shown.size();
    // Steps back over count + 1 newlines, so the unfinished last line, often a prompt, comes on
    // top of the count. For "a\nb\nc" and a count of 1, start goes from 5 to 3 to 1, and the
    // result is "\nb\nc", its leading newline included. A shorter screen is returned whole.
    for (std::size_t lines = 0; lines <= count && start > 0; ++lines) {
        const std::size_t line_end = shown.rfind('\n', start - 1);
        start = line_end == std::string::npos ? 0 : line_end;
    }
    return shown.substr(start);
}

} // namespace real_shell
