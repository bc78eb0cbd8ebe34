#ifndef CHILD_PROCESSES_H
#define CHILD_PROCESSES_H

// The child processes of a test or a measurement that runs real programs.
// Every child
// is started by spawn and recorded; end_child and end_children kill and reap
// them, and so does SIGINT, SIGTERM or SIGHUP once guard_children has run.
// Each child also gets SIGKILL from the kernel should the measurement die
// first, so no path leaves one behind. Signals go only to recorded pids.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using cpu_list = std::vector<int>;

// The processors this process may run on, lowest first.
cpu_list allowed_cpus();

// Pins the calling process to cpus; false when the kernel refused.
bool pin_to(const cpu_list &cpus);

// Installs the handlers that end the children on SIGINT, SIGTERM and SIGHUP.
void guard_children();

// Starts a child pinned to cpus (left as inherited when empty) that runs body
// and exits with 0. The child starts with this process's signal mask and the
// default action for SIGINT, SIGTERM and SIGHUP. Returns its pid, or -1.
pid_t spawn(const cpu_list &cpus, const std::function<void()> &body);

// argv with the words of SIGWIRE_TEST_EMULATOR put before every argument that
// names a program built for this process's own machine: a cross build's test
// run sets it (say "qemu-aarch64 -L /usr/aarch64-linux-gnu"), since the
// emulator does not follow an execve into a program of its target, nor does
// a native /bin/sh or env. Without it, argv as it is.
std::vector<std::string> through_emulator(const std::vector<std::string> &argv);

// Whether SIGWIRE_TEST_EMULATOR names an emulator.
bool emulated();

// Starts argv[0] with argv, through_emulator, in a child pinned to cpus, with its standard
// output on stdout_fd and its standard error on stderr_fd when those are not
// -1, and its standard input on stdin_fd when that is not -1, or closed when
// it is no_stdin. A program that cannot be started exits with 127.
constexpr int no_stdin = -2;
pid_t spawn_program(const cpu_list &cpus, const std::vector<std::string> &argv, int stdout_fd = -1,
                    int stderr_fd = -1, int stdin_fd = -1);

// Waits for a child to exit and reaps it; returns its wait status, or -1 when
// it has not exited within timeout (it is left running and recorded).
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Kills a child with SIGKILL and reaps it.
void end_child(pid_t pid);

// Kills and reaps every child still recorded.
void end_children();

// How many descriptors process pid holds now, from /proc; -1 when that
// cannot be read.
int descriptors_held(pid_t pid);

// A directory for a run's files, removed with what is in it when it goes.
class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    [[nodiscard]] const std::string &path() const
    {
        return path_;
    }

  private:
    std::string path_;
};

#endif
