#include "child_processes.h"

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

constexpr std::array interrupts = {SIGINT, SIGTERM, SIGHUP};

// Room for every competitor a large machine asks for; spawn refuses past it.
constexpr std::size_t max_children = 1024;

// A slot holds a live child's pid or 0. The main flow changes slots only
// while the interrupts are held, so the handler never sees a pid that has
// been reaped, and so possibly reused by some other process.
std::array<std::atomic<pid_t>, max_children> children{};

static_assert(std::atomic<pid_t>::is_always_lock_free);

// Holds the interrupts for its lifetime; saved is the mask from before.
class interrupts_held {
  public:
    sigset_t saved{};

    interrupts_held() noexcept
    {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : interrupts)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &saved);
    }
    ~interrupts_held()
    {
        sigprocmask(SIG_SETMASK, &saved, nullptr);
    }
    interrupts_held(const interrupts_held &) = delete;
    interrupts_held &operator=(const interrupts_held &) = delete;
};

void reap(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        continue;
}

bool record(pid_t pid)
{
    for (std::atomic<pid_t> &slot : children) {
        if (slot.load() == 0) {
            slot.store(pid);
            return true;
        }
    }
    return false;
}

std::atomic<pid_t> *slot_of(pid_t pid)
{
    for (std::atomic<pid_t> &slot : children)
        if (slot.load() == pid)
            return &slot;
    return nullptr;
}

void end_all_on_interrupt(int sig)
{
    int const saved_errno = errno;
    // Last slot first: a client, recorded while its server lives, ends
    // before the server and so does not report its end as an error.
    for (auto slot = children.rbegin(); slot != children.rend(); ++slot) {
        pid_t const pid = slot->exchange(0);
        if (pid > 0) {
            kill(pid, SIGKILL);
            reap(pid);
        }
    }
    errno = saved_errno;
    // Ends this process as the signal would have, once the handler returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The child's side of spawn: never returns.
[[noreturn]] void become_child(pid_t parent, const cpu_list &cpus, const sigset_t &mask,
                               const std::function<void()> &body)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    // The copy of the records names the parent's children, not this one's.
    for (std::atomic<pid_t> &slot : children)
        slot.store(0);
    for (int sig : interrupts)
        std::signal(sig, SIG_DFL);
    if (!cpus.empty() && !pin_to(cpus))
        _exit(126);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    body();
    _exit(0);
}

int open_pidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

// Sleeps until pid has exited or timeout has passed; wakes early at worst.
void sleep_on_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    using clock = std::chrono::steady_clock;
    auto const deadline = clock::now() + timeout;
    int const fd = open_pidfd(pid);
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        if (fd >= 0) {
            pollfd exited{fd, POLLIN, 0};
            int const ready = poll(&exited, 1, static_cast<int>(left.count()));
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        } else {
            // No pidfd on this kernel: look again every millisecond.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                break;
            timespec const step{0, 1'000'000};
            nanosleep(&step, nullptr);
        }
    }
    if (fd >= 0)
        close(fd);
}

// The ELF machine of the file at path, or -1 when it is no ELF file.
int elf_machine(const char *path)
{
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned char header[20] = {};
    ssize_t const got = read(fd, header, sizeof header);
    close(fd);
    constexpr unsigned char magic[] = {0x7f, 'E', 'L', 'F'};
    if (got != static_cast<ssize_t>(sizeof header) || !std::equal(magic, magic + 4, header))
        return -1;
    // e_machine, in the byte order the file names: 1 little-endian, 2 big.
    bool const big_endian = header[5] == 2;
    return big_endian ? header[18] << 8 | header[19] : header[19] << 8 | header[18];
}

// The words of SIGWIRE_TEST_EMULATOR; none when it is unset or empty.
std::vector<std::string> emulator_words()
{
    const char *emulator = std::getenv("SIGWIRE_TEST_EMULATOR");
    std::vector<std::string> words;
    std::istringstream split(emulator != nullptr ? emulator : "");
    for (std::string word; split >> word;)
        words.push_back(word);
    return words;
}

} // namespace

std::vector<std::string> through_emulator(const std::vector<std::string> &argv)
{
    std::vector<std::string> const words = emulator_words();
    if (words.empty())
        return argv;
    int const own_machine = elf_machine("/proc/self/exe");
    std::vector<std::string> command;
    for (const std::string &arg : argv) {
        if (elf_machine(arg.c_str()) == own_machine)
            command.insert(command.end(), words.begin(), words.end());
        command.push_back(arg);
    }
    return command;
}

cpu_list allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    cpu_list cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
            cpus.push_back(cpu);
    return cpus;
}

bool pin_to(const cpu_list &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

void guard_children()
{
    struct sigaction action {};
    action.sa_handler = end_all_on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : interrupts)
        sigaddset(&action.sa_mask, sig);
    for (int sig : interrupts)
        sigaction(sig, &action, nullptr);
}

pid_t spawn(const cpu_list &cpus, const std::function<void()> &body)
{
    interrupts_held const held;
    pid_t const parent = getpid();
    pid_t const pid = fork();
    if (pid == 0)
        become_child(parent, cpus, held.saved, body);
    if (pid > 0 && !record(pid)) {
        kill(pid, SIGKILL);
        reap(pid);
        return -1;
    }
    return pid;
}

// Gives the child fd as its standard input, or none for no_stdin. A dup2
// onto itself keeps its close-on-exec flag: cleared by hand.
bool take_stdin(int fd)
{
    if (fd == no_stdin)
        return close(STDIN_FILENO) == 0 || errno == EBADF;
    if (fd == STDIN_FILENO)
        return fcntl(fd, F_SETFD, 0) == 0;
    return fd < 0 || dup2(fd, STDIN_FILENO) == STDIN_FILENO;
}

pid_t spawn_program(const cpu_list &cpus, const std::vector<std::string> &argv, int stdout_fd,
                    int stderr_fd, int stdin_fd)
{
    // Built before the fork, so that the child only duplicates and executes.
    std::vector<std::string> const command = through_emulator(argv);
    std::vector<char *> args;
    for (const std::string &arg : command)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    return spawn(cpus, [&] {
        if (stdout_fd >= 0 && dup2(stdout_fd, STDOUT_FILENO) < 0)
            _exit(127);
        if (stderr_fd >= 0 && dup2(stderr_fd, STDERR_FILENO) < 0)
            _exit(127);
        if (!take_stdin(stdin_fd))
            _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    });
}

int wait_child(pid_t pid, std::chrono::milliseconds timeout)
{
    for (int look = 0; look < 2; look++) {
        {
            interrupts_held const held;
            std::atomic<pid_t> *slot = slot_of(pid);
            if (slot == nullptr)
                return -1;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                slot->store(0);
                return status;
            }
        }
        if (look == 0)
            sleep_on_exit(pid, timeout);
    }
    return -1;
}

void end_child(pid_t pid)
{
    interrupts_held const held;
    std::atomic<pid_t> *slot = slot_of(pid);
    if (slot == nullptr)
        return;
    kill(pid, SIGKILL);
    reap(pid);
    slot->store(0);
}

void end_children()
{
    interrupts_held const held;
    for (auto slot = children.rbegin(); slot != children.rend(); ++slot) {
        pid_t const pid = slot->load();
        if (pid > 0) {
            kill(pid, SIGKILL);
            reap(pid);
            slot->store(0);
        }
    }
}

bool emulated()
{
    return !emulator_words().empty();
}

int descriptors_held(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error)
        return -1;
    return static_cast<int>(std::distance(entries, std::filesystem::directory_iterator{}));
}

scratch_directory::scratch_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sigwire-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
