#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <initializer_list>

// Writes the pieces and a newline on standard error: a program's diagnostic
// line, which starts with the program's name ("server: ...").
void put_diagnostic(std::initializer_list<const char *> pieces) noexcept;

#endif
