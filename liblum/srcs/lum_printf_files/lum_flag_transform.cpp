// lum_flag_transform: the shaping stage. Applies the flag part to the
// converted text in a fixed order, each step taking the text the one before
// returned and either changing it in place or replacing it (the old text
// released):
//
//   precision   minimum digits for d, i, u, x, X; maximum characters for s;
//               a precision of 0 empties a text that is exactly "0";
//               a precision given and not negative cancels the 0 flag
//   plus        "+" before a d or i that has no '-'
//   sharp       "0x" or "0X" before an x or X with '#'
//   p           "0x" before every p
//   width       pads with spaces on the left, or on the right with '-', or
//               with zeros on the left with the 0 flag (a leading sign moved
//               in front of the zeros); sets the count of bytes to write
//   sharp again moves a prefix back in front of pad zeros
//   space       " " before a d, i, u, x, X that has no sign, within the field
//
// Additions thus land in front of the precision's zeros ('+005', '0x00ff')
// and count toward the width. A step given null returns null.

#include <climits>
#include <cstdlib>

#include "liblum.h"
#include "lum_printf_stages.h"

namespace {

// Releases print and fails the step.
char *fail(char *print) noexcept
{
    std::free(print);
    return nullptr;
}

// Extends the integer text print with zeros to precision digits (a '-' takes
// a place of its own), or returns it as it is when it has that many.
char *precision_int(char *print, int precision) noexcept
{
    std::size_t const length = lum_strlen(print);
    std::size_t const sign = print[0] == '-' ? 1 : 0;
    std::size_t const extended_length = static_cast<std::size_t>(precision) + sign;
    if (extended_length <= length)
        return print;
    if (extended_length > INT_MAX)
        return fail(print);
    auto *extended = static_cast<char *>(std::malloc(extended_length + 1));
    if (extended == nullptr)
        return fail(print);
    std::size_t const zeros = extended_length - length;
    if (sign == 1)
        extended[0] = '-';
    lum_memset(extended + sign, '0', zeros);
    lum_memmove(extended + sign + zeros, print + sign, length - sign + 1);
    std::free(print);
    return extended;
}

char *lum_precision(char *s, char *print, const char *type) noexcept
{
    if (print == nullptr)
        return nullptr;
    const char *dot = lum_strchr(s, '.');
    if (dot == nullptr)
        return print;
    if (lum_fits_int(dot + 1) == 0)
        return fail(print);
    int const precision = lum_atoi(dot + 1);
    // A negative precision (from a '*') is taken as none at all.
    if (precision < 0)
        return print;
    // A precision cancels the 0 flag: each '0' flag becomes the marker '/'.
    for (char *flag = s + 1; in_set(*flag, "#- +'0"); flag++)
        if (*flag == '0')
            *flag = '/';
    if (precision == 0 && lum_strcmp(print, "0") == 0) {
        print[0] = '\0';
        return print;
    }
    if (lum_strchr(type, 's') != nullptr) {
        if (lum_strlen(print) > static_cast<std::size_t>(precision))
            print[precision] = '\0';
        return print;
    }
    if (lum_strchrset(type, "diuxX") != nullptr)
        return precision_int(print, precision);
    return print;
}

// Puts a copy of the literal prefix in front of print.
char *prefixed(const char *prefix, char *print) noexcept
{
    return lum_concat_free(lum_strdup(prefix), print);
}

char *lum_plus(const char *s, char *print, const char *type) noexcept
{
    if (print == nullptr)
        return nullptr;
    if (lum_strchrset(type, "di") != nullptr && lum_strchr(s, '+') != nullptr &&
        lum_strchr(print, '-') == nullptr)
        return prefixed("+", print);
    return print;
}

char *lum_sharp(const char *s, char *print, const char *type) noexcept
{
    if (print == nullptr)
        return nullptr;
    if (lum_strchr(s, '#') != nullptr && lum_strchrset(type, "xX") != nullptr)
        return prefixed(lum_strchr(type, 'x') != nullptr ? "0x" : "0X", print);
    return print;
}

char *lum_pointer_prefix(char *print, const char *type) noexcept
{
    if (print == nullptr || lum_strchr(type, 'p') == nullptr)
        return print;
    return prefixed("0x", print);
}

// Pads print, of length bytes (its NUL counted for a c conversion of the NUL
// character, marked by zero), to a new text of exactly width bytes.
char *width_flags(char *print, padding padded, std::size_t width, std::size_t length,
                  int zero) noexcept
{
    char *field = lum_strnew(width);
    if (field == nullptr)
        return fail(print);
    std::size_t const pads = width - length;
    if (padded == padding::spaces_right) {
        lum_memmove(field, print, length);
        lum_memset(field + length, ' ', pads);
    } else {
        lum_memset(field, padded == padding::zeros_left ? '0' : ' ', pads);
        // The NUL of a c conversion stays last: the zero-filled block has it.
        lum_memmove(field + pads, print, length - static_cast<std::size_t>(zero));
        if (padded == padding::zeros_left && (print[0] == '+' || print[0] == '-')) {
            field[0] = print[0];
            field[pads] = '0';
        }
    }
    std::free(print);
    return field;
}

// The padding that the flags before the width ask for.
padding padding_of(const char *flags) noexcept
{
    if (lum_strchr(flags, '-') != nullptr)
        return padding::spaces_right;
    if (lum_strchr(flags, '0') != nullptr)
        return padding::zeros_left;
    return padding::spaces_left;
}

char *lum_width(char *s, char *print, int *size, const char *type, padding *padded) noexcept
{
    *padded = padding::none;
    if (print == nullptr)
        return nullptr;
    int const zero = print[0] == '\0' && lum_strchr(type, 'c') != nullptr ? 1 : 0;
    std::size_t const length = lum_strlen(print) + static_cast<std::size_t>(zero);
    if (length > INT_MAX)
        return fail(print);
    *size = static_cast<int>(length);
    char *width_digits = s;
    while (in_set(*width_digits, "%#- +'0/"))
        width_digits++;
    if (*width_digits == '\0' || *width_digits == '.')
        return print;
    if (lum_fits_int(width_digits) == 0)
        return fail(print);
    int const width = lum_atoi(width_digits);
    // The flag part is cut in front of the width while its flags are read,
    // so that the '-' of a negative precision is not taken for the '-' flag;
    // the '1' then lets it read on to its end, the width not read again.
    *width_digits = '\0';
    padding const asked = padding_of(s);
    *width_digits = '1';
    if (static_cast<std::size_t>(width) <= length)
        return print;
    *padded = asked;
    *size = width;
    return width_flags(print, asked, static_cast<std::size_t>(width), length, zero);
}

} // namespace

char *lum_flag_transform(char *s, char *print, const char *type, int *size) noexcept
{
    padding padded = padding::none;
    print = lum_precision(s, print, type);
    print = lum_plus(s, print, type);
    print = lum_sharp(s, print, type);
    print = lum_pointer_prefix(print, type);
    print = lum_width(s, print, size, type, &padded);
    print = lum_sharp_again(s, print, type);
    return lum_space(s, print, type, size, padded);
}
