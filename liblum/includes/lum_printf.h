#ifndef LUM_PRINTF_H
#define LUM_PRINTF_H

// lum_printf writes its format to standard output with each directive
// replaced by its converted argument, one write call per byte, and returns
// the number of bytes written. Directives follow the POSIX printf family: the
// flags "#0- +'", a width and a precision (either may be '*', taken from an
// int argument), the length letters h (no effect) and l (long: 64 bits, 32
// on i686), and the conversions c, s, p, d, i, u, x, X and %. A precision is
// the least number of digits for d, i, u, x and X and the most characters for
// s; for c and p it only empties a converted text of "0" at precision 0, so that "%.0p" of a
// null pointer writes "0x" and "%.0c" of '0' one NUL byte; % ignores it. It
// returns -1 at the first directive it cannot convert (e, f, g, n, or none at
// all), when memory runs out, when a width, a precision or the byte count
// would pass INT_MAX, or when a write fails; the words before that one are
// written by then.

#include <cstdarg>

int lum_printf(const char *string, ...) noexcept __attribute__((format(printf, 1, 2)));

// The formatter's stages, shared between its files.
//
// The format is cut into words: plain runs and directives. A directive is
// split into its flag part (the '%', flags, width and precision) and its type
// part (length letters and conversion letter); the argument conversion turns
// the directive's argument into the converted text, and the shaping stage
// applies the flag part to it.

// Whether c, which is not the NUL, is a character of set. lum_strchr finds a
// NUL in every set, so every scan over a set goes through this test.
[[nodiscard]] bool in_set(char c, const char *set) noexcept;

// The word at *string as a new owned text, the cursor moved past it; null at
// the end of the format, or with the cursor unmoved when memory runs out or
// the word is longer than INT_MAX.
[[nodiscard]] char *next_word(const char **string) noexcept;

// Fetches the directive's arguments from *ap, filling each '*' of the flag
// part *s with its int (the flag part is replaced, the old one released), and
// returns the converted text, or null for a type part without a conversion or
// when memory runs out.
[[nodiscard]] char *lum_convert(std::va_list *ap, const char *type, char **s) noexcept;

// Shapes print (owned; it passes to the stage) by the flag part s and the
// type part. Returns the shaped text and stores in *size the number of its
// bytes to write, or returns null, print released, when memory runs out or a
// width, precision or count would pass INT_MAX. s stays the caller's: the
// stage may overwrite characters of it but never lengthens or releases it.
[[nodiscard]] char *lum_flag_transform(char *s, char *print, const char *type, int *size) noexcept;

// How the width step filled its field, for the space step after it.
enum class padding { none, spaces_left, zeros_left, spaces_right };

// The steps that repair a text after the width step: the hexadecimal prefix
// moved back in front of pad zeros, and the space flag. Both take and return
// the text like every step, null passing through.
[[nodiscard]] char *lum_sharp_again(const char *s, char *print, const char *type) noexcept;
[[nodiscard]] char *lum_space(const char *s, char *print, const char *type, int *size,
                              padding padded) noexcept;

#endif
