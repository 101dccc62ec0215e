#ifndef FIBONACCI_PAUSE_H
#define FIBONACCI_PAUSE_H

#include <cstdint>
#include <functional>
#include <memory>

// The console from the moment the index has been read until the program
// ends, and the pause that holds the program open at the end, so that a
// console window opened just for this program stays readable.
//
// At a POSIX terminal: while a ConsoleHold lives, what is typed is neither
// shown nor kept, so keys pressed during a long computation neither appear
// beside the answer, nor answer the pause, nor reach the shell afterwards.
// The terminal gets its own settings back when the hold ends, and also when
// a signal ends the program (it then ends by that signal) or stops it
// (Ctrl-Z; the hold is taken up again when the program is resumed in the
// foreground). Signals the program was started with ignored stay ignored.
//
// On Windows the console shows nothing typed while the program computes
// anyway; the pause is the command processor's own PAUSE, or the program's
// own wait for a key where the command processor cannot run.
//
// Either way the pause only waits when standard input is the terminal or
// console: a pipe or a file has nobody behind it to press a key. Nor does
// it wait where its text can be shown nowhere on that terminal.
//
// There is one console, and at a POSIX terminal one record of the signals
// that came: one ConsoleHold at a time.
class ConsoleHold {
  public:
    ConsoleHold();
    ~ConsoleHold();

    ConsoleHold(const ConsoleHold&) = delete;
    ConsoleHold& operator=(const ConsoleHold&) = delete;

    // Returns what `evaluation` returns. At a POSIX terminal it runs on a
    // thread of its own while the program minds the terminal; elsewhere,
    // and on Windows, in place.
    std::int32_t compute(const std::function<std::int32_t()>& evaluation);

    // Returns once one key has been pressed, or at once when nobody can
    // press one. A key that sends several bytes (an arrow key, a letter
    // such as č) counts once and leaves nothing behind.
    void wait_for_keypress();

  private:
    // What the platform keeps while it holds the console; none when nobody
    // is at a terminal or console.
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

// Ctrl-C and Ctrl-Break while the index is read, from before the prompt
// until the read is done.
//
// On Windows such an event cuts the console's read short with no bytes,
// which the C++ stream takes for the end of input, while the console's
// default handler ends the program on another thread, with the status
// 0xC000013A. While a PromptInterrupts lives, a console control handler
// notes the event and leaves the program's end to the default handler.
//
// At a POSIX terminal the interrupt key raises SIGINT, which ends the
// program by itself: there is nothing to note.
class PromptInterrupts {
  public:
    PromptInterrupts();
    // NOLINTNEXTLINE(performance-trivially-destructible): only the POSIX one has nothing to undo
    ~PromptInterrupts();

    PromptInterrupts(const PromptInterrupts&) = delete;
    PromptInterrupts& operator=(const PromptInterrupts&) = delete;

    // After a read that found the end of input: where that end may be a
    // read cut short, waits up to a second for the event that cut it, and
    // when it comes, for the end it brings, never returning. Returns at
    // once where the end is the input's own.
    void wait_for_one_that_cut_the_read() const;
};

#endif
