#ifndef FIBONACCI_READ_INDEX_H
#define FIBONACCI_READ_INDEX_H

#include <cstdint>
#include <iosfwd>
#include <optional>

// Reads one index with the usual formatted-input rules for a decimal integer:
// leading white space is skipped, one sign is accepted, and the digits end at
// the first other character, which stays unread.
//
// It takes the input at its start: a UTF-8 byte order mark (EF BB BF)
// there, as Windows tools write one, is skipped; anywhere else those bytes
// are what they are, and no blank. So it is the input's first read (the
// dialogue reads once).
//
// Yields nothing when there is no number, when it does not fit 32 signed
// bits, or when it lies outside 0..fibonacci_max_index, so every index it
// returns is safe to hand to fibonacci().
[[nodiscard]] std::optional<std::int32_t> read_index(std::istream& input);

#endif
