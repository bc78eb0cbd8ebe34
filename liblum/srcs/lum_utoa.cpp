// lum_utoa: returns the decimal digits of n, without leading zeros, as a new
// owned text in a block of exactly length + 1 bytes (21 at most where long has
// 64 bits, 11 where it has 32); null when memory runs out.

#include <cstdlib>

#include "liblum.h"

char *lum_utoa(unsigned long n) noexcept
{
    std::size_t length = 1;
    for (unsigned long quotient = n / 10; quotient != 0; quotient /= 10)
        length++;
    auto *text = static_cast<char *>(std::malloc(length + 1));
    if (text == nullptr)
        return nullptr;
    text[length] = '\0';
    for (std::size_t i = length; i > 0; n /= 10)
        text[--i] = static_cast<char>('0' + n % 10);
    return text;
}
