#ifndef PRINTED_H
#define PRINTED_H

// One lum_printf call seen from outside: its result and what reached
// descriptor 1, with the number of write calls that carried it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lum_printf.h"

// A call of lum_printf with its arguments bound, waiting for the format.
using bound_call = std::function<int(const char *format)>;

template <typename... Args>
bound_call with(Args... args)
{
    return [=](const char *format) { return lum_printf(format, args...); };
}

struct printed {
    int result;
    std::string bytes;
    std::size_t calls;
    std::size_t widest_call;
};

printed print(const char *format, const bound_call &call);

// One line of a table: the format, its arguments, the exact bytes written and
// the result.
struct printf_case {
    const char *format;
    bound_call call;
    std::string expected;
    int result;
};

// The length of a text as lum_printf's result counts it.
inline int text_length(const char *text)
{
    return static_cast<int>(std::char_traits<char>::length(text));
}

// Checks every case: result and bytes apart, and one write call per byte.
void expect_cases(const std::vector<printf_case> &cases);

#endif
