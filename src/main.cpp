// Asks which member of the Fibonacci sequence the user wants, computes it and
// shows it, then holds the console open until a key is pressed.

#include "fibonacci.h"
#include "pause.h"
#include "read_index.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view prompt = "Upisi koji broj fibonacijevog niza zelis: ";
constexpr std::string_view result_label = "Broj iznosi:";
constexpr std::string_view credit_line = "Program napravio: Dorvatin";

int report_invalid_index()
{
    // Standard error writes at once whatever it is given: the line whole, in
    // one write, rather than in three.
    std::cerr << "Greska: upisi cijeli broj od 0 do " + std::to_string(fibonacci_max_index) + ".\n";
    return EXIT_FAILURE;
}

std::optional<std::int32_t> ask_for_index()
{
    // Ctrl-C or Ctrl-Break at the prompt ends the program: the read it cuts
    // short is no answer to refuse.
    const PromptInterrupts interrupts;
    // std::cin is tied to std::cout, so the prompt is on screen before the
    // read waits, and the answer is typed on the prompt's own line.
    std::cout << prompt;
    std::optional<std::int32_t> index = read_index(std::cin);
    if (!index && std::cin.eof()) {
        interrupts.wait_for_one_that_cut_the_read();
    }
    return index;
}

// Returns the exit status.
int show_member(ConsoleHold& console, std::int32_t index)
{
    const std::int32_t value = console.compute([index] { return fibonacci(index); });
    std::cout << result_label << value << '\n' << std::flush;
    std::cout << credit_line << '\n' << std::flush;

    // A full disk or a closed descriptor must not pass for a successful run.
    if (!std::cout) {
        std::cerr << "Greska: ispis nije uspio.\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace

int main()
{
    const std::optional<std::int32_t> index = ask_for_index();
    // From the typed answer on, the keyboard is the pause's alone.
    ConsoleHold console;
    const int status = index ? show_member(console, *index) : report_invalid_index();
    // Also after an error: on Windows the console window would otherwise
    // close before the message could be read.
    console.wait_for_keypress();
    return status;
}
