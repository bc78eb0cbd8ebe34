// The scanner: cuts the format into words. A plain run is one or more
// characters up to the next '%'. A directive is a '%' and then, each taking
// as many characters as it can: flags of "#0- +'", a width ('*' and/or
// digits), a precision ('.', then '*' and/or digits), length letters of "hl",
// and one conversion letter. A character no piece can take ends the directive,
// so '%5-d' is the directive '%5' followed by the plain run '-d'.

#include <climits>
#include <cstdlib>

#include "liblum.h"
#include "lum_printf_stages.h"

namespace {

constexpr const char *flag_characters = "#0- +'";
constexpr const char *digits = "0123456789";
constexpr const char *length_letters = "hl";
constexpr const char *conversion_letters = "diuxXcspefgn%";

// The length of the width or precision field at s: an optional '*' and digits.
std::size_t width_precision(const char *s) noexcept
{
    std::size_t i = s[0] == '*' ? 1 : 0;
    while (in_set(s[i], digits))
        i++;
    return i;
}

std::size_t directive_length(const char *s) noexcept
{
    std::size_t i = 1;
    while (in_set(s[i], flag_characters))
        i++;
    i += width_precision(s + i);
    if (s[i] == '.')
        i += 1 + width_precision(s + i + 1);
    while (in_set(s[i], length_letters))
        i++;
    if (in_set(s[i], conversion_letters))
        i++;
    return i;
}

std::size_t plain_run_length(const char *s) noexcept
{
    std::size_t i = 1;
    while (s[i] != '%' && s[i] != '\0')
        i++;
    return i;
}

// The length of the word at s: 0 at the terminator, -1 for a word too long
// for the int counts of the driver.
int word_length(const char *s) noexcept
{
    if (s[0] == '\0')
        return 0;
    std::size_t const length = s[0] == '%' ? directive_length(s) : plain_run_length(s);
    return length > INT_MAX ? -1 : static_cast<int>(length);
}

} // namespace

bool in_set(char c, const char *set) noexcept
{
    return c != '\0' && lum_strchr(set, c) != nullptr;
}

char *next_word(const char **string) noexcept
{
    const char *s = *string;
    if (*s == '\0')
        return nullptr;
    int const length = word_length(s);
    if (length < 0)
        return nullptr;
    auto const size = static_cast<std::size_t>(length);
    auto *word = static_cast<char *>(std::malloc(size + 1));
    if (word == nullptr)
        return nullptr;
    lum_memmove(word, s, size);
    word[size] = '\0';
    *string = s + size;
    return word;
}
