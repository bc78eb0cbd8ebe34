#include "link_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX

#include "pause.h"
#include "sigwire.h"
#include "wire.h"

#include <gtest/gtest.h>

const char *const server_path = SIGWIRE_SERVER;
const char *const client_path = SIGWIRE_CLIENT;
const char *const recorder_path = SIGWIRE_RECORDER;

bool send_bits(pid_t pid, const std::string &bits)
{
    for (char bit : bits) {
        if (kill(pid, bit == '1' ? SIGUSR1 : SIGUSR2) != 0)
            return false;
        pause_after_signal();
    }
    return true;
}

std::vector<std::string> exiting_receiver_argv()
{
    std::string const status = std::to_string(exiting_receiver_status);
    return {"/bin/sh", "-c",
            "trap 'exit " + status + "' USR1 USR2; echo ready; while :; do sleep 0.01; done"};
}

void expect_printed(child_process &server, const std::string &text)
{
    std::string const line = text + "\n";
    EXPECT_EQ(server.read_out(line.size(), line_timeout), line);
}

void expect_nothing_more_printed(child_process &server)
{
    EXPECT_EQ(server.read_out(1, resync_pause * 2), "") << "nothing else is printed";
}

std::string fill_output_pipe(pid_t pid)
{
    int const writer =
        open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0)
        return "";
    int const capacity = fcntl(writer, F_SETPIPE_SZ, 4096);
    std::string const filler(capacity > 0 ? static_cast<std::size_t>(capacity) : 0, '.');
    bool const filled = capacity > 0 && write(writer, filler.data(), filler.size()) == capacity;
    return close(writer) == 0 && filled ? filler : "";
}
