/*
 * Builds the client's command line, and turns what a timed recorder prints into records that a
 * test can compare. The recorder's pid line is consumed at the start, so each line read later
 * stands for one signal.
 */
#include "link_peers.h"

#include <cstdio>
#include <memory>

#include "link_test_support.h"

const char *const timed_recorder_path = SIGWIRE_TIMED_RECORDER;

std::vector<std::string> client_argv(const std::string &mode, pid_t pid, const std::string &message)
{
    std::vector<std::string> argv;
    // Going through env sets the variable for the client alone and leaves the test's own
    // environment as it is.
    if (!mode.empty())
        argv = {"/usr/bin/env", "SIGWIRE_MODE=" + mode};
    argv.insert(argv.end(), {client_path, std::to_string(pid), message});
    return argv;
}

std::unique_ptr<child_process> start_timed_recorder(int cpu)
{
    auto recorder =
        std::make_unique<child_process>(std::vector<std::string>{timed_recorder_path}, cpu);
    if (recorder->read_line(milliseconds(5000)) != std::to_string(recorder->pid()) + "\n")
        return nullptr;
    return recorder;
}

std::vector<t_recorded_signal> read_recorded(child_process &recorder, std::size_t count,
                                             milliseconds timeout)
{
    std::vector<t_recorded_signal> signals;
    // One deadline covers the whole call: with a timeout of 1000 ms, a first line that takes 300
    // ms leaves at most 700 for the rest.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (signals.size() < count) {
        auto const left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        std::string const line = recorder.read_line(left);
        char bit = 0;
        int code = 0;
        int value = 0;
        long long not_before = 0;
        long long taken = 0;
        // An empty or partial line gives fewer than five fields and ends the reading, so the
        // result may hold fewer than count signals.
        if (std::sscanf(line.c_str(), "%c %d %d %lld %lld", &bit, &code, &value, &not_before,
                        &taken) != 5)
            break;
        signals.push_back({bit, code, value, std::chrono::nanoseconds(not_before),
                           std::chrono::nanoseconds(taken)});
    }
    return signals;
}

std::string bits_recorded(const std::vector<t_recorded_signal> &signals)
{
    std::string bits;
    for (const t_recorded_signal &signal : signals)
        bits += signal.bit;
    return bits;
}
