#ifndef LINK_BITS_H
#define LINK_BITS_H

// What the link carries for a text, written as '1' and '0': seven bits a
// byte, the bit of value 64 first, then seven '0' for the terminator.

#include <string>

inline std::string bits_of_char(char c)
{
    std::string bits;
    for (int mask = 64; mask != 0; mask >>= 1)
        bits += (c & mask) != 0 ? '1' : '0';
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
