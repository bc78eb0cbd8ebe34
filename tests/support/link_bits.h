#ifndef LINK_BITS_H
#define LINK_BITS_H

// What the link carries for a text, written as '1' and '0': seven bits a
// byte in the link's order, then seven '0' for the terminator.

#include <cstdint>
#include <string>

#include "sigwire.h"
#include "wire.h"

inline std::string bits_of_char(char c)
{
    std::string bits;
    for (std::uint32_t k = 0; k < bits_per_character; k++)
        bits += (c & bit_mask(k)) != 0 ? '1' : '0';
    return bits;
}

inline std::string bits_of(const std::string &text)
{
    std::string bits;
    for (char c : text)
        bits += bits_of_char(c);
    return bits + bits_of_char('\0');
}

#endif
