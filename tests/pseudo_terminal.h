#ifndef FIBONACCI_PSEUDO_TERMINAL_H
#define FIBONACCI_PSEUDO_TERMINAL_H

// A pseudo-terminal whose near end the test holds, as a person's terminal
// window: what the program shows arrives there, what the test types goes
// in there, and the terminal's settings and unread input can be looked at
// at any moment. The far end is the program's terminal.

#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace terminal {

using namespace std::chrono_literals;

// Long enough for the sanitized build of the program to compute F(46) on a
// loaded machine.
inline constexpr auto patience = 90s;

bool same_settings(const termios& left, const termios& right);

// Cooked settings with a few values no program would restore by accident.
termios distinctive_settings();

// Whether a pseudo-terminal can be opened here.
bool pseudo_terminals_available();

// A pipe whose ends no program started from here inherits by accident.
std::array<int, 2> pipe_pair();

// What arrives on `fd`, until `wanted` bytes have, or the writers are gone;
// nothing beyond them is taken off.
std::string read_from(int fd, std::size_t wanted = std::string::npos);

// A pipe that a test opens, its ends closed however the case ends. Its
// write end goes to the program by `writer_for_the_program`, which hands
// it over to the session that starts the program.
class Pipe {
  public:
    // A pipe, or a pair of connected sockets, as ksh93 builds its
    // pipelines from.
    enum class Kind : unsigned char { pipe, socket_pair };

    explicit Pipe(Kind kind = Kind::pipe);
    ~Pipe();

    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int writer_for_the_program();
    // What arrives, until `wanted` bytes have, or the writers are gone.
    [[nodiscard]] std::string read(std::size_t wanted = std::string::npos) const;
    // The reader gone, as when `head` has read its fill.
    void close_reader();
    // The read end, for a reader of the test's own.
    [[nodiscard]] int reader() const { return ends_[0]; }

  private:
    std::array<int, 2> ends_;
};

class PseudoTerminal {
  public:
    // Opened with these settings; a failure is the case's.
    explicit PseudoTerminal(const termios& settings);
    ~PseudoTerminal();

    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The test's end and the program's, -1 where it could not be opened.
    [[nodiscard]] int controller() const { return controller_; }
    [[nodiscard]] int terminal() const { return terminal_; }

    void type(std::string_view keys) const;
    // Ctrl-S: once it returns, the terminal holds whatever the program
    // writes.
    void hold_output() const;

    // The terminal's other side closed, as when its window is closed.
    void close_terminal();

    [[nodiscard]] termios settings() const;
    // As a shell does while the program is stopped.
    void set_settings(const termios& settings) const;

    // Whether the terminal stops echoing, as it does once the program has
    // read its answer.
    [[nodiscard]] bool turns_quiet() const;

    // Everything shown so far, once it ends with `expected`.
    const std::string& screen_ending_with(std::string_view expected);
    // Everything shown so far, waiting for nothing more.
    const std::string& screen_so_far();

    // Whether the program takes all that was typed, leaving none of it
    // waiting to be read.
    [[nodiscard]] bool input_taken() const;

    // What was typed and is still waiting to be read, once the program has
    // ended. Changes the terminal's settings, so it comes last.
    [[nodiscard]] std::string unread_input() const;

  private:
    int controller_ = -1;
    int terminal_ = -1;
    std::string screen_;
};

} // namespace terminal

#endif
