// Lines from standard input, one message each. The input is read into a
// buffer that holds the longest message and its newline: a line is sent
// once its newline (or the end of the input) is in, so memory is bounded by
// one line, and a pipe that stays open keeps the client waiting for its
// next line.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diagnostics.h"
#include "lines.h"
#include "sigwire.h"

namespace {

// What the next look at the input found.
enum class line_kind : std::uint8_t {
    line,     // a line, its newline replaced by a NUL
    none,     // the input has ended
    too_long, // no newline within the longest message
    failed,   // a read failed (errno says why)
};

// The bytes read and not yet sent: [start, end) of text, one byte more
// than a line and its newline for the NUL after a last line that has none.
struct s_line_reader {
    char text[longest_message + 2];
    std::size_t start;
    std::size_t end;
    bool ended;
};
using t_line_reader = s_line_reader;

constexpr std::size_t reader_room = longest_message + 1;

// Moves what is left to the front and reads more after it.
bool read_more(t_line_reader &reader)
{
    std::memmove(reader.text, reader.text + reader.start, reader.end - reader.start);
    reader.end -= reader.start;
    reader.start = 0;
    ssize_t got = -1;
    do
        got = read(STDIN_FILENO, reader.text + reader.end, reader_room - reader.end);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    if (got == 0)
        reader.ended = true;
    reader.end += static_cast<std::size_t>(got);
    return true;
}

// The line at reader.start of length bytes, taken out of the reader.
line_kind take_line(t_line_reader &reader, std::size_t length, const char *&line,
                    std::size_t &taken)
{
    line = reader.text + reader.start;
    taken = length;
    reader.text[reader.start + length] = '\0';
    reader.start = reader.start + length + (reader.start + length < reader.end ? 1 : 0);
    return line_kind::line;
}

line_kind next_line(t_line_reader &reader, const char *&line, std::size_t &length)
{
    for (;;) {
        std::size_t const held = reader.end - reader.start;
        const void *newline = std::memchr(reader.text + reader.start, '\n', held);
        if (newline != nullptr)
            return take_line(reader,
                             static_cast<std::size_t>(static_cast<const char *>(newline) -
                                                      (reader.text + reader.start)),
                             line, length);
        if (held > longest_message)
            return line_kind::too_long;
        if (reader.ended)
            return held > 0 ? take_line(reader, held, line, length) : line_kind::none;
        if (!read_more(reader))
            return line_kind::failed;
    }
}

// Why a line cannot be a message, or null when it can: a byte of 0 would
// end it early.
const char *why_not_a_message(const char *line, std::size_t length)
{
    if (std::memchr(line, '\0', length) != nullptr)
        return " holds a byte of 0, which no message can carry";
    return nullptr;
}

// "line <number>: ", the subject of a diagnostic about a line; name is
// "line <number>" alone, the same text without its last two bytes.
struct s_line_name {
    char subject[32];
    char name[32];
};
using t_line_name = s_line_name;

void name_line(t_line_name &named, std::size_t number)
{
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    std::size_t at = 0;
    for (char const c : {'l', 'i', 'n', 'e', ' '})
        named.subject[at++] = c;
    while (count > 0)
        named.subject[at++] = digits[--count];
    std::memcpy(named.name, named.subject, at);
    named.name[at] = '\0';
    named.subject[at++] = ':';
    named.subject[at++] = ' ';
    named.subject[at] = '\0';
}

// The status for a look at the input that gave no line to send, after one
// line on standard error (none for the end of the input).
int refuse(line_kind kind, const t_line_name &named)
{
    switch (kind) {
    case line_kind::too_long:
        put_diagnostic(
            {"client: ", named.name, " is longer than 131071 bytes, the longest message"});
        return exit_refused;
    case line_kind::failed:
        put_diagnostic({"client: cannot read ", named.name, ": ", std::strerror(errno)});
        return exit_failed;
    case line_kind::line:
    case line_kind::none:
        break;
    }
    return exit_sent;
}

t_line_reader reader;

} // namespace

bool input_gives_lines() noexcept
{
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0)
        return false;
    return S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode) || S_ISREG(input.st_mode);
}

int send_lines(int server_pid, client_mode mode) noexcept
{
    t_client_link link{};
    int status = open_link(link, server_pid, mode);
    for (std::size_t number = 1; status == exit_sent; number++) {
        t_line_name named{};
        name_line(named, number);
        const char *line = nullptr;
        std::size_t length = 0;
        line_kind const kind = next_line(reader, line, length);
        if (kind != line_kind::line) {
            status = refuse(kind, named);
            break;
        }
        if (const char *why = why_not_a_message(line, length); why != nullptr) {
            put_diagnostic({"client: ", named.name, why});
            status = exit_refused;
            break;
        }
        link.subject = named.subject;
        status = send_on_link(link, line, length);
    }
    close_link(link);
    return status;
}
