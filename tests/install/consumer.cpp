// A program of liblum's users, built against the installed library the way
// its README says. Beside its calls into the library it defines functions of
// its own that bear the names and signatures of the formatter's internal
// steps: the archive keeps its own to itself, so the link meets no second
// definition, and lum_printf goes on calling the library's steps, not these.

#include "consumer.h"

#include <liblum/liblum.h>
#include <liblum/lum_printf.h>

#include <cstdlib>

// The whole rest of the text as one word: were lum_printf to call this, it
// would write its format unconverted.
char *next_word(const char **string) noexcept
{
    if (**string == '\0')
        return nullptr;
    char *word = lum_strdup(*string);
    *string += lum_strlen(*string);
    return word;
}

// Never a type part: every word would be written as plain text.
char *specifier(char * /*s*/) noexcept
{
    return nullptr;
}

// The empty set, whatever the set's text.
bool in_set(char /*c*/, const char * /*set*/) noexcept
{
    return false;
}

int run_consumer() noexcept
{
    const char *cursor = "one %d";
    char *word = next_word(&cursor);
    bool const own_steps = word != nullptr && lum_strcmp(word, "one %d") == 0 &&
                           specifier(word) == nullptr && !in_set('o', "one");
    std::free(word);

    char *hex = lum_convertbase_free(lum_itoa(255), "0123456789", "0123456789abcdef");
    bool const library = hex != nullptr && lum_strcmp(hex, "ff") == 0 && is_base_valid("01") == 1 &&
                         lum_fits_int("2147483648") == 0;
    int const written = lum_printf("liblum %s %d %#x%5s|\n", hex, -42, 255U, "ab");
    std::free(hex);
    return own_steps && library && written == 25 ? 0 : 1;
}
