// lum_itoa: returns the decimal text of n as a new owned text: '-' for a
// negative value, then the digits without leading zeros, in a block of exactly
// length + 1 bytes (21 at most where long has 64 bits, 12 where it has 32);
// null when memory runs out. The value itself is never negated, so the
// smallest long comes out right, whatever long's width.

#include <cstdlib>

#include "liblum.h"

char *lum_itoa(long n) noexcept
{
    std::size_t length = n < 0 ? 2 : 1;
    for (long quotient = n / 10; quotient != 0; quotient /= 10)
        length++;
    auto *text = static_cast<char *>(std::malloc(length + 1));
    if (text == nullptr)
        return nullptr;
    text[length] = '\0';
    // A truncating division leaves a remainder with the sign of n.
    long const last_digit = n % 10;
    text[length - 1] = static_cast<char>('0' + (n < 0 ? -last_digit : last_digit));
    // n / 10 is at most a tenth of the smallest long, so its negation fits.
    long rest = n < 0 ? -(n / 10) : n / 10;
    for (std::size_t i = length - 1; rest != 0; rest /= 10)
        text[--i] = static_cast<char>('0' + rest % 10);
    if (n < 0)
        text[0] = '-';
    return text;
}
