// Asks which member of the Fibonacci sequence the user wants, computes it and
// shows it, then holds the console open until a key is pressed.

#include "fibonacci.h"
#include "pause.h"
#include "read_index.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view prompt = "Upisi koji broj fibonacijevog niza zelis: ";
constexpr std::string_view result_label = "Broj iznosi:";
constexpr std::string_view credit_line = "Program napravio: Dorvatin";

void report_invalid_index()
{
    std::cerr << "Greska: upisi cijeli broj od 0 do " << fibonacci_max_index << ".\n";
}

void report_failed_output()
{
    std::cerr << "Greska: ispis nije uspio.\n";
}

// One question and its answer; returns the exit status.
int run_dialogue()
{
    // std::cin is tied to std::cout, so the prompt is on screen before the
    // read waits, and the answer is typed on the prompt's own line.
    std::cout << prompt;

    const std::optional<std::int32_t> index = read_index(std::cin);
    if (!index) {
        report_invalid_index();
        return EXIT_FAILURE;
    }

    const std::int32_t value = fibonacci(*index);
    std::cout << result_label << value << '\n' << std::flush;
    std::cout << credit_line << '\n' << std::flush;

    // A full disk or a closed descriptor must not pass for a successful run.
    if (!std::cout) {
        report_failed_output();
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace

int main()
{
    const int status = run_dialogue();
    // Also after an error: on Windows the console window would otherwise
    // close before the message could be read.
    wait_for_keypress();
    return status;
}
