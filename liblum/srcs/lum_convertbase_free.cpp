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
// use none of the string primitives. lum_convertbase_free reads each base into
// a table of digit values once, where the steps would search the base for every
// digit, with the same results.

#include <cstdint>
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

// The digits of a valid base by byte: each digit's value, not_a_digit for every
// other byte. A valid base has at most 92 digits, so the values fit a byte.
struct digit_table {
    unsigned char value[256];
};

constexpr unsigned char not_a_digit = 255;

unsigned char value_in(const digit_table &table, char c) noexcept
{
    return table.value[static_cast<unsigned char>(c)];
}

// Fills table from base and returns its radix; 0 when base is not valid, and
// then table is unfinished. The digits are the bytes from '!' to '~': the
// control characters, the space, 127 and every byte from 128 up are refused.
std::size_t read_base(const char *base, digit_table &table) noexcept
{
    for (unsigned char &value : table.value)
        value = not_a_digit;
    std::size_t i = 0;
    for (; base[i] != '\0'; i++) {
        auto const c = static_cast<unsigned char>(base[i]);
        if (c <= ' ' || c >= 127 || c == '+' || c == '-')
            return 0;
        unsigned char &value = table.value[c];
        if (value != not_a_digit)
            return 0;
        value = static_cast<unsigned char>(i);
    }
    return i > 1 ? i : 0;
}

bool all_digits(const char *nbr, const digit_table &table) noexcept
{
    for (; *nbr != '\0'; nbr++)
        if (value_in(table, *nbr) == not_a_digit)
            return false;
    return true;
}

// Whether value * radix + digit fits 64 bits; if so, value becomes it.
bool shift_in(std::uint64_t &value, std::uint64_t radix, std::uint64_t digit) noexcept
{
    return !__builtin_mul_overflow(value, radix, &value) &&
           !__builtin_add_overflow(value, digit, &value);
}

// The value of the digits nbr of a valid base, read through its table; on an
// overflow *error is set to 1 and the result is 1.
std::uint64_t value_of(const char *nbr, const digit_table &table, std::uint64_t radix,
                       int *error) noexcept
{
    std::uint64_t value = 0;
    for (; *nbr != '\0'; nbr++)
        if (!shift_in(value, radix, value_in(table, *nbr))) {
            *error = 1;
            return 1;
        }
    return value;
}

} // namespace

char *lum_convertbase_free(char *nbr, const char *base_from, const char *base_to) noexcept
{
    if (nbr == nullptr)
        return nullptr;
    int const negative = nbr[0] == '-' ? 1 : 0;
    const char *digits = nbr + negative;
    digit_table from{};
    digit_table to{};
    std::size_t const radix = read_base(base_from, from);
    if (radix == 0 || digits[0] == '\0' || !all_digits(digits, from) || read_base(base_to, to) == 0)
        return nullptr;
    int error = 0;
    std::uint64_t const value = value_of(digits, from, radix, &error);
    if (error == 1)
        return nullptr;
    std::free(nbr);
    return decimal_2_base(value, base_to, negative);
}

// Returns 1 when base is a valid base, else 0.
int is_base_valid(const char *base) noexcept
{
    digit_table table{};
    return read_base(base, table) != 0 ? 1 : 0;
}

// Returns 1 when base is valid and nbr is a non-empty run of its digits, else 0.
int is_nbr_valid(const char *nbr, const char *base) noexcept
{
    digit_table table{};
    if (read_base(base, table) == 0)
        return 0;
    return nbr[0] != '\0' && all_digits(nbr, table) ? 1 : 0;
}

// Returns the value of the digits nbr in the valid base; when it does not fit
// 64 bits, sets *error to 1 and returns 1. *error is untouched otherwise. A
// base that is not valid has no digit table: each digit's value is searched
// for in it, the first place that holds the digit.
std::uint64_t base_2_decimal(const char *nbr, const char *base, int *error) noexcept
{
    digit_table table{};
    std::size_t const radix = read_base(base, table);
    if (radix != 0)
        return value_of(nbr, table, radix, error);
    std::uint64_t const length = base_length(base);
    std::uint64_t value = 0;
    for (; *nbr != '\0'; nbr++)
        if (!shift_in(value, length, digit_value(*nbr, base))) {
            *error = 1;
            return 1;
        }
    return value;
}

// Returns the digits of decimal in the valid base as a new owned text, after a
// '-' when malloc_size is 1; null when memory runs out.
char *decimal_2_base(std::uint64_t decimal, const char *base, int malloc_size) noexcept
{
    std::uint64_t const radix = base_length(base);
    // A radix that is a power of two divides by a shift.
    bool const power_of_two = (radix & (radix - 1)) == 0;
    int const shift = __builtin_ctzll(radix);
    auto const quotient_of = [=](std::uint64_t n) { return power_of_two ? n >> shift : n / radix; };
    std::size_t digits = 1;
    for (std::uint64_t quotient = quotient_of(decimal); quotient != 0;
         quotient = quotient_of(quotient))
        digits++;
    std::size_t const sign = malloc_size == 1 ? 1 : 0;
    auto *text = static_cast<char *>(std::malloc(sign + digits + 1));
    if (text == nullptr)
        return nullptr;
    text[sign + digits] = '\0';
    if (sign == 1)
        text[0] = '-';
    for (std::size_t i = sign + digits; i > sign; i--) {
        std::uint64_t const quotient = quotient_of(decimal);
        text[i - 1] = base[decimal - quotient * radix];
        decimal = quotient;
    }
    return text;
}
