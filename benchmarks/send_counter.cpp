// Preloaded into a client by the reliability benchmark (LD_PRELOAD), never
// linked into a program: it counts the signals the client sends, through
// pidfd_send_signal by syscall() in the modes that listen and through kill in
// the plain one, and notes when they went, without changing what the client
// does. At exit it writes one line to SIGWIRE_SEND_TALLY/<pid>:
//
//   sends questions heard stamps...
//
// sends: the signals sent (a liveness check, signal 0, is not one);
// questions: those of them that asked whether the server takes eight bits a
// character (they carry no bit); heard:
// on the monotonic clock, in ns, when the bit 0 that the first reply answered
// was sent, the last bit 0 sent before that reply (0 when none came); stamps:
// when bit 0, 4096, 8192 and so on of the message were first sent.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "marks.h"

namespace {

constexpr std::uint32_t stamp_every = 4096;
constexpr std::size_t stamp_count = (mark_number_mask + 1) / stamp_every;

struct s_tally {
    long sends = 0;
    long questions = 0;
    long long last_zero = 0;
    long long heard = 0;
    std::size_t stamped = 0; // stamps[0, stamped) are set
    std::array<long long, stamp_count> stamps{};
};

s_tally tally;

long long now_ns() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

template <typename F>
F next_symbol(const char *name) noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's only way
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A marked signal about to go: a question counted; a bit's time, when it is
// a bit 0 or a stamped one.
void note_marked(int value) noexcept
{
    t_mark mark{};
    if (!read_mark_to_server(value, mark))
        return;
    if (mark.kind == mark_kind::question)
        tally.questions++;
    if (mark.kind != mark_kind::bit)
        return;
    if (mark.number % stamp_every != 0 && mark.number != 0)
        return;
    long long const now = now_ns();
    if (mark.number == 0 && tally.heard == 0)
        tally.last_zero = now;
    std::size_t const index = mark.number / stamp_every;
    if (index == tally.stamped && index < stamp_count)
        tally.stamps[tally.stamped++] = now;
}

// A record read from the client's signalfd: the first reply from the server
// fixes when its first bit was heard.
void note_read(const void *buffer, ssize_t got) noexcept
{
    if (tally.heard != 0 || got != static_cast<ssize_t>(sizeof(signalfd_siginfo)))
        return;
    const auto *info = static_cast<const signalfd_siginfo *>(buffer);
    t_mark mark{};
    if (info->ssi_code != SI_QUEUE ||
        !read_mark_to_client(info->ssi_int, static_cast<int>(info->ssi_signo), mark))
        return;
    tally.heard = tally.last_zero;
}

void write_tally() noexcept
{
    const char *folder = std::getenv("SIGWIRE_SEND_TALLY");
    if (folder == nullptr)
        return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%d", folder, static_cast<int>(getpid()));
    std::FILE *out = std::fopen(path, "w");
    if (out == nullptr)
        return;
    std::fprintf(out, "%ld %ld %lld", tally.sends, tally.questions, tally.heard);
    for (std::size_t i = 0; i < tally.stamped; i++)
        std::fprintf(out, " %lld", tally.stamps[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
}

} // namespace

extern "C" {

// The client's replies come through read on its signalfd.
ssize_t read(int fd, void *buffer, size_t count)
{
    static auto *const next = next_symbol<ssize_t (*)(int, void *, size_t)>("read");
    ssize_t const got = next(fd, buffer, count);
    note_read(buffer, got);
    return got;
}

int kill(pid_t pid, int sig) noexcept
{
    static auto *const next = next_symbol<int (*)(pid_t, int)>("kill");
    if (sig != 0)
        tally.sends++;
    return next(pid, sig);
}

long syscall(long number, ...) noexcept
{
    static auto *const next =
        next_symbol<long (*)(long, long, long, long, long, long, long)>("syscall");
    std::array<long, 6> args{};
    va_list list;
    va_start(list, number);
    for (long &arg : args)
        arg = va_arg(list, long);
    va_end(list);
    if (number == SYS_pidfd_send_signal && args[1] != 0) {
        tally.sends++;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the call's own argument
        const auto *info = reinterpret_cast<const siginfo_t *>(args[2]);
        if (info != nullptr && info->si_code == SI_QUEUE)
            note_marked(info->si_value.sival_int);
    }
    return next(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

} // extern "C"

// NOLINTNEXTLINE(cert-err58-cpp): runs at the client's exit
[[gnu::destructor]] static void tally_at_exit()
{
    write_tally();
}
