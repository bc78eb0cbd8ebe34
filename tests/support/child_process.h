#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

// A program run by a test, its standard output and error on pipes. The
// destructor kills and reaps it if it is still there, so that a failing test
// leaves no process behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_input.h"

using std::chrono::milliseconds;

class child_process {
  public:
    // Starts argv[0] with argv; with cpu >= 0 it runs on that processor only.
    // Its standard input is input's, or /dev/null: never the test's own.
    explicit child_process(const std::vector<std::string> &argv, int cpu = -1);
    child_process(const std::vector<std::string> &argv, const child_input &input, int cpu = -1);
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    [[nodiscard]] pid_t pid() const
    {
        return pid_;
    }

    // Reads standard output until it holds count more bytes or the timeout
    // passes; returns what came.
    std::string read_out(std::size_t count, milliseconds timeout);
    // Reads standard output up to and with the next newline, or what came
    // before the timeout passed.
    std::string read_line(milliseconds timeout);
    // Closes this end of standard output, as a reader that has gone away.
    void close_out();
    // Everything standard output and error hold once the child has exited.
    std::string rest_of_out();
    std::string rest_of_err();

    // The exit status, or nothing when the child has not exited in time (it
    // is then killed). A child ended by a signal gives 128 + its number.
    std::optional<int> wait_exit(milliseconds timeout);
    // Stops the child with SIGSTOP and returns once it has stopped; resume
    // lets it go on. Signals sent in between wait, pending, until it does.
    void pause_until_resumed();
    void resume();
    // Ends the child with SIGKILL and reaps it.
    void stop();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Whether the child runs program name (or, for a cross build, the emulator
// that runs it) yet, looking for a second at most: before it does, it is a
// copy of this process, with its handlers.
bool wait_until_running(const child_process &child, const std::string &name);

// Processors for the two ends of the link: a receiver on a processor of its
// own when there are two or more, everything else on the rest.
struct processor_plan {
    int receiver;            // -1: no pinning, a single processor
    std::vector<int> others; // empty when receiver is -1
};
processor_plan plan_processors();
// Pins this process, and so the children it starts unpinned, to cpus.
void pin_self(const std::vector<int> &cpus);

#endif
