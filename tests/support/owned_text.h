#ifndef OWNED_TEXT_H
#define OWNED_TEXT_H

#include <cstdlib>
#include <cstring>
#include <string>

// A malloc'd copy of s, as the library's consuming functions expect; the
// copy goes through the probed malloc like the library's own blocks.
inline char *owned_text(const char *s)
{
    std::size_t const size = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    std::memcpy(copy, s, size);
    return copy;
}

inline char *owned_text(const std::string &s)
{
    return owned_text(s.c_str());
}

#endif
