#pragma once

// Columns a code point takes on the terminal screen, as the C library's wcwidth() gives them
// in the C.UTF-8 locale (the table is generated, so the answer does not depend on the
// process's own locale): 0 for combining and other zero-width marks, 2 for East Asian wide
// and full-width characters and most emoji, 1 for everything else. Code points wcwidth()
// calls unprintable count as 1: the screen prints them rather than lose them.
namespace CharWidth {

int of(char32_t cp);

} // namespace CharWidth
