#ifndef LUM_PRINTF_H
#define LUM_PRINTF_H

// lum_printf writes its format to standard output with each directive
// replaced by its converted argument, one write call per byte, and returns
// the number of bytes written. Its directives are those of the POSIX printf
// family it takes: the flags "#0- +'", a width and a precision (either may
// be '*', taken from an int argument), the length letters h (no effect) and
// l (long: 64 bits, 32 on i686), and the conversions c, s, p, d, i, u, x, X
// and %. A precision is the least number of digits for d, i, u, x and X and
// the most characters for s.
//
// Where it departs from POSIX: '#' with x or X gives a prefix to 0 too
// ("0x0"); a width pads %% ("%5%" writes "    %"); a precision of 0 on c or
// p only empties a converted "0" ("%.0p" of a null pointer writes "0x",
// "%.0c" of '0' one NUL byte); a '%' followed at once by a letter it does
// not know (o, a, E, m, ...), or ending the format, is written as it stands
// and counted. It returns -1 at the conversions e, f, g and n, at an unknown
// letter after flags, a width or a precision, when memory runs out, when a
// width, a precision or the byte count would pass INT_MAX, and when a write
// fails; the words before that one are written by then.

int lum_printf(const char *string, ...) noexcept __attribute__((format(printf, 1, 2)));

#endif
