// lum_convert: the argument conversion. Fills each '*' of the flag part with
// the decimal text of its int argument, then fetches the directive's value at
// the width its type part calls for and makes the converted text: the first
// of these tests that holds decides.
//
//   d, i, c with an 'l'    a long         u, x, X with an 'l'   an unsigned long
//   d, i, c without        an int         u, x, X without       an unsigned int
//   s, p                   a pointer      '%'                   nothing: "%"
//
// Anything else fetches no value and gives null. 'h' is accepted and has no
// effect; one 'l' or several mean long alike, as the caller passes it: 64 bits
// on x86-64, aarch64 and s390x, 32 on i686.

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "liblum.h"
#include "lum_printf_stages.h"

namespace {

constexpr const char *decimal_digits = "0123456789";
constexpr const char *lower_hex_digits = "0123456789abcdef";
constexpr const char *upper_hex_digits = "0123456789ABCDEF";

// Replaces the first '*' of the flag part *string by the decimal text of nbr,
// releasing the old flag part. Returns 1, or 0 with the flag part unchanged
// when memory runs out.
int lum_expand_star(int nbr, char **string) noexcept
{
    char *number = lum_itoa(nbr);
    if (number == nullptr)
        return 0;
    char *old = *string;
    std::size_t const number_length = lum_strlen(number);
    // The number takes the place of the '*', and the zero fill brings the
    // terminator.
    auto *expanded = static_cast<char *>(lum_memalloc(number_length + lum_strlen(old)));
    if (expanded == nullptr) {
        std::free(number);
        return 0;
    }
    char *star = lum_strchr(old, '*');
    auto const before = static_cast<std::size_t>(star - old);
    lum_memmove(expanded, old, before);
    lum_memmove(expanded + before, number, number_length);
    lum_memmove(expanded + before + number_length, star + 1, lum_strlen(star + 1));
    std::free(number);
    std::free(old);
    *string = expanded;
    return 1;
}

// The text of a signed conversion: the character of c (its low byte, which
// makes the empty text for a NUL), or the decimal text of d and i.
char *conv_i(char c, long i) noexcept
{
    if (c == 'c') {
        char *text = lum_strdup("0");
        if (text != nullptr)
            text[0] = static_cast<char>(i);
        return text;
    }
    if (c == 'd' || c == 'i')
        return lum_itoa(i);
    return nullptr;
}

// The text of an unsigned conversion: a copy of the string at address i for
// s ("(null)" for a null one), or the digits of i in decimal for u, in
// hexadecimal without prefix for x, X and p.
char *conv_u(char c, unsigned long i) noexcept
{
    if (c == 's') {
        // The address travels as the value, like that of p.
        const auto *string = reinterpret_cast<const char *>(i); // NOLINT(performance-no-int-to-ptr)
        return lum_strdup(string == nullptr ? "(null)" : string);
    }
    if (c != 'u' && c != 'x' && c != 'X' && c != 'p')
        return nullptr;
    char *decimal = lum_utoa(i);
    if (decimal == nullptr || c == 'u')
        return decimal;
    return lum_convertbase_free(decimal, decimal_digits,
                                c == 'X' ? upper_hex_digits : lower_hex_digits);
}

} // namespace

char *lum_convert(std::va_list *ap, const char *type, char **s) noexcept
{
    while (lum_strchr(*s, '*') != nullptr)
        if (lum_expand_star(va_arg(*ap, int), s) == 0)
            return nullptr;
    bool const is_long = lum_strchr(type, 'l') != nullptr;
    if (const char *letter = lum_strchrset(type, "dic"); letter != nullptr)
        return conv_i(*letter, is_long ? va_arg(*ap, long) : va_arg(*ap, int));
    if (const char *letter = lum_strchrset(type, "ps"); letter != nullptr) {
        // Pointers are fetched as pointers; their address is the value.
        auto const address = reinterpret_cast<std::uintptr_t>(va_arg(*ap, const void *));
        return conv_u(*letter, address);
    }
    if (const char *letter = lum_strchrset(type, "uxX"); letter != nullptr)
        return conv_u(*letter, is_long ? va_arg(*ap, unsigned long) : va_arg(*ap, unsigned int));
    if (lum_strchr(type, '%') != nullptr)
        return lum_strdup("%");
    return nullptr;
}
