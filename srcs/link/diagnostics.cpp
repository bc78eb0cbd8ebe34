// The programs' diagnostics: one line on standard error, its pieces written
// one byte per call like every other output of theirs.

#include <unistd.h>

#include "diagnostics.h"
#include "liblum.h"

void put_diagnostic(std::initializer_list<const char *> pieces) noexcept
{
    // There is nowhere left to report a standard error that fails.
    int written = 1;
    for (const char *piece : pieces)
        for (; *piece != '\0'; piece++)
            written &= lum_putchar_fd(*piece, STDERR_FILENO);
    written &= lum_putchar_fd('\n', STDERR_FILENO);
    static_cast<void>(written);
}
