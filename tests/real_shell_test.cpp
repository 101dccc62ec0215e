// The program at a real interactive shell in a pseudo-terminal: one table
// of rows, each a scenario in steps any shell takes (a command line typed,
// keys, a signal sent to the program, the window closed, a wait for a line
// or for the program's state), run in every shell the table knows where it
// makes sense (no stops where the shell has no job control). Each
// cell, a row in a shell, is a test of its own: `--list` names them, with
// what CTest needs to know of each, and `--cell SHELL.ROW` runs one.

#include "real_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;
using real_shell::ShellAtATerminal;
using real_shell::ShellKind;

constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
constexpr std::string_view answer_label = "Broj iznosi:";
constexpr std::string_view credit_line = "\nProgram napravio: Dorvatin\n";
// What a typed line that reached the shell as a command would show; its
// echo shows LEAK""ED.
constexpr std::string_view leaked = "LEAKED";
constexpr std::string_view leaking_line = "echo LEAK\"\"ED\r";

// Well inside the cell's CTest timeout, so that a cell that goes wrong
// fails by itself rather than being killed.
constexpr auto cell_budget = 45s;

constexpr std::array shells{
    ShellKind{.name = "bash",
              .executable = "bash",
              .package = "bash",
              .options = "--norc --noprofile -i",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*"},
    ShellKind{.name = "dash",
              .executable = "dash",
              .package = "dash",
              .options = "-i",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .kill_continues_a_stopped_job = false},
    ShellKind{.name = "zsh",
              .executable = "zsh",
              .package = "zsh",
              .options = "-f -i",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .reading_mark = "\x1b[?2004h"},
    ShellKind{.name = "yash",
              .executable = "yash",
              .package = "yash",
              .options = "--norcfile --noprofile -i",
              .prompt_line = R"(PS1="READ""Y> ")",
              .signal_status_base = 384,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .after_a_stop = ShellKind::AfterAStop::fg_lines_settings_back,
              .kill_continues_a_stopped_job = false},
    ShellKind{.name = "mksh",
              .executable = "mksh",
              .package = "mksh",
              .options = "-i",
              .prompt_line = R"(PS1="READ""Y> ")",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*"},
    ShellKind{.name = "ksh",
              .executable = "ksh",
              .package = "ksh",
              .options = "-i",
              .signal_status_base = 256,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .after_a_stop = ShellKind::AfterAStop::jobs_settings_back_at_fg,
              // ksh93 reads another line after one that ends with a
              // function's definition before it runs either.
              .function_closing = "; }; :",
              .reads_nothing_after_a_stop_with_sigttou_ignored = true},
    ShellKind{
        .name = "fish",
        .executable = "fish",
        .package = "fish",
        .options = "--no-config -i -C",
        .start_argument =
            R"(function fish_prompt; printf "READ""Y> "; end; set -g fish_greeting; set -g fish_autosuggestion_enabled 0)",
        .signal_status_base = 128,
        .status_command = R"(echo "st""atus=$status")",
        .settings_command = R"*(echo "sett""ings="(stty -g))*",
        .flow_control = false,
        .after_a_stop = ShellKind::AfterAStop::jobs_settings_back_at_fg,
        .job_control_off = "status job-control none",
        .function_opening = "function run_it; ",
        .function_closing = "; end",
        .kill_the_stopped_job = "kill (jobs -p %1)",
        .kill_continues_a_stopped_job = false,
        .fg_reports_the_jobs_status = false,
        .jobs_keep_ignored_sigint = false},
    ShellKind{.name = "ash",
              .executable = "busybox",
              .package = "busybox",
              .options = "ash -i",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .steady_after_bg = false,
              .kill_continues_a_stopped_job = false},
    ShellKind{.name = "tcsh",
              .executable = "tcsh",
              .package = "tcsh",
              .options = "-f -i",
              .prompt_line = R"(set prompt="READ""Y> ")",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$status")",
              .settings_command = R"*(echo "sett""ings=`stty -g`")*",
              .interrupted_status = 1,
              .job_control_off = {},
              .both_streams_into = "|&",
              .ignore_sigint = {},
              .ignore_sigttou = {},
              .function_opening = {}},
    ShellKind{.name = "posh",
              .executable = "posh",
              .package = "posh",
              .options = "-i",
              .prompt_line = R"(PS1="READ""Y> ")",
              .signal_status_base = 128,
              .status_command = R"(echo "st""atus=$?")",
              .settings_command = R"*(echo "sett""ings=$(stty -g)")*",
              .job_control = false},
};

// A row's scenario and what must hold after, in the shell at hand.
// It lives within the test that holds what it refers to.
struct Cell {
    ShellAtATerminal& at;          // NOLINT(cppcoreguidelines-avoid-const-or-ref-data-members)
    const ShellKind& shell;        // NOLINT(cppcoreguidelines-avoid-const-or-ref-data-members)
    const std::string& executable; // NOLINT(cppcoreguidelines-avoid-const-or-ref-data-members)
    // The answer goes through a reader that shows it on the screen (`| tee
    // log`) only after it took it off the pipe: where the reader is slow
    // between the two, the pause text, which waited for the pipe to be
    // empty, comes first, and the answer right after it.
    bool answer_shown_by_a_reader = false;

    [[nodiscard]] int status_of_signal(int signal_number) const
    {
        if (signal_number == SIGINT && shell.interrupted_status != 0) {
            return shell.interrupted_status;
        }
        return shell.signal_status_base + signal_number;
    }
    // Where none was found, what is compared with them is empty settings, and fails.
    [[nodiscard]] const termios& settings_at_the_start() const
    {
        static const termios none{};
        const std::optional<termios>& found = at.settings_at_the_start();
        return found ? *found : none;
    }
};

std::string program_command_line()
{
    return "'" + std::string{FIBONACCI_PROGRAM} + "'";
}

// As `script -qc` and many scripts start a program: a shell in between
// that waits for it.
std::string program_under_sh_c()
{
    std::string line{"sh -c \""};
    line += program_command_line();
    line += "; true\"";
    return line;
}

// The index whose computation is the moment of a row that acts while the
// program computes: seconds long with the processor crowded.
std::string computing_answer()
{
    return std::to_string(FIBONACCI_COMPUTING_INDEX) + "\r";
}

void start_at_the_pause(Cell& cell)
{
    cell.at.start_program(program_command_line(), "10\r");
    cell.at.wait_for_pause_texts(1);
}

void crowd_and_start_computing(Cell& cell)
{
    cell.at.start_program(program_command_line(), "");
    cell.at.crowd_the_processor();
    cell.at.type(computing_answer());
    cell.at.wait_until_quiet();
}

// The program stopped, and the shell back at its prompt with its own
// settings on the terminal.
void stopped_at_the_shell(Cell& cell, std::size_t since)
{
    cell.at.wait_for_program_state("T");
    if (!cell.at.wait_for_prompt_after(since)) {
        ADD_FAILURE() << "the shell showed no prompt once the program stopped";
    }
}

void expect_same_settings(const std::optional<termios>& found, const termios& expected, std::string_view when)
{
    if (!found) {
        ADD_FAILURE() << "the shell told no settings " << when;
    } else if (!terminal::same_settings(*found, expected)) {
        ADD_FAILURE() << "the terminal's settings " << when << " are " << real_shell::stty_words(*found)
                      << ", not " << real_shell::stty_words(expected);
    }
}

// Where a shell decides for itself what a job that was killed leaves (zsh
// keeps it, turning line mode and echo back on), what must hold is that the
// shell reads its lines as it did: with line mode and echo, and every field
// that the program never changes as it was.
void expect_lines_read_as_at_the_start(const std::optional<termios>& found, const termios& at_the_start)
{
    if (!found) {
        ADD_FAILURE() << "the shell told no settings at the end";
        return;
    }
    constexpr tcflag_t lines_echoed = ICANON | ECHO;
    termios program_fields_aside = *found;
    constexpr tcflag_t programs_local_modes = ICANON | ECHO | IEXTEN;
    program_fields_aside.c_lflag =
        (found->c_lflag & ~programs_local_modes) | (at_the_start.c_lflag & programs_local_modes);
    program_fields_aside.c_cc[VMIN] = at_the_start.c_cc[VMIN];
    program_fields_aside.c_cc[VTIME] = at_the_start.c_cc[VTIME];
    if ((found->c_lflag & lines_echoed) != lines_echoed ||
        !terminal::same_settings(program_fields_aside, at_the_start)) {
        ADD_FAILURE() << "the terminal's settings at the end are " << real_shell::stty_words(*found)
                      << ": not lines echoed, or not otherwise as at the start, "
                      << real_shell::stty_words(at_the_start);
    }
}

// One of `expected`, where the shell and the program race, each outcome sound.
void expect_settings_among(const std::optional<termios>& found, const std::vector<termios>& expected,
                           std::string_view when)
{
    if (expected.size() == 1 || !found) {
        expect_same_settings(found, expected.front(), when);
        return;
    }
    if (std::ranges::none_of(
            expected, [&found](const termios& each) { return terminal::same_settings(*found, each); })) {
        std::string words;
        for (const termios& each : expected) {
            words += (words.empty() ? "" : " or ") + real_shell::stty_words(each);
        }
        ADD_FAILURE() << "the terminal's settings " << when << " are " << real_shell::stty_words(*found)
                      << ", not " << words;
    }
}

// What the screen shows of `bytes`: without the terminal's control
// sequences (a shell's colours, its window title, its cursor moves) and
// carriage returns.
std::string without_controls(std::string_view bytes)
{
    std::string shown;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        if (byte == '\r') {
            continue;
        }
        if (byte != '\x1b' || at + 1 == bytes.size()) {
            shown += byte;
            continue;
        }
        const char kind = bytes[++at];
        if (kind == '[') {
            // Parameters, then one final byte from @ to ~.
            while (at + 1 < bytes.size() && (bytes[at + 1] < '@' || bytes[at + 1] > '~')) {
                ++at;
            }
            ++at;
        } else if (kind == ']') {
            // To BEL, or to ESC \.
            while (at + 1 < bytes.size() && bytes[at + 1] != '\x07' && bytes[at + 1] != '\x1b') {
                ++at;
            }
            at += bytes.substr(at + 1, 1) == "\x1b" ? 2U : 1U;
        } else if (kind == '(' || kind == ')') {
            ++at;
        }
    }
    return shown;
}

// Where the program's output goes: to the screen, or elsewhere (`>
// /dev/null`), where the screen shows only the pause.
enum class Answer : unsigned char { on_the_screen, elsewhere };

// The answer before the first pause text, and every pause text on a line
// of its own; nothing typed ran as a command.
void expect_a_sound_screen(Cell& cell, Answer answer_goes = Answer::on_the_screen)
{
    const std::string screen =
        without_controls(std::string_view{cell.at.screen_so_far()}.substr(cell.at.program_started_at()));
    const std::size_t first = screen.find(pause_text);
    if (first != std::string::npos && answer_goes == Answer::on_the_screen) {
        const std::string before = screen.substr(0, first);
        const std::size_t answer = before.find(answer_label);
        const bool answer_before =
            answer != std::string::npos && before.find(credit_line, answer) != std::string::npos;
        const std::string_view after = std::string_view{screen}.substr(first + pause_text.size());
        const bool answer_right_after = cell.answer_shown_by_a_reader && answer == std::string::npos &&
                                        after.starts_with(answer_label) &&
                                        after.find(credit_line) != std::string_view::npos;
        if (!answer_before && !answer_right_after) {
            ADD_FAILURE() << "the pause text came before the answer";
        }
    }
    for (std::size_t at = first; at != std::string::npos; at = screen.find(pause_text, at + 1)) {
        if (at == 0 || screen[at - 1] != '\n') {
            ADD_FAILURE() << "a pause text not on a line of its own";
        }
    }
    if (screen.find(leaked) != std::string::npos) {
        ADD_FAILURE() << "what was typed for the program reached the shell as a command";
    }
}

// What must hold once the program has ended at the shell.
// A status of nothing: the shell reports one of its own, not the program's.
void expect_the_end(Cell& cell, std::optional<int> status, const std::vector<termios>& settings,
                    int pause_texts, Answer answer_goes = Answer::on_the_screen)
{
    if (!cell.at.wait_for_the_shell()) {
        ADD_FAILURE() << "the shell showed no prompt after the program";
    }
    if (status) {
        EXPECT_EQ(cell.at.reported_status(), *status) << "the status as " << cell.shell.name << " reports it";
    }
    expect_settings_among(cell.at.reported_settings(), settings, "after the program");
    EXPECT_EQ(cell.at.pause_texts_shown(), pause_texts) << "how many times the pause text was shown";
    expect_a_sound_screen(cell, answer_goes);
    EXPECT_TRUE(cell.at.program_ends());
}

void expect_a_clean_end(Cell& cell, int status, int pause_texts)
{
    expect_the_end(cell, status, {cell.settings_at_the_start()}, pause_texts);
}

// Once the window is gone, only the program's end can be seen.
void expect_the_end_of_a_closed_window(Cell& cell)
{
    cell.at.close_window();
    EXPECT_TRUE(cell.at.program_ends());
}

void a_key(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
}

void ctrl_c_at_the_pause(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.type("\x03");
    expect_a_clean_end(cell, cell.status_of_signal(SIGINT), 1);
}

void ctrl_backslash_at_the_pause(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.type("\x1c");
    expect_a_clean_end(cell, cell.status_of_signal(SIGQUIT), 1);
}

void ctrl_c_while_computing(Cell& cell)
{
    crowd_and_start_computing(cell);
    cell.at.type("\x03");
    if (cell.at.computing_at("Ctrl-C")) {
        expect_a_clean_end(cell, cell.status_of_signal(SIGINT), 0);
    }
}

void ctrl_backslash_while_computing(Cell& cell)
{
    crowd_and_start_computing(cell);
    cell.at.type("\x1c");
    if (cell.at.computing_at("Ctrl-\\")) {
        expect_a_clean_end(cell, cell.status_of_signal(SIGQUIT), 0);
    }
}

void keys_typed_while_computing(Cell& cell)
{
    crowd_and_start_computing(cell);
    cell.at.type(leaking_line);
    if (cell.at.computing_at("the keys")) {
        cell.at.wait_for_pause_texts(1);
        cell.at.type("x");
        expect_a_clean_end(cell, 0, 1);
    }
}

// Stopped by `stop` at the pause, then the shell's settings checked at its
// prompt.
void stopped_at_the_pause(Cell& cell, const std::function<void()>& stop)
{
    start_at_the_pause(cell);
    const std::size_t since = cell.at.mark();
    stop();
    stopped_at_the_shell(cell, since);
}

void back_at_the_pause(Cell& cell, int pause_texts)
{
    cell.at.enter("fg");
    cell.at.wait_for_pause_texts(pause_texts);
    cell.at.type("x");
}

void ctrl_z_then_fg(Cell& cell)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "at the stop");
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

void ctrl_z_then_bg_then_fg(Cell& cell)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    cell.at.run("bg");
    // In the background at the pause: waiting, or stopped by the terminal.
    cell.at.wait_for_program_state("ST");
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

// The settings the shell has once a job it saw stopped by a SIGSTOP from
// outside is done, `change` made at its prompt meanwhile; after `bg`, more
// than one may be sound.
std::vector<termios> settings_after_a_sigstop(Cell& cell, const std::optional<termios>& at_the_stop,
                                              bool sent_to_the_background,
                                              const std::function<void(termios&)>& change)
{
    termios expected = cell.settings_at_the_start();
    switch (cell.shell.after_a_stop) {
    case ShellKind::AfterAStop::nothing:
        change(expected);
        return {expected};
    case ShellKind::AfterAStop::jobs_settings_back_at_fg:
        return {expected};
    case ShellKind::AfterAStop::fg_lines_settings_back:
        if (!at_the_stop) {
            ADD_FAILURE() << "the shell told no settings at the stop";
            return {expected};
        }
        // Continued by `bg` while yash had its recorded settings, the
        // program's own, on the terminal for the command, the program gives
        // the shell's back, and yash records those at `fg`'s line, unless
        // its line editor had the terminal by then.
        std::vector<termios> sound{*at_the_stop};
        change(sound.front());
        if (sent_to_the_background) {
            sound.push_back(expected);
        }
        return sound;
    }
    return {expected};
}

// Stopped at the pause by a SIGSTOP from outside, `command_line` (a change,
// `bg`, or nothing) at the shell, then `fg`.
void sigstop_then_fg_after(Cell& cell, std::string_view command_line,
                           const std::function<void(termios&)>& change)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.send_to_program(SIGSTOP); });
    const std::optional<termios> at_the_stop = cell.at.reported_settings();
    if (!command_line.empty()) {
        cell.at.run(command_line);
    }
    if (command_line == "bg") {
        // In the background at the pause: waiting, or stopped by the terminal.
        cell.at.wait_for_program_state("ST");
    }
    back_at_the_pause(cell, 2);
    expect_the_end(cell, 0, settings_after_a_sigstop(cell, at_the_stop, command_line == "bg", change), 2);
}

void no_change(termios& /*settings*/) {}

void sigstop_then_fg(Cell& cell)
{
    sigstop_then_fg_after(cell, "", no_change);
}

void sigstop_then_bg_then_fg(Cell& cell)
{
    sigstop_then_fg_after(cell, "bg", no_change);
}

// A setting the person changed at the shell while the program was stopped
// stays once the program is done.
void sigstop_then_stty_ixon_off_then_fg(Cell& cell)
{
    sigstop_then_fg_after(cell, "stty -ixon",
                          [](termios& settings) { settings.c_iflag &= ~static_cast<tcflag_t>(IXON); });
}

void sigstop_then_stty_intr_then_fg(Cell& cell)
{
    sigstop_then_fg_after(cell, "stty intr ^G", [](termios& settings) { settings.c_cc[VINTR] = 0x07; });
}

void ctrl_z_while_computing_then_fg(Cell& cell)
{
    crowd_and_start_computing(cell);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    if (!cell.at.computing_at("Ctrl-Z")) {
        return;
    }
    stopped_at_the_shell(cell, since);
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "at the stop");
    back_at_the_pause(cell, 1);
    expect_a_clean_end(cell, 0, 1);
}

void ctrl_z_while_computing_then_bg_until_the_pause(Cell& cell)
{
    crowd_and_start_computing(cell);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    if (!cell.at.computing_at("Ctrl-Z")) {
        return;
    }
    stopped_at_the_shell(cell, since);
    cell.at.run("bg");
    cell.at.wait_for_text_after(since, "Program napravio: Dorvatin\r\n");
    cell.at.wait_for_program_state("ST");
    back_at_the_pause(cell, 1);
    expect_a_clean_end(cell, 0, 1);
}

// Whether `unshare` may make a PID namespace here, as root may.
bool pid_namespaces_allowed()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe, cert-env33-c): a fixed command line, before any thread
    return std::system("unshare --pid --fork true >/dev/null 2>&1") == 0;
}

// Under `script` with SHELL unset, its `sh -c` leads a session of its own,
// with the program in its group: no shell there can stop the program, and
// the system discards a stop from the keyboard. Ctrl-Z changes nothing that
// a person sees, and the next key ends the pause.
void ctrl_z_at_the_pause_under_script_as(Cell& cell, std::string_view shell_setting)
{
    cell.at.start_program("env " + std::string{shell_setting} + " script -qc \"" + program_command_line() +
                              "\" /dev/null",
                          "10\r");
    cell.at.wait_for_pause_texts(1);
    cell.at.type("\x1a");
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
}

void ctrl_z_at_the_pause_under_script(Cell& cell)
{
    ctrl_z_at_the_pause_under_script_as(cell, "-u SHELL");
}

// With SHELL=/bin/bash, `bash -c` takes the place of `sh -c`: it runs its
// one command in its own place, and the program leads script's session
// itself. No shell there can stop it either.
void ctrl_z_at_the_pause_under_script_with_bash(Cell& cell)
{
    ctrl_z_at_the_pause_under_script_as(cell, "SHELL=/bin/bash");
}

// A continue that ended no stop looks to the program like the end of a
// SIGSTOP it could not see, after which a shell may have shown its own
// lines: each one shows the pause text again, once, on a line of its own,
// and the pause goes on.
void extra_continues_at_the_pause(Cell& cell)
{
    constexpr int continues = 2;
    start_at_the_pause(cell);
    for (int count = 1; count <= continues; ++count) {
        // Asleep, waiting for the key: not still on its way there.
        cell.at.wait_for_program_state("S");
        cell.at.send_to_program(SIGCONT);
        cell.at.wait_for_pause_texts(1 + count);
    }
    cell.at.wait_for_program_state("S");
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1 + continues);
}

void ctrl_s_then_ctrl_z_then_ctrl_q_then_fg(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.hold_output();
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    cell.at.wait_for_program_state("T");
    cell.at.type("\x11");
    stopped_at_the_shell(cell, since);
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

// Its answer elsewhere (`> /dev/null`), the pause text is what Ctrl-S
// holds up; a Ctrl-Z while the program waits for room to write it, or in
// its write (Ctrl-Z lets the held output go as it raises its signal), then
// Ctrl-Q, `fg`: the text once, whole, once the program has the terminal
// again.
void ctrl_z_while_the_pause_text_is_held_then_ctrl_q_then_fg(Cell& cell)
{
    cell.at.start_program_out_of_sight(program_command_line() + " > /dev/null");
    cell.at.hold_output();
    cell.at.type("10\r");
    if (!cell.at.wait_for_program_in({SYS_pselect6, SYS_write})) {
        return;
    }
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    cell.at.wait_for_program_state("T");
    cell.at.type("\x11");
    stopped_at_the_shell(cell, since);
    back_at_the_pause(cell, 1);
    expect_the_end(cell, 0, {cell.settings_at_the_start()}, 1, Answer::elsewhere);
}

// The same shell started at the shell; once it is gone, no shell can
// bring the program back, and it ends rather than wait for ever.
// The same shell started at the shell, as the outer one was.
void start_an_inner_shell(Cell& cell)
{
    const std::size_t started = cell.at.mark();
    cell.at.enter(real_shell::command_line_starting(cell.shell, cell.executable));
    if (!cell.shell.prompt_line.empty()) {
        cell.at.enter(cell.shell.prompt_line);
    }
    if (!cell.at.wait_for_prompt_after(started)) {
        ADD_FAILURE() << "the inner shell showed no prompt";
    }
}

// A shell with a job may say so at the first `exit` ("There are stopped
// jobs.", "You have running jobs") and show its prompt again, and goes at
// the second; the outer shell's prompt comes only once the inner shell is
// gone.
void leave_the_inner_shell(Cell& cell)
{
    const std::size_t since = cell.at.mark();
    cell.at.enter("exit");
    if (cell.at.wait_for_prompt_after(since) && cell.at.programs_parent_alive()) {
        cell.at.run("exit");
    }
    EXPECT_TRUE(cell.at.programs_parent_ends()) << "the inner shell did not exit";
}

void an_inner_shell_exits_while_the_program_waits_in_the_background(Cell& cell)
{
    start_an_inner_shell(cell);
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    cell.at.run("bg");
    cell.at.wait_for_program_state("ST");
    leave_the_inner_shell(cell);
    EXPECT_TRUE(cell.at.program_ends());
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "at the outer shell");
    EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// The program started another way than straight from the shell's prompt,
// after `setup` where there is one: stopped at the pause and brought back,
// the job is the program with whatever stands between it and the shell.
void started_then_ctrl_z_then_fg(Cell& cell, std::string_view setup, const std::string& command_line)
{
    if (!setup.empty()) {
        cell.at.run(setup);
    }
    cell.at.start_program(command_line, "10\r");
    cell.at.wait_for_pause_texts(1);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    stopped_at_the_shell(cell, since);
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "at the stop");
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

// The same shell started at the shell, and killed while the program
// waits for its key: the program hears of its parent's end at once, gives
// the terminal back and ends, as if a key had been pressed; the outer
// shell then reads with the settings it finds.
void an_inner_shell_killed_at_the_pause(Cell& cell)
{
    start_an_inner_shell(cell);
    start_at_the_pause(cell);
    const std::size_t since = cell.at.mark();
    cell.at.kill_programs_ancestor(1);
    EXPECT_TRUE(cell.at.programs_parent_ends()) << "the inner shell lives on";
    EXPECT_TRUE(cell.at.program_ends());
    if (!cell.at.wait_for_prompt_after(since)) {
        ADD_FAILURE() << "the outer shell showed no prompt once the inner one was killed";
    }
    expect_lines_read_as_at_the_start(cell.at.reported_settings(), cell.settings_at_the_start());
    EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// As above, with `sh -c` between the inner shell and the program: its
// parent lives on, in the program's group, which the inner shell's end
// leaves orphaned in the background. Nothing tells the program; a line
// typed while the outer shell runs a job that reads nothing reaches the
// program alone (a whole line: the outer shell may have put line mode
// back), whose read the terminal refuses: it gives the terminal back as at
// any other end, and ends.
void a_wrapper_orphaned_at_the_pause_then_a_line(Cell& cell)
{
    start_an_inner_shell(cell);
    cell.at.start_program(program_under_sh_c(), "10\r");
    cell.at.wait_for_pause_texts(1);
    const std::size_t since = cell.at.mark();
    cell.at.kill_programs_ancestor(2);
    if (!cell.at.wait_for_prompt_after(since)) {
        ADD_FAILURE() << "the outer shell showed no prompt once the inner one was killed";
    }
    cell.at.enter("sleep 60");
    if (!cell.at.wait_for_a_foreground_job()) {
        ADD_FAILURE() << "the outer shell started no job";
    }
    cell.at.type(" \r");
    EXPECT_TRUE(cell.at.program_ends());
    const std::size_t interrupted = cell.at.mark();
    cell.at.type("\x03");
    cell.at.wait_for_prompt_after(interrupted);
    expect_lines_read_as_at_the_start(cell.at.reported_settings(), cell.settings_at_the_start());
    EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// As above, but killed while the program computes on in the background,
// after Ctrl-Z and `bg`: once the answer is written, the pause would wait
// to be the foreground job, and the terminal refuses the orphaned group's
// wait (EIO), which ends the pause, with no text shown.
void a_wrapper_orphaned_while_computing_in_the_background(Cell& cell)
{
    start_an_inner_shell(cell);
    cell.at.start_program(program_under_sh_c(), "");
    cell.at.crowd_the_processor();
    cell.at.type(computing_answer());
    cell.at.wait_until_quiet();
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    stopped_at_the_shell(cell, since);
    cell.at.run("bg");
    cell.at.wait_for_program_state("R");
    const std::size_t killed = cell.at.mark();
    cell.at.kill_programs_ancestor(2);
    if (!cell.at.wait_for_prompt_after(killed)) {
        ADD_FAILURE() << "the outer shell showed no prompt once the inner one was killed";
    }
    if (!cell.at.computing_at("the inner shell was killed")) {
        return;
    }
    EXPECT_TRUE(cell.at.program_ends());
    expect_lines_read_as_at_the_start(cell.at.reported_settings(), cell.settings_at_the_start());
    EXPECT_EQ(cell.at.pause_texts_shown(), 0) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// As the first process of a PID namespace of its own, where Ctrl-C and
// Ctrl-\ cannot end the program: Ctrl-\ ends `unshare`, its parent, and
// the program hears of that at once, gives the terminal back and ends.
void ctrl_backslash_at_the_pause_in_a_pid_namespace(Cell& cell)
{
    cell.at.start_program("unshare --pid --fork " + program_command_line(), "10\r");
    cell.at.wait_for_pause_texts(1);
    cell.at.type("\x1c");
    EXPECT_TRUE(cell.at.program_ends());
    if (!cell.at.wait_for_the_shell()) {
        ADD_FAILURE() << "the shell showed no prompt after the program";
    }
    EXPECT_EQ(cell.at.reported_status(), cell.status_of_signal(SIGQUIT)) << "unshare's status";
    expect_lines_read_as_at_the_start(cell.at.reported_settings(), cell.settings_at_the_start());
    EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// Inside a PID namespace entered from outside, where the program sees
// neither its own process group nor the foreground one: after Ctrl-Z and
// `fg` the pause is as anywhere, its text shown again, the terminal quiet,
// one key.
void ctrl_z_at_the_pause_in_a_pid_namespace_then_fg(Cell& cell)
{
    started_then_ctrl_z_then_fg(cell, "", "unshare --pid --fork " + program_under_sh_c());
}

// A subshell with more to do after the program: no shell can hand the
// job's place over to the program, and the subshell waits for it. zsh's,
// stopped with the program, passes a continue on once it is resumed
// itself: no new resume, and the text comes back once.
void a_subshell_then_ctrl_z_then_fg(Cell& cell)
{
    std::string line{"("};
    line += program_command_line();
    line += "; ";
    line += cell.shell.status_command;
    line += ")";
    started_then_ctrl_z_then_fg(cell, "", line);
}

void sh_c_then_ctrl_z_then_fg(Cell& cell)
{
    started_then_ctrl_z_then_fg(cell, "", program_under_sh_c());
}

void a_shell_function_then_ctrl_z_then_fg(Cell& cell)
{
    std::string definition{cell.shell.function_opening};
    definition += program_command_line();
    definition += cell.shell.function_closing;
    started_then_ctrl_z_then_fg(cell, definition, "run_it");
}

// An inner shell replaced by the program: the outer shell's job is the
// program itself from then on, and its prompt comes back once the program
// is done, with the terminal as it was.
void exec_in_an_inner_shell_then_a_key(Cell& cell)
{
    start_an_inner_shell(cell);
    cell.at.start_program("exec " + program_command_line(), "10\r");
    cell.at.wait_for_pause_texts(1);
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
}

// Without job control the program is in the shell's own group, which no
// shell outside its session can continue: the system discards a stop from
// the keyboard there, and the program must not stop itself either. Ctrl-Z
// changes nothing that a person sees, and the next key ends the pause.
void without_job_control_ctrl_z_at_the_pause(Cell& cell)
{
    cell.at.run(cell.shell.job_control_off);
    start_at_the_pause(cell);
    cell.at.type("\x1a");
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
}

// A folder of the cell's own for what it writes, gone with the cell.
class ScratchFolder {
  public:
    ScratchFolder()
    {
        const char* const tmpdir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): before any thread
        std::string pattern = std::string{tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp"} +
                              "/fibonacci-real-shell-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder(ScratchFolder&&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;

    [[nodiscard]] std::string file(std::string_view name) const { return path_ + "/" + std::string{name}; }

  private:
    std::string path_;
};

std::string contents_of(const std::string& path)
{
    std::ifstream file{path, std::ios::binary};
    std::string contents;
    std::array<char, 512> chunk{};
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        contents.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    return contents;
}

// What the program writes to its standard output, and to its standard
// error, for the answer 10: never the pause text, which is the terminal's.
constexpr std::string_view dialogue_of_10 =
    "Upisi koji broj fibonacijevog niza zelis: Broj iznosi:55\nProgram napravio: Dorvatin\n";

// The answer through a pipe to a reader that shows it on the same screen:
// the program waits until the reader has taken it before the pause text
// (ksh93's pipe is a pair of sockets, whose unread bytes are counted
// otherwise). That is all it can see: a real reader shows what it took a
// moment later, so the text comes after the answer, or, where the reader
// was slow in between, right before it, whole, on a line of its own. The
// order itself is the played shells' (`PauseTextWays`), whose reader shows
// what it holds before it takes it. tee's log holds the dialogue alone, and
// the pipeline's status is the reader's.
void into_a_reader_then_a_key(Cell& cell, std::string_view pipe_and_reader, const std::string& log)
{
    cell.answer_shown_by_a_reader = true;
    cell.at.start_program(program_command_line() + " " + std::string{pipe_and_reader}, "10\r");
    cell.at.wait_for_pause_texts(1);
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
    if (!log.empty()) {
        EXPECT_EQ(contents_of(log), dialogue_of_10) << "what tee wrote to its log";
    }
}

void into_cat_then_a_key(Cell& cell)
{
    into_a_reader_then_a_key(cell, "| cat", "");
}

void into_tee_then_a_key(Cell& cell)
{
    const ScratchFolder folder;
    const std::string log = folder.file("log");
    into_a_reader_then_a_key(cell, "| tee '" + log + "'", log);
}

void both_streams_into_tee_then_a_key(Cell& cell)
{
    const ScratchFolder folder;
    const std::string log = folder.file("log");
    into_a_reader_then_a_key(cell, std::string{cell.shell.both_streams_into} + " tee '" + log + "'", log);
}

// Input from a pipe: nobody is there to press a key, so the program shows
// its dialogue alone, exactly, and leaves the terminal as it is.
void its_input_from_a_pipe(Cell& cell)
{
    cell.at.start_unwatched("echo 5 | " + program_command_line());
    if (!cell.at.wait_for_text_after(cell.at.program_started_at(), "Dorvatin\r\n")) {
        ADD_FAILURE() << "the program showed no credit line";
    }
    expect_a_clean_end(cell, 0, 0);
    constexpr std::string_view dialogue =
        "Upisi koji broj fibonacijevog niza zelis: Broj iznosi:5\r\nProgram napravio: Dorvatin\r\n";
    const std::string& screen = cell.at.screen_so_far();
    const std::size_t from = cell.at.program_started_at();
    const std::size_t at = screen.find(dialogue.substr(0, dialogue.find(':')), from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the program showed no dialogue";
        return;
    }
    EXPECT_EQ(screen.substr(at, dialogue.size()), dialogue) << "the dialogue, exactly";
    EXPECT_TRUE(without_controls(screen.substr(from, at - from)).ends_with('\n'))
        << "the dialogue on a line of its own";
}

// A terminal that is not the program's controlling one has no jobs, and
// sends no signals: Ctrl-C comes as a byte, and where the shell's settings
// had ISIG on, it ends the program as SIGINT would. `setsid -w` ends by
// the signal that ended the program.
void in_a_session_of_its_own_ctrl_c_at_the_pause(Cell& cell)
{
    // What setsid reports for a program that SIGINT ended is its own
    // (util-linux 2.38 exits with the signal's number): as it reports a
    // shell that SIGINT ends.
    cell.at.run("setsid -w sh -c 'kill -INT $$'");
    const std::optional<int> ended_by_sigint = cell.at.reported_status();
    cell.at.start_program("setsid -w " + program_command_line(), "10\r");
    cell.at.wait_for_pause_texts(1);
    cell.at.type("\x03");
    expect_a_clean_end(cell, ended_by_sigint.value_or(-1), 1);
}

// A signal the shell ignores is ignored by what it starts, and stays so:
// Ctrl-C at the pause changes nothing, and the next key ends it. zsh starts
// its jobs with the signal blocked rather than ignored, which the program
// leaves as it is: the same to a person.
void ignoring_sigint_ctrl_c_at_the_pause(Cell& cell)
{
    cell.at.run(cell.shell.ignore_sigint);
    start_at_the_pause(cell);
    cell.at.type("\x03");
    if (!cell.shell.jobs_keep_ignored_sigint) {
        expect_a_clean_end(cell, cell.status_of_signal(SIGINT), 1);
        return;
    }
    cell.at.type("x");
    expect_a_clean_end(cell, 0, 1);
}

// Where the shell reads nothing after Ctrl-Z: where it leaves, the hang-up
// ends the program, its settings given back; where it loops, the program
// stays stopped in the foreground, and continued from outside, as no `fg`
// can be typed, it shows the pause text again, and a key ends it. The shell
// goes with the cell.
void a_stop_after_which_the_shell_reads_nothing(Cell& cell)
{
    start_at_the_pause(cell);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    constexpr std::string_view looping = "READY> \r\nREADY> \r\nREADY> \r\n";
    if (!cell.at.wait_until([&cell, since, looping] {
            return !cell.at.shell_alive() ||
                   cell.at.screen_so_far().find(looping, since) != std::string::npos;
        })) {
        ADD_FAILURE() << "the shell neither looped nor left after the stop";
        return;
    }
    if (!cell.at.shell_alive()) {
        EXPECT_TRUE(cell.at.program_ends());
        expect_same_settings(cell.at.settings(), cell.settings_at_the_start(), "once the shell left");
        EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
        return;
    }
    cell.at.wait_for_program_state("T");
    cell.at.send_to_program(SIGCONT);
    cell.at.wait_for_pause_texts(2);
    cell.at.type("x");
    EXPECT_TRUE(cell.at.program_ends());
    // Where the text comes on the line, after the prompt that the shell
    // showed last, is the shell's doing.
    EXPECT_EQ(cell.at.pause_texts_shown(), 2) << "how many times the pause text was shown";
}

// With SIGTTOU ignored, nothing stops the program when it changes the
// terminal's settings from the background: it must look whose the
// terminal is itself, and leave the shell's settings alone until `fg`.
void ignoring_sigttou_ctrl_z_then_bg_then_fg(Cell& cell)
{
    cell.at.run(cell.shell.ignore_sigttou);
    if (cell.shell.reads_nothing_after_a_stop_with_sigttou_ignored) {
        a_stop_after_which_the_shell_reads_nothing(cell);
        return;
    }
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    cell.at.run("bg");
    cell.at.wait_for_program_state("ST");
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "in the background");
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

// `kill %1` at a stopped job: where the shell continues the job with the
// signal, the program ends at once and gives the terminal back, and `fg`
// finds no job; where it sends the signal alone, the program stays
// stopped, and ends at `fg`'s continue, by the signal.
void ctrl_z_then_kill_then_fg(Cell& cell)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    cell.at.run(cell.shell.kill_the_stopped_job);
    if (cell.shell.kill_continues_a_stopped_job) {
        EXPECT_TRUE(cell.at.program_ends()) << "the program lived on after kill %1";
        cell.at.run("fg");
        expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "after the program");
        EXPECT_EQ(cell.at.pause_texts_shown(), 1) << "how many times the pause text was shown";
        expect_a_sound_screen(cell);
        return;
    }
    EXPECT_EQ(cell.at.program_state(), 'T') << "the program's state after kill %1";
    const std::size_t since = cell.at.mark();
    cell.at.enter("fg");
    EXPECT_TRUE(cell.at.program_ends());
    if (!cell.at.wait_for_prompt_after(since)) {
        ADD_FAILURE() << "the shell showed no prompt after fg";
    }
    expect_the_end(cell,
                   cell.shell.fg_reports_the_jobs_status ? std::optional{cell.status_of_signal(SIGTERM)}
                                                         : std::nullopt,
                   {cell.settings_at_the_start()}, 1);
}

void window_closed_at_the_pause(Cell& cell)
{
    start_at_the_pause(cell);
    expect_the_end_of_a_closed_window(cell);
}

void window_closed_after_a_lone_esc(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.type("\x1b");
    expect_the_end_of_a_closed_window(cell);
}

void window_closed_while_computing(Cell& cell)
{
    crowd_and_start_computing(cell);
    if (cell.at.computing_at("the window closed")) {
        expect_the_end_of_a_closed_window(cell);
    }
}

void window_closed_while_stopped(Cell& cell)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    expect_the_end_of_a_closed_window(cell);
}

void the_shell_killed_at_the_pause(Cell& cell)
{
    start_at_the_pause(cell);
    cell.at.kill_the_shell();
    EXPECT_TRUE(cell.at.program_ends());
}

// Stopped by Ctrl-Z, a setting changed at the shell, `fg`: the change
// stays, except where the shell puts the job's settings from its stop back
// at `fg` (ksh93, fish), as it does for any job.
void ctrl_z_then_stty_ixon_off_then_fg(Cell& cell)
{
    stopped_at_the_pause(cell, [&cell] { cell.at.type("\x1a"); });
    cell.at.run("stty -ixon");
    back_at_the_pause(cell, 2);
    termios expected = cell.settings_at_the_start();
    if (cell.shell.after_a_stop != ShellKind::AfterAStop::jobs_settings_back_at_fg) {
        expected.c_iflag &= ~static_cast<tcflag_t>(IXON);
    }
    expect_the_end(cell, 0, {expected}, 2);
}

// The inner shell gone while the program still computes in the background:
// nothing stopped is left in its group for the system to hang up, and once
// the answer is written the pause ends, as with a key, rather than wait for
// an `fg` that can never come. (A shell that hangs its jobs up as it exits,
// as zsh and fish do, ends the program sooner.)
void an_inner_shell_exits_while_the_program_computes_in_the_background(Cell& cell)
{
    start_an_inner_shell(cell);
    crowd_and_start_computing(cell);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    if (!cell.at.computing_at("Ctrl-Z")) {
        return;
    }
    stopped_at_the_shell(cell, since);
    cell.at.run("bg");
    leave_the_inner_shell(cell);
    EXPECT_TRUE(cell.at.program_ends());
    expect_same_settings(cell.at.reported_settings(), cell.settings_at_the_start(), "at the outer shell");
    EXPECT_EQ(cell.at.pause_texts_shown(), 0) << "how many times the pause text was shown";
    expect_a_sound_screen(cell);
}

// Inside a PID namespace entered from outside, where only the terminal
// tells the program whether it is the foreground job: sent to the
// background, it leaves the terminal to the shell until `fg`.
void ctrl_z_at_the_pause_in_a_pid_namespace_then_bg_then_fg(Cell& cell)
{
    cell.at.start_program("unshare --pid --fork " + program_under_sh_c(), "10\r");
    cell.at.wait_for_pause_texts(1);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    stopped_at_the_shell(cell, since);
    cell.at.run("bg");
    cell.at.wait_for_program_state("ST");
    back_at_the_pause(cell, 2);
    expect_a_clean_end(cell, 0, 2);
}

// With `stty tostop` at the shell, Ctrl-Z while the program computes and
// `bg`: the answer's write stops it, as any job writing from the
// background, and after `fg` the answer comes whole, then the pause.
void stty_tostop_then_ctrl_z_while_computing_then_bg_then_fg(Cell& cell)
{
    cell.at.run("stty tostop");
    crowd_and_start_computing(cell);
    const std::size_t since = cell.at.mark();
    cell.at.type("\x1a");
    if (!cell.at.computing_at("Ctrl-Z")) {
        return;
    }
    stopped_at_the_shell(cell, since);
    cell.at.run("bg");
    cell.at.wait_for_program_state("T");
    back_at_the_pause(cell, 1);
    termios expected = cell.settings_at_the_start();
    expected.c_lflag |= TOSTOP;
    expect_the_end(cell, 0, {expected}, 1);
}

// The lines a row may type first, each empty where the shell has none.
std::string_view function_opening_of(const ShellKind& shell)
{
    return shell.function_opening;
}
std::string_view job_control_off_of(const ShellKind& shell)
{
    return shell.job_control_off;
}
std::string_view ignore_sigint_of(const ShellKind& shell)
{
    return shell.ignore_sigint;
}
std::string_view ignore_sigttou_of(const ShellKind& shell)
{
    return shell.ignore_sigttou;
}

struct Row {
    std::string_view name;
    void (*play)(Cell&);
    // Shares a processor with busy processes until its moment.
    bool crowds = false;
    // Stops the program and brings it back: not for a shell without job
    // control.
    bool job_control = false;
    // Holds the output with Ctrl-S: not where Ctrl-S is a key.
    bool holds_output = false;
    // Sends the program to the background with `bg`.
    bool backgrounds = false;
    // Starts the program in a PID namespace of its own (`unshare --pid
    // --fork`), which only root may make.
    bool enters_a_pid_namespace = false;
    // The shells, by name, whose syntax the row's command lines are written
    // in, where not every shell's.
    // NOLINTNEXTLINE(readability-redundant-member-init): g++ warns of a field left out without it
    std::string_view only_in = {};
    // The shell's line that this row types first, where it has one.
    std::string_view (*first_line)(const ShellKind&) = nullptr;
};

constexpr std::array rows{
    Row{.name = "a_key", .play = a_key},
    Row{.name = "ctrl_c_at_the_pause", .play = ctrl_c_at_the_pause},
    Row{.name = "ctrl_backslash_at_the_pause", .play = ctrl_backslash_at_the_pause},
    Row{.name = "ctrl_c_while_computing", .play = ctrl_c_while_computing, .crowds = true},
    Row{.name = "ctrl_backslash_while_computing", .play = ctrl_backslash_while_computing, .crowds = true},
    Row{.name = "keys_typed_while_computing", .play = keys_typed_while_computing, .crowds = true},
    Row{.name = "ctrl_z_then_fg", .play = ctrl_z_then_fg, .job_control = true},
    Row{.name = "ctrl_z_then_bg_then_fg",
        .play = ctrl_z_then_bg_then_fg,
        .job_control = true,
        .backgrounds = true},
    Row{.name = "sigstop_then_fg", .play = sigstop_then_fg, .job_control = true},
    Row{.name = "sigstop_then_bg_then_fg",
        .play = sigstop_then_bg_then_fg,
        .job_control = true,
        .backgrounds = true},
    Row{.name = "sigstop_then_stty_ixon_off_then_fg",
        .play = sigstop_then_stty_ixon_off_then_fg,
        .job_control = true},
    Row{.name = "sigstop_then_stty_intr_then_fg",
        .play = sigstop_then_stty_intr_then_fg,
        .job_control = true},
    Row{.name = "ctrl_z_while_computing_then_fg",
        .play = ctrl_z_while_computing_then_fg,
        .crowds = true,
        .job_control = true},
    Row{.name = "ctrl_z_while_computing_then_bg_until_the_pause",
        .play = ctrl_z_while_computing_then_bg_until_the_pause,
        .crowds = true,
        .job_control = true,
        .backgrounds = true},
    Row{.name = "ctrl_z_at_the_pause_under_script", .play = ctrl_z_at_the_pause_under_script},
    Row{.name = "extra_continues_at_the_pause", .play = extra_continues_at_the_pause},
    Row{.name = "ctrl_s_then_ctrl_z_then_ctrl_q_then_fg",
        .play = ctrl_s_then_ctrl_z_then_ctrl_q_then_fg,
        .job_control = true,
        .holds_output = true},
    Row{.name = "ctrl_z_while_the_pause_text_is_held_then_ctrl_q_then_fg",
        .play = ctrl_z_while_the_pause_text_is_held_then_ctrl_q_then_fg,
        .job_control = true,
        .holds_output = true},
    Row{.name = "an_inner_shell_exits_while_the_program_waits_in_the_background",
        .play = an_inner_shell_exits_while_the_program_waits_in_the_background,
        .job_control = true,
        .backgrounds = true},
    // These three not in busybox ash and yash, which record the terminal as
    // they find it at their next prompt and put that back after the next
    // job: where the program gives its settings back only as the shell
    // takes the terminal (its parent gone, or `unshare` stopped first),
    // which comes first is a race, and the shell may keep the program's
    // quiet settings.
    Row{.name = "an_inner_shell_killed_at_the_pause",
        .play = an_inner_shell_killed_at_the_pause,
        .only_in = "bash dash zsh mksh ksh fish tcsh posh"},
    // Not in ksh93, whose `sleep` is its own, nor in posh, which has no job
    // control: no job of the outer shell's reads nothing there. Not in
    // busybox ash and yash, which record the terminal as the killed inner
    // shell's job left it, with the program's quiet settings, at their next
    // prompt, and put that back after `sleep`: told of nothing until the
    // key, the program cannot have given its settings back before.
    Row{.name = "a_wrapper_orphaned_at_the_pause_then_a_line",
        .play = a_wrapper_orphaned_at_the_pause_then_a_line,
        .only_in = "bash dash zsh mksh fish tcsh"},
    // Not in zsh and fish, which leave the killed inner shell's own
    // line-editor settings on the terminal (no interrupt, no suspend
    // character), which say nothing of the program.
    Row{.name = "a_wrapper_orphaned_while_computing_in_the_background",
        .play = a_wrapper_orphaned_while_computing_in_the_background,
        .crowds = true,
        .job_control = true,
        .backgrounds = true,
        .only_in = "bash dash mksh tcsh"},
    Row{.name = "ctrl_backslash_at_the_pause_in_a_pid_namespace",
        .play = ctrl_backslash_at_the_pause_in_a_pid_namespace,
        .enters_a_pid_namespace = true,
        .only_in = "bash dash zsh mksh ksh fish tcsh posh"},
    // Not in fish, which records the stopped job's settings as soon as
    // `unshare` stops, at times before the program inside has given the
    // terminal back: a race the program cannot win.
    Row{.name = "ctrl_z_at_the_pause_in_a_pid_namespace_then_fg",
        .play = ctrl_z_at_the_pause_in_a_pid_namespace_then_fg,
        .job_control = true,
        .enters_a_pid_namespace = true,
        .only_in = "bash dash zsh mksh ksh tcsh posh"},
    // The starts. These two not in yash, busybox ash and fish (which has
    // no subshell): Ctrl-Z stops the program's parent, in its group, at
    // once, and the shell, which knows only that parent, may read the
    // terminal at its prompt before the program has given it back; seen
    // now and then with the processors busy.
    Row{.name = "a_subshell_then_ctrl_z_then_fg",
        .play = a_subshell_then_ctrl_z_then_fg,
        .job_control = true,
        .only_in = "bash dash zsh mksh ksh tcsh"},
    Row{.name = "sh_c_then_ctrl_z_then_fg",
        .play = sh_c_then_ctrl_z_then_fg,
        .job_control = true,
        .only_in = "bash dash zsh mksh ksh tcsh"},
    Row{.name = "a_shell_function_then_ctrl_z_then_fg",
        .play = a_shell_function_then_ctrl_z_then_fg,
        .job_control = true,
        .first_line = function_opening_of},
    Row{.name = "exec_in_an_inner_shell_then_a_key", .play = exec_in_an_inner_shell_then_a_key},
    Row{.name = "without_job_control_ctrl_z_at_the_pause",
        .play = without_job_control_ctrl_z_at_the_pause,
        .first_line = job_control_off_of},
    Row{.name = "into_cat_then_a_key", .play = into_cat_then_a_key},
    Row{.name = "into_tee_then_a_key", .play = into_tee_then_a_key},
    Row{.name = "both_streams_into_tee_then_a_key", .play = both_streams_into_tee_then_a_key},
    Row{.name = "its_input_from_a_pipe", .play = its_input_from_a_pipe},
    Row{.name = "in_a_session_of_its_own_ctrl_c_at_the_pause",
        .play = in_a_session_of_its_own_ctrl_c_at_the_pause},
    Row{.name = "ctrl_z_at_the_pause_under_script_with_bash",
        .play = ctrl_z_at_the_pause_under_script_with_bash},
    Row{.name = "ignoring_sigint_ctrl_c_at_the_pause",
        .play = ignoring_sigint_ctrl_c_at_the_pause,
        .first_line = ignore_sigint_of},
    Row{.name = "ignoring_sigttou_ctrl_z_then_bg_then_fg",
        .play = ignoring_sigttou_ctrl_z_then_bg_then_fg,
        .job_control = true,
        .backgrounds = true,
        .first_line = ignore_sigttou_of},
    Row{.name = "ctrl_z_then_kill_then_fg", .play = ctrl_z_then_kill_then_fg, .job_control = true},
    Row{.name = "window_closed_at_the_pause", .play = window_closed_at_the_pause},
    Row{.name = "window_closed_after_a_lone_esc", .play = window_closed_after_a_lone_esc},
    Row{.name = "window_closed_while_computing", .play = window_closed_while_computing, .crowds = true},
    Row{.name = "window_closed_while_stopped", .play = window_closed_while_stopped, .job_control = true},
    Row{.name = "the_shell_killed_at_the_pause", .play = the_shell_killed_at_the_pause},
    Row{.name = "ctrl_z_then_stty_ixon_off_then_fg",
        .play = ctrl_z_then_stty_ixon_off_then_fg,
        .job_control = true},
    Row{.name = "an_inner_shell_exits_while_the_program_computes_in_the_background",
        .play = an_inner_shell_exits_while_the_program_computes_in_the_background,
        .crowds = true,
        .job_control = true,
        .backgrounds = true},
    // Not in tcsh, which after `bg` of `unshare` finds no current job for
    // `fg`.
    Row{.name = "ctrl_z_at_the_pause_in_a_pid_namespace_then_bg_then_fg",
        .play = ctrl_z_at_the_pause_in_a_pid_namespace_then_bg_then_fg,
        .job_control = true,
        .backgrounds = true,
        .enters_a_pid_namespace = true,
        .only_in = "bash dash zsh mksh ksh fish"},
    Row{.name = "stty_tostop_then_ctrl_z_while_computing_then_bg_then_fg",
        .play = stty_tostop_then_ctrl_z_while_computing_then_bg_then_fg,
        .crowds = true,
        .job_control = true,
        .backgrounds = true},
};

// A cell where the program is at fault today, seen every time: it expects
// the sound behaviour, and is registered to fail until the program mends
// it, so that the mend shows as a cell to turn back.
struct KnownFault {
    std::string_view shell;
    std::string_view row;
    std::string_view fault;
};

// None today.
constexpr std::array<KnownFault, 0> known_faults{};

std::string_view known_fault(std::string_view shell, std::string_view row)
{
    for (const KnownFault& known : known_faults) {
        if (known.shell == shell && known.row == row) {
            return known.fault;
        }
    }
    return {};
}

bool in_ci()
{
    const char* const ci = std::getenv("CI"); // NOLINT(concurrency-mt-unsafe): read before any thread
    return ci != nullptr && std::string_view{ci} == "true";
}

struct CellParameters {
    const ShellKind* shell;
    const Row* row;
};

bool written_for(const Row& row, const ShellKind& shell)
{
    if (row.only_in.empty()) {
        return true;
    }
    for (std::string_view rest = row.only_in; !rest.empty();) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, end) == shell.name) {
            return true;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

std::vector<CellParameters> every_cell()
{
    std::vector<CellParameters> cells;
    for (const ShellKind& shell : shells) {
        for (const Row& row : rows) {
            if ((shell.job_control || !row.job_control) && (shell.flow_control || !row.holds_output) &&
                (shell.steady_after_bg || !row.backgrounds) && written_for(row, shell) &&
                (row.first_line == nullptr || !row.first_line(shell).empty())) {
                cells.push_back({.shell = &shell, .row = &row});
            }
        }
    }
    return cells;
}

// CTest's name of a cell, and GoogleTest's.
std::string cell_name(const CellParameters& cell)
{
    return std::string{cell.shell->name} + "." + std::string{cell.row->name};
}

std::string test_name(const CellParameters& cell)
{
    return std::string{cell.shell->name} + "_" + std::string{cell.row->name};
}

class RealShell : public ::testing::TestWithParam<CellParameters> {};

TEST_P(RealShell, Cell)
{
    const ShellKind& shell = *GetParam().shell;
    const Row& row = *GetParam().row;
    const std::optional<std::string> executable = real_shell::find_on_path(shell.executable);
    if (!executable) {
        if (!real_shell::release_has(shell.package)) {
            GTEST_SKIP() << shell.name << " is not installed, and this release has no package "
                         << shell.package;
        }
        if (in_ci()) {
            FAIL() << shell.name << " is not installed, though this release has it: package "
                   << shell.package;
        }
        GTEST_SKIP() << shell.name << " is not installed: install the package " << shell.package;
    }
    if (row.enters_a_pid_namespace && !pid_namespaces_allowed()) {
        GTEST_SKIP() << "unshare may make no PID namespace here (run as root)";
    }
    ShellAtATerminal at{shell, *executable, real_shell::Clock::now() + cell_budget};
    if (!at.settings_at_the_start()) {
        FAIL() << shell.name << " told no settings at its start:\n" << at.last_lines();
    }
    Cell cell{.at = at, .shell = shell, .executable = *executable};
    row.play(cell);
    if (HasFailure()) {
        std::cout << "In " << shell.name << ", row " << row.name << "; the settings found now: "
                  << (at.controller() >= 0 ? real_shell::stty_words(at.settings()) : "(window closed)")
                  << "; the screen's last lines:\n"
                  << at.last_lines() << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RealShell, ::testing::ValuesIn(every_cell()),
                         [](const ::testing::TestParamInfo<CellParameters>& cell) {
                             return test_name(cell.param);
                         });

// One line a cell: its name, then what CTest is to know of it.
void list_cells()
{
    for (const CellParameters& cell : every_cell()) {
        std::cout << cell_name(cell);
        if (cell.row->crowds) {
            std::cout << " crowds";
        }
        if (const std::string_view fault = known_fault(cell.shell->name, cell.row->name); !fault.empty()) {
            std::cout << " fails: " << fault;
        }
        std::cout << '\n';
    }
}

// `--cell SHELL.ROW`: that cell alone.
std::optional<std::string> filter_of_cell(std::string_view name)
{
    for (const CellParameters& cell : every_cell()) {
        if (cell_name(cell) == name) {
            return "--gtest_filter=Table/RealShell.Cell/" + test_name(cell);
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments{argv, std::next(argv, argc)};
    if (arguments.size() == 2 && arguments[1] == "--list") {
        list_cells();
        return EXIT_SUCCESS;
    }
    if (arguments.size() == 3 && arguments[1] == "--cell") {
        const std::optional<std::string> filter = filter_of_cell(arguments[2]);
        if (!filter) {
            std::cerr << "no cell " << arguments[2] << '\n';
            return EXIT_FAILURE;
        }
        arguments[1] = *filter;
        arguments.pop_back();
    }
    std::vector<char*> pointers = real_shell::null_ended(arguments);
    int count = static_cast<int>(arguments.size());
    ::testing::InitGoogleTest(&count, pointers.data());
    return RUN_ALL_TESTS();
}
