#include "pause.h"

#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// A console on standard input means a person who can press a key; a pipe or
// a file has nobody behind it, and PAUSE would only write its text into
// standard output and wait for the writer to finish.
bool input_is_console(HANDLE input)
{
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

} // namespace

ConsoleHold::ConsoleHold()
    : holding_{input_is_console(GetStdHandle(STD_INPUT_HANDLE))}
{
}

ConsoleHold::~ConsoleHold() = default;

void ConsoleHold::wait_for_keypress()
{
    if (!holding_) {
        return;
    }
    // Keys pressed while the program was computing must not answer the
    // pause: the window would close before the answer could be read.
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    // The command processor prints its own prompt and waits for a key; its
    // result tells nothing the program could act on.
    (void)std::system("PAUSE"); // NOLINT(cert-env33-c): a fixed command, no outside input
}
