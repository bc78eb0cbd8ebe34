// The shaping steps that repair a text after the width step: the '#' and p
// prefix moved back in front of pad zeros, and the space flag.

#include <climits>
#include <cstdlib>

#include "liblum.h"
#include "lum_printf_stages.h"

namespace {

bool has_hex_prefix(const char *s, const char *type) noexcept
{
    return (lum_strchr(s, '#') != nullptr && lum_strchrset(type, "xX") != nullptr) ||
           lum_strchr(type, 'p') != nullptr;
}

} // namespace

// Zero padding puts its zeros in front of everything, a prefix included
// ('00000xff'). The first 'x' or 'X' of such a text is its prefix's, since
// hexadecimal digits have neither: it goes back to position 1 and a pad zero
// takes its place ('0x0000ff').
char *lum_sharp_again(const char *s, char *print, const char *type) noexcept
{
    if (print == nullptr || !has_hex_prefix(s, type))
        return print;
    if (print[0] == '0' && print[1] == '0') {
        char *marker = lum_strchrset("xX", print);
        print[1] = *marker;
        *marker = '0';
    }
    return print;
}

// The space flag puts a space where a sign would stand, for d, i, u, x and X,
// without widening a padded field: the space is the left pad's own, or takes
// the place of the first pad zero, or of the last pad space on the right
// (which stays in the text but falls outside the count).
char *lum_space(const char *s, char *print, const char *type, int *size, padding padded) noexcept
{
    if (print == nullptr)
        return nullptr;
    if (lum_strchr(s, ' ') == nullptr || lum_strchrset(type, "diuxX") == nullptr)
        return print;
    if (print[0] == ' ' || print[0] == '-' || print[0] == '+')
        return print;
    if (padded == padding::zeros_left) {
        // A prefix in front of the pad zeros moves one place on, over the
        // first of them: '0x0000ff' becomes ' 0x000ff'.
        if (print[1] == 'x' || print[1] == 'X') {
            print[2] = print[1];
            print[1] = print[0];
        }
        print[0] = ' ';
        return print;
    }
    if (padded != padding::spaces_right && *size == INT_MAX) {
        std::free(print);
        return nullptr;
    }
    print = lum_concat_free(lum_strdup(" "), print);
    if (print != nullptr && padded != padding::spaces_right)
        *size += 1;
    return print;
}
