#ifndef LIBLUM_H
#define LIBLUM_H

// The general library: byte blocks, texts, integer texts, descriptor output and
// base conversion.
//
// A text is a NUL-terminated byte string. An owned text lives in a block from
// malloc and its holder releases it with free; every function that returns a
// text returns a new owned text, or null when memory runs out. Functions whose
// name ends in "free" consume the owned texts they are given, as each states.
// Nothing here keeps state between calls, and nothing may be called from a
// signal handler, since most of it allocates.

#include <cstddef>
#include <cstdint>

// Byte blocks and texts.

void *lum_memset(void *b, int c, std::size_t len) noexcept;
void lum_bzero(void *s, std::size_t n) noexcept;
void *lum_memmove(void *dst, const void *src, std::size_t len) noexcept;
[[nodiscard]] void *lum_memalloc(std::size_t size) noexcept;
[[nodiscard]] char *lum_strnew(std::size_t size) noexcept;
[[nodiscard]] std::size_t lum_strlen(const char *str) noexcept;
[[nodiscard]] char *lum_strchr(const char *s, int c) noexcept;
[[nodiscard]] char *lum_strchrset(const char *s, const char *set) noexcept;
[[nodiscard]] int lum_strcmp(const char *s1, const char *s2) noexcept;
[[nodiscard]] char *lum_strdup(const char *src) noexcept;
[[nodiscard]] char *lum_strjoin(const char *s1, const char *s2) noexcept;
[[nodiscard]] char *lum_strjoinfree(char *s1, char *s2) noexcept;
[[nodiscard]] char *lum_concat_free(char *str1, char *str2) noexcept;

// Integer texts and descriptor output, one write call per byte.

[[nodiscard]] int lum_atoi(const char *str) noexcept;
[[nodiscard]] int lum_fits_int(const char *str) noexcept;
// Over the whole range of long, whatever its width: 64 bits on x86-64,
// aarch64 and s390x, 32 on i686.
[[nodiscard]] char *lum_itoa(long n) noexcept;
[[nodiscard]] char *lum_utoa(unsigned long n) noexcept;
// The writers return 1 when every byte went out and 0 when a write failed
// (errno says why); a failed write loses its byte and the rest still go.
[[nodiscard]] int lum_putchar_fd(char c, int fd) noexcept;
[[nodiscard]] int lum_putnbr_fd(int n, int fd) noexcept;
[[nodiscard]] int lum_putnbrendl_fd(int n, int fd) noexcept;
[[nodiscard]] int lum_putnbrendl(int n) noexcept;

// Base conversion. A base is the text of its digits in order of value; the
// values are 64 bits on every target.

[[nodiscard]] char *lum_convertbase_free(char *nbr, const char *base_from,
                                         const char *base_to) noexcept;
[[nodiscard]] int is_base_valid(const char *base) noexcept;
[[nodiscard]] int is_nbr_valid(const char *nbr, const char *base) noexcept;
[[nodiscard]] std::uint64_t base_2_decimal(const char *nbr, const char *base, int *error) noexcept;
[[nodiscard]] char *decimal_2_base(std::uint64_t decimal, const char *base,
                                   int malloc_size) noexcept;

#endif
