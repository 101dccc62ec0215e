# The program as a user meets it with piped or redirected standard streams:
# what goes in on standard input, and the exact bytes that must come out.
#
# Read twice: by tests/CMakeLists.txt, where dialogue_case() registers a test,
# and by run_dialogue_case.cmake, where it runs the one case it was given.
#
# dialogue_case(<name> [INPUT <bytes>] [STDOUT <bytes>] [STDERR <bytes>]
#               [STATUS <exit status>] [STREAMS <how the streams are set up>])
# STDOUT, STDERR and STATUS default to nothing, nothing and 0. STREAMS names a
# POSIX-only setup: stdin-closed, stdout-closed or stdout-full.

set(prompt "Upisi koji broj fibonacijevog niza zelis: ")
set(credit "Program napravio: Dorvatin\n")
set(refusal "Greska: upisi cijeli broj od 0 do 46.\n")
set(write_failure "Greska: ispis nije uspio.\n")

# Answers, including the edges of the index range.
dialogue_case(index_0  INPUT "0\n"  STDOUT "${prompt}Broj iznosi:0\n${credit}")
dialogue_case(index_1  INPUT "1\n"  STDOUT "${prompt}Broj iznosi:1\n${credit}")
dialogue_case(index_2  INPUT "2\n"  STDOUT "${prompt}Broj iznosi:1\n${credit}")
dialogue_case(index_10 INPUT "10\n" STDOUT "${prompt}Broj iznosi:55\n${credit}")
dialogue_case(index_12 INPUT "12\n" STDOUT "${prompt}Broj iznosi:144\n${credit}")
dialogue_case(index_30 INPUT "30\n" STDOUT "${prompt}Broj iznosi:832040\n${credit}")

# The formatted-input rules for reading the index.
dialogue_case(blank_lines_first INPUT " \n\n\t  12\n" STDOUT "${prompt}Broj iznosi:144\n${credit}")
dialogue_case(plus_sign         INPUT "+7\n"          STDOUT "${prompt}Broj iznosi:13\n${credit}")
dialogue_case(letters_after     INPUT "12abc\n"       STDOUT "${prompt}Broj iznosi:144\n${credit}")
dialogue_case(second_number     INPUT "3 40\n"        STDOUT "${prompt}Broj iznosi:2\n${credit}")
dialogue_case(no_final_newline  INPUT "10"            STDOUT "${prompt}Broj iznosi:55\n${credit}")
dialogue_case(crlf_line_end     INPUT "10\r\n"        STDOUT "${prompt}Broj iznosi:55\n${credit}")

# Input that yields no usable index is refused before anything is computed.
dialogue_case(empty_input    INPUT ""               STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(only_blanks    INPUT "  \n\n"         STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(letters        INPUT "abc\n"          STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(lone_sign      INPUT "-\n"            STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(negative       INPUT "-1\n"           STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(above_46       INPUT "47\n"           STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(int32_max      INPUT "2147483647\n"   STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(beyond_int32   INPUT "99999999999\n"  STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(below_int32    INPUT "-99999999999\n" STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)
dialogue_case(stdin_closed   STREAMS stdin-closed   STDOUT "${prompt}" STDERR "${refusal}" STATUS 1)

# Output that cannot be written is an error, not a success.
dialogue_case(stdout_full   INPUT "10\n" STREAMS stdout-full   STDERR "${write_failure}" STATUS 1)
dialogue_case(stdout_closed INPUT "10\n" STREAMS stdout-closed STDERR "${write_failure}" STATUS 1)
