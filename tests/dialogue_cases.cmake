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
#
# For the two usual shapes, each case is one line:
# dialogue_answer(<name> <input> <member>)  the whole dialogue on standard output
# dialogue_refusal(<name> <input> [...])    the prompt, the refusal, status 1
# (Macros, not functions: the runner's dialogue_case() reports to this scope.)

set(prompt "Upisi koji broj fibonacijevog niza zelis: ")
set(credit "Program napravio: Dorvatin\n")
set(refusal "Greska: upisi cijeli broj od 0 do 46.\n")
set(write_failure "Greska: ispis nije uspio.\n")

macro(dialogue_answer name input member)
  dialogue_case(${name} INPUT "${input}" STDOUT "${prompt}Broj iznosi:${member}\n${credit}")
endmacro()

macro(dialogue_refusal name input)
  dialogue_case(${name} INPUT "${input}" STDOUT "${prompt}" STDERR "${refusal}" STATUS 1 ${ARGN})
endmacro()

# Answers, including the edges of the index range.
dialogue_answer(index_0  "0\n"  0)
dialogue_answer(index_1  "1\n"  1)
dialogue_answer(index_2  "2\n"  1)
dialogue_answer(index_10 "10\n" 55)
dialogue_answer(index_12 "12\n" 144)
dialogue_answer(index_30 "30\n" 832040)

# The formatted-input rules for reading the index.
dialogue_answer(blank_lines_first " \n\n\t  12\n" 144)
dialogue_answer(plus_sign         "+7\n"          13)
dialogue_answer(letters_after     "12abc\n"       144)
dialogue_answer(second_number     "3 40\n"        2)
dialogue_answer(no_final_newline  "10"            55)
dialogue_answer(crlf_line_end     "10\r\n"        55)

# Input that yields no usable index is refused before anything is computed.
dialogue_refusal(empty_input  "")
dialogue_refusal(only_blanks  "  \n\n")
dialogue_refusal(letters      "abc\n")
dialogue_refusal(lone_sign    "-\n")
dialogue_refusal(negative     "-1\n")
dialogue_refusal(above_46     "47\n")
dialogue_refusal(int32_max    "2147483647\n")
dialogue_refusal(beyond_int32 "99999999999\n")
dialogue_refusal(below_int32  "-99999999999\n")
dialogue_refusal(stdin_closed "" STREAMS stdin-closed)

# Output that cannot be written is an error, not a success.
dialogue_case(stdout_full   INPUT "10\n" STREAMS stdout-full   STDERR "${write_failure}" STATUS 1)
dialogue_case(stdout_closed INPUT "10\n" STREAMS stdout-closed STDERR "${write_failure}" STATUS 1)
