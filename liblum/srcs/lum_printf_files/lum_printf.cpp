// lum_printf: the driver. Cuts the format into words one at a time; a plain
// run is written as it stands, a directive is converted and shaped first.
// Every word is written in full, one write call per byte, before the next is
// cut, so the words before a failing directive are out when -1 comes back; a
// write that fails also ends the call with -1, once its word has been tried.
// Nothing is buffered, and nothing the call allocated outlives it.

#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>

#include "liblum.h"
#include "lum_printf.h"
#include "lum_printf_stages.h"

namespace {

// The characters of a flag part after its '%': flags, digits, '.' and '*'.
constexpr const char *flag_part_characters = "#0- +'0123456789.*";

// A word is written as it stands when it is a plain run or the directive "%"
// alone; specifier cuts '%%' down to "%" as well.
bool is_written_as_is(const char *word) noexcept
{
    return word[0] != '%' || word[1] == '\0';
}

// Cuts the directive s down to its flag part in place and returns its type
// part as a new owned text. Null when s is to be written as it stands, or
// when memory runs out; then s is left whole, so is_written_as_is tells the two
// apart.
char *specifier(char *s) noexcept
{
    if (is_written_as_is(s))
        return nullptr;
    if (s[1] == '%') {
        s[1] = '\0';
        return nullptr;
    }
    std::size_t i = 1;
    while (in_set(s[i], flag_part_characters))
        i++;
    char *type = lum_strdup(s + i);
    if (type != nullptr)
        lum_bzero(s + i, lum_strlen(s + i));
    return type;
}

// Converts and shapes one directive; the flag part s is released whatever
// the result.
char *convert_with_flags(char *s, std::va_list *ap, const char *type, int *size) noexcept
{
    char *print = lum_convert(ap, type, &s);
    char *shaped = print == nullptr ? nullptr : lum_flag_transform(s, print, type, size);
    std::free(s);
    return shaped;
}

// Writes the first size bytes of s, one write call each, releases s and type,
// and returns the number of bytes that went out: short of size when a write
// failed.
int lum_put_word(char *s, char *type, int size) noexcept
{
    int written = 0;
    for (int i = 0; i < size; i++)
        written += lum_putchar_fd(s[i], STDOUT_FILENO);
    std::free(type);
    std::free(s);
    return written;
}

// The text to write for the word s, with its type part in *type (null for a
// word written as it stands) and its byte count in *size. Null when the word
// fails; whatever it held is released then.
char *text_of_word(char *s, char **type, std::va_list *ap, int *size) noexcept
{
    *type = specifier(s);
    if (*type != nullptr) {
        char *shaped = convert_with_flags(s, ap, *type, size);
        if (shaped == nullptr)
            std::free(*type);
        return shaped;
    }
    if (!is_written_as_is(s)) {
        std::free(s);
        return nullptr;
    }
    *size = static_cast<int>(lum_strlen(s));
    return s;
}

// Writes the words of the format in order; returns the byte count, or -1 at
// the first word that fails or could not be written.
int print_words(const char *string, std::va_list *ap) noexcept
{
    int length = 0;
    for (;;) {
        char *s = next_word(&string);
        // Null with the cursor short of the end: the word could not be cut.
        if (s == nullptr)
            return *string == '\0' ? length : -1;
        char *type = nullptr;
        int size = 0;
        s = text_of_word(s, &type, ap, &size);
        if (s == nullptr)
            return -1;
        // The count is an int: a word that would carry it past INT_MAX fails
        // before any of its bytes is written.
        if (size > INT_MAX - length) {
            std::free(type);
            std::free(s);
            return -1;
        }
        // A word that did not go out whole ends the call: the output is
        // broken, and the count could not say so.
        if (lum_put_word(s, type, size) != size)
            return -1;
        length += size;
    }
}

} // namespace

int lum_printf(const char *string, ...) noexcept
{
    std::va_list ap;
    va_start(ap, string);
    int const length = print_words(string, &ap);
    va_end(ap);
    return length;
}
