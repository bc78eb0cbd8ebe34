// lum_convertbase_free: converts nbr, an optional '-' and then digits of
// base_from, into the digit text of the same number in base_to. A base is the
// text of its digits in order of value: at least two characters from '!' to
// '~', neither '+' nor '-', none twice. The magnitude must fit 64 unsigned bits.
//
// Returns a new owned text: '-' when nbr had one, then the digits without
// leading zeros. nbr is released once its value has been read. A null nbr, bad
// input or an overflow gives null and leaves nbr with the caller; a null after
// that (no memory for the result) comes with nbr already released.
//
// The four steps below are part of the interface; they stand on their own and
// use none of the string primitives.

#include <cstdlib>

#include "liblum.h"

namespace {

std::size_t base_length(const char *base) noexcept
{
    std::size_t length = 0;
    while (base[length] != '\0')
        length++;
    return length;
}

// The value of digit c in base: the index of its first occurrence there.
// A byte that is not a digit of base gives the length of base.
std::size_t digit_value(char c, const char *base) noexcept
{
    std::size_t i = 0;
    while (base[i] != '\0' && base[i] != c)
        i++;
    return i;
}

bool is_digit_of(char c, const char *base) noexcept
{
    return base[digit_value(c, base)] != '\0';
}

} // namespace

char *lum_convertbase_free(char *nbr, const char *base_from, const char *base_to) noexcept
{
    if (nbr == nullptr)
        return nullptr;
    int const negative = nbr[0] == '-' ? 1 : 0;
    const char *digits = nbr + negative;
    if (is_nbr_valid(digits, base_from) == 0 || is_base_valid(base_to) == 0)
        return nullptr;
    int error = 0;
    unsigned long const value = base_2_decimal(digits, base_from, &error);
    if (error == 1)
        return nullptr;
    std::free(nbr);
    return decimal_2_base(value, base_to, negative);
}

// Returns 1 when base is a valid base, else 0. Read as signed chars, the bytes
// from 128 up fall below the space with the control characters.
int is_base_valid(const char *base) noexcept
{
    std::size_t i = 0;
    for (; base[i] != '\0'; i++) {
        auto const c = static_cast<signed char>(base[i]);
        if (c <= ' ' || c == 127 || c == '+' || c == '-')
            return 0;
        if (is_digit_of(base[i], base + i + 1))
            return 0;
    }
    return i > 1 ? 1 : 0;
}

// Returns 1 when base is valid and nbr is a non-empty run of its digits, else 0.
int is_nbr_valid(const char *nbr, const char *base) noexcept
{
    if (is_base_valid(base) == 0)
        return 0;
    for (std::size_t i = 0; nbr[i] != '\0'; i++)
        if (!is_digit_of(nbr[i], base))
            return 0;
    return nbr[0] != '\0' ? 1 : 0;
}

// Returns the value of the digits nbr in the valid base; when it does not fit
// 64 bits, sets *error to 1 and returns 1. *error is untouched otherwise.
unsigned long base_2_decimal(const char *nbr, const char *base, int *error) noexcept
{
    unsigned long const radix = base_length(base);
    unsigned long value = 0;
    for (; *nbr != '\0'; nbr++) {
        unsigned long const digit = digit_value(*nbr, base);
        if (__builtin_mul_overflow(value, radix, &value) ||
            __builtin_add_overflow(value, digit, &value)) {
            *error = 1;
            return 1;
        }
    }
    return value;
}

// Returns the digits of decimal in the valid base as a new owned text, after a
// '-' when malloc_size is 1; null when memory runs out.
char *decimal_2_base(unsigned long decimal, const char *base, int malloc_size) noexcept
{
    unsigned long const radix = base_length(base);
    std::size_t digits = 1;
    for (unsigned long quotient = decimal / radix; quotient != 0; quotient /= radix)
        digits++;
    std::size_t const sign = malloc_size == 1 ? 1 : 0;
    auto *text = static_cast<char *>(std::malloc(sign + digits + 1));
    if (text == nullptr)
        return nullptr;
    text[sign + digits] = '\0';
    if (sign == 1)
        text[0] = '-';
    for (std::size_t i = sign + digits; i > sign; decimal /= radix)
        text[--i] = base[decimal % radix];
    return text;
}
