#ifndef TARGET_PROCESS_H
#define TARGET_PROCESS_H

// A child of this process that shows the dispositions a test asks for, as a
// server or a mistyped pid would, and then waits to be killed: for the tests
// that read dispositions or aim the client at a process without sending it
// anything.

#include <sys/types.h>

#include <vector>

struct s_target_setup {
    std::vector<int> caught;  // by a handler that does nothing
    std::vector<int> ignored; // SIG_IGN
    std::vector<int> blocked; // in the main thread, and in a second one unless
                              // block_main_only
    bool second_thread = false;
    // The second thread is started before the block, so it keeps the
    // signals unblocked.
    bool block_main_only = false;
    // Exits at once, left unreaped: a zombie.
    bool exits = false;
    // The main thread waits for its blocked signals in sigwaitinfo, and the
    // child is ready once it sleeps there.
    bool sleeps_in_sigwaitinfo = false;
};
using t_target_setup = s_target_setup;

// Whether a child can show setup here. Under an emulator (a cross build's
// SIGWIRE_TEST_EMULATOR) every process shows the emulator's own handler for
// each signal whose default ends it, so a setup that leaves SIGUSR1 or
// SIGUSR2 at its default cannot be shown there.
[[nodiscard]] bool can_show(const t_target_setup &setup);

class target_process {
  public:
    // Forks the child and returns once it shows setup (or, for one that
    // exits, once it has exited). Every other signal's disposition and mask
    // is the default, whatever this process has.
    explicit target_process(const t_target_setup &setup);
    // Kills the child through its pidfd and reaps it.
    ~target_process();
    target_process(const target_process &) = delete;
    target_process &operator=(const target_process &) = delete;

    [[nodiscard]] pid_t pid() const
    {
        return pid_;
    }
    [[nodiscard]] int pidfd() const
    {
        return pidfd_;
    }
    // Whether the child is still there and running (not killed by a
    // signal it was sent, not a zombie).
    [[nodiscard]] bool alive() const;
    // Reaps an exited child, so that its pid names nothing any more.
    void reap();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

#endif
