#ifndef LINK_BITS_H
#define LINK_BITS_H

// What the link carries for a text, written as '1' and '0': width bits a
// byte in the link's order (seven on the plain link, seven or eight in an
// acknowledged session), then width '0' for the terminator.

#include <cstdint>
#include <string>

#include "sigwire.h"
#include "wire.h"

inline std::string bits_of_char(char c, std::uint32_t width = bits_per_character)
{
    auto const byte = static_cast<unsigned char>(c);
    std::string bits;
    for (std::uint32_t k = 0; k < width; k++)
        bits += (byte & bit_mask(k, width)) != 0 ? '1' : '0';
    return bits;
}

inline std::string bits_of(const std::string &text, std::uint32_t width = bits_per_character)
{
    std::string bits;
    for (char c : text)
        bits += bits_of_char(c, width);
    return bits + bits_of_char('\0', width);
}

#endif
