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

int lum_printf(const char *string, ...) noexcept __attribute__((format(printf, 1, 2)));

#endif
