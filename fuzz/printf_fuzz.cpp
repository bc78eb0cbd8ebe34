// Feeds arbitrary bytes to lum_printf as its format.
//
// Every argument is a 64-bit zero, which each fetch the formatter makes (int,
// long, unsigned, pointer) reads as 0 or as a null pointer. A fetch starts at
// a '%' or a '*' only, so an input with at most arg_count of them never reads
// past the arguments given.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "lum_printf.h"

namespace {

constexpr std::size_t arg_count = 16;

// Longest run of digits accepted: a width or precision of at most 9999 keeps
// one input to some thousands of writes instead of a gigabyte.
constexpr std::size_t max_digit_run = 4;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the format stays within the arguments and the work bound.
bool acceptable(const std::string &format)
{
    std::size_t fetch_starts = 0;
    std::size_t digit_run = 0;
    for (char const c : format) {
        if (c == '%' || c == '*')
            fetch_starts++;
        digit_run = is_digit(c) ? digit_run + 1 : 0;
        if (fetch_starts > arg_count || digit_run > max_digit_run)
            return false;
    }
    return true;
}

// lum_printf with one 0L per index: exactly arg_count of them.
template <std::size_t... I>
int print_with_zeros(const char *format, std::index_sequence<I...> /*unused*/)
{
    return lum_printf(format, (static_cast<void>(I), 0L)...);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    // The formatter writes to fd 1: /dev/null takes it, so that the output
    // neither floods the terminal nor slows the run. libFuzzer reports on
    // stderr, which stays as it is.
    int const null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        std::abort();
    if (null_fd != STDOUT_FILENO)
        close(null_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // std::string keeps a terminator after its bytes; an embedded NUL ends the
    // format there, as it would for any caller.
    std::string const format(reinterpret_cast<const char *>(data), size);
    if (!acceptable(format))
        return 0;
    const char *text = format.c_str();
    int const result = print_with_zeros(text, std::make_index_sequence<arg_count>{});
    if (result < -1)
        std::abort();
    // Without a '%' the format is plain runs only, each written as it stands.
    if (std::strchr(text, '%') == nullptr && result != static_cast<int>(std::strlen(text)))
        std::abort();
    return 0;
}
