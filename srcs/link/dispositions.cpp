// A process's dispositions read from /proc, through a pidfd of it: its pid as
// /proc sees it from the pidfd's fdinfo, its status for the masks and its
// thread count, each thread's status for what every thread blocks, and the
// pidfd checked live last, so that nothing read can be another process's.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "ack_link.h"
#include "dispositions.h"
#include "liblum.h"

namespace {

// A status text is about 1.5 KiB; anything past this is not read.
constexpr std::size_t status_size = 4096;
// "/proc/" and two numbers of at most ten digits with their words.
constexpr std::size_t path_size = 64;
// Past any pid, thread id or thread count (and within 32 bits): a decimal
// this large is malformed.
constexpr long most_decimal = 1'000'000'000L;
// A 64-bit mask in hex.
constexpr int mask_digits = 16;

// Appends text to the path being built at *end.
void append(char *&end, const char *text)
{
    while (*text != '\0')
        *end++ = *text++;
    *end = '\0';
}

void append_number(char *&end, long n)
{
    char digits[24];
    std::size_t count = 0;
    do
        digits[count++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (count > 0)
        *end++ = digits[--count];
    *end = '\0';
}

// Reads the file at path into text, NUL-terminated: 0, or an errno.
int read_text(const char *path, char (&text)[status_size])
{
    text[0] = '\0';
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    std::size_t length = 0;
    int error = 0;
    while (length < status_size - 1) {
        ssize_t const got = read(fd, text + length, status_size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    text[length] = '\0';
    // Only read: a failed close loses nothing.
    static_cast<void>(close(fd));
    return error;
}

// The rest of line after name and a colon, or null when it starts otherwise.
const char *after_name(const char *line, const char *name)
{
    for (; *name != '\0'; line++, name++)
        if (*line != *name)
            return nullptr;
    return *line == ':' ? line + 1 : nullptr;
}

// The text after "name:" and its blanks at the start of a line, or null.
const char *field(const char *text, const char *name)
{
    for (const char *line = text; *line != '\0';) {
        if (const char *value = after_name(line, name); value != nullptr) {
            while (*value == ' ' || *value == '\t')
                value++;
            return value;
        }
        const char *next = lum_strchr(line, '\n');
        if (next == nullptr)
            return nullptr;
        line = next + 1;
    }
    return nullptr;
}

// The decimal at text, up to the first byte that is not a digit: a pointer
// to that byte, or null when there are no digits, or more than fit in n.
const char *read_decimal(const char *text, long &n)
{
    if (text == nullptr)
        return nullptr;
    bool const negative = *text == '-';
    if (negative)
        text++;
    if (*text < '0' || *text > '9')
        return nullptr;
    n = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        if (n >= most_decimal / 10)
            return nullptr;
        n = n * 10 + (*text - '0');
    }
    if (negative)
        n = -n;
    return text;
}

// A field's value ends its line: what follows it in a status text that was
// cut short, or another byte, makes the line malformed.
bool ends_line(const char *end)
{
    return end != nullptr && *end == '\n';
}

// A mask of one to sixteen hex digits, alone on the rest of its line.
bool read_mask(const char *text, std::uint64_t &mask)
{
    if (text == nullptr)
        return false;
    mask = 0;
    int digits = 0;
    for (;; text++, digits++) {
        char const c = *text;
        unsigned value = 0;
        if (c >= '0' && c <= '9')
            value = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (digits == mask_digits)
            return false;
        mask = mask << 4 | value;
    }
    return digits > 0 && ends_line(text);
}

// The pid of the process pidfd names, as this /proc sees it: 0, or ESRCH
// (it has exited), ENOENT (this /proc does not show it, or an old kernel's
// fdinfo that names no pid) or what reading the fdinfo says.
int pid_of(int pidfd, long &pid)
{
    char path[path_size] = "/proc/self/fdinfo/";
    char *end = path + lum_strlen(path);
    append_number(end, pidfd);
    char text[status_size];
    if (int const error = read_text(path, text); error != 0)
        return error;
    if (!ends_line(read_decimal(field(text, "Pid"), pid)))
        return ENOENT;
    if (pid < 0)
        return ESRCH;
    return pid == 0 ? ENOENT : 0;
}

// A thread asleep in sigwaitinfo or sigtimedwait has the signals it waits for
// taken out of its mask while it sleeps, and /proc shows that mask: such a
// thread is taken to block the link's signals, since it waits for them, as a
// receiver or sender that takes them that way does. /proc does not say which
// signals it waits for. thread is the thread's folder, "/proc/PID" or
// "/proc/PID/task/TID"; blocked its SigBlk.
std::uint64_t blocked_or_awaited(const char *thread, std::uint64_t blocked)
{
    std::uint64_t const link = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
    if ((blocked & link) == link)
        return blocked;
    char path[path_size];
    char *end = path;
    append(end, thread);
    append(end, "/wchan");
    char text[status_size];
    if (read_text(path, text) == 0 && lum_strcmp(text, "do_sigtimedwait") == 0)
        return blocked | link;
    return blocked;
}

// The ANDed SigBlk of every thread of pid but the first, whose status the
// caller has read.
int blocked_by_threads(long pid, std::uint64_t &blocked)
{
    char path[path_size] = "/proc/";
    char *end = path + lum_strlen(path);
    append_number(end, pid);
    append(end, "/task");
    int const dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    int error = 0;
    alignas(dirent64) char entries[4096];
    for (;;) {
        long const got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (long at = 0; at < got && error == 0;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            long tid = 0;
            const char *const after = read_decimal(entry->d_name, tid);
            if (after == nullptr || *after != '\0' || tid == pid)
                continue;
            char task[path_size];
            char *task_end = task;
            append(task_end, path);
            append(task_end, "/");
            append(task_end, entry->d_name);
            char *const folder_end = task_end;
            append(task_end, "/status");
            char text[status_size];
            t_dispositions thread{};
            long threads = 0;
            error = read_text(task, text);
            *folder_end = '\0';
            // A thread that ended meanwhile blocks nothing any more.
            if (error == ENOENT || error == ESRCH)
                error = 0;
            else if (error == 0 && !parse_status(text, thread, threads))
                error = ENOENT;
            else if (error == 0)
                blocked &= blocked_or_awaited(task, thread.blocked_everywhere);
        }
        if (error != 0)
            break;
    }
    static_cast<void>(close(dir));
    return error;
}

// 0 while the process lives and this process may signal it.
int check_live(int pidfd)
{
    pollfd watched = {pidfd, POLLIN, 0};
    int const ready = poll_pidfds(&watched, 1);
    if (ready < 0)
        return errno;
    if (ready > 0)
        return ESRCH;
    if (syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0U) != 0)
        return errno;
    return 0;
}

// The masks of the process pidfd names, without the last look at it: 0, or
// an errno.
int read_masks(int pidfd, t_dispositions &d)
{
    long pid = 0;
    if (int const error = pid_of(pidfd, pid); error != 0)
        return error;
    char path[path_size] = "/proc/";
    char *end = path + lum_strlen(path);
    append_number(end, pid);
    char *const folder_end = end;
    append(end, "/status");
    char text[status_size];
    if (int const error = read_text(path, text); error != 0)
        return error;
    long threads = 0;
    if (!parse_status(text, d, threads))
        return ENOENT;
    *folder_end = '\0';
    d.blocked_everywhere = blocked_or_awaited(path, d.blocked_everywhere);
    if (threads > 1)
        return blocked_by_threads(pid, d.blocked_everywhere);
    return 0;
}

} // namespace

bool parse_status(const char *text, t_dispositions &d, long &threads) noexcept
{
    return read_mask(field(text, "SigCgt"), d.caught) &&
           read_mask(field(text, "SigIgn"), d.ignored) &&
           read_mask(field(text, "SigBlk"), d.blocked_everywhere) &&
           ends_line(read_decimal(field(text, "Threads"), threads));
}

bool parse_queued_signals(const char *text, long &queued, long &limit) noexcept
{
    const char *slash = read_decimal(field(text, "SigQ"), queued);
    if (slash == nullptr || *slash != '/')
        return false;
    const char *end = read_decimal(slash + 1, limit);
    return end != nullptr && ends_line(end);
}

int read_queued_signals(long &queued, long &limit) noexcept
{
    char text[status_size];
    if (int const error = read_text("/proc/self/status", text); error != 0)
        return error;
    return parse_queued_signals(text, queued, limit) ? 0 : ENOENT;
}

int read_dispositions(int pidfd, t_dispositions &d) noexcept
{
    int const error = read_masks(pidfd, d);
    // Its exit or a refusal to signal it comes first: whatever could not be
    // read meanwhile, it is why.
    int const live = check_live(pidfd);
    return live != 0 ? live : error;
}
