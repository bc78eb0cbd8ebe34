#include "link_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "pause.h"
#include "sigwire.h"
#include "wire.h"

#include <gtest/gtest.h>

namespace {

// Whether every folder above path lets other users through.
bool reachable_by_others(const std::filesystem::path &path)
{
    for (std::filesystem::path folder = path.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == folder.root_path())
            break;
    }
    return true;
}

} // namespace

// A program of this build that every user may run, for the tests that run
// the programs as another user: the build's own file when others can reach
// it, else a copy in a folder of the temporary directory that they can
// (a clone in a private folder, as mktemp -d makes), made once per build
// and put in place by a rename, so that test processes running at once
// never see half a copy.
const char *for_every_user(const char *program)
{
    std::filesystem::path const original(program);
    if (reachable_by_others(original))
        return program;
    std::filesystem::path const folder =
        std::filesystem::temp_directory_path() /
        ("sigwire-programs-" + std::to_string(std::hash<std::string>{}(program)));
    std::filesystem::path const copy = folder / original.filename();
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    std::filesystem::permissions(folder, std::filesystem::perms(0755), failed);
    if (!std::filesystem::exists(copy) || std::filesystem::last_write_time(copy, failed) <
                                              std::filesystem::last_write_time(original, failed)) {
        std::filesystem::path const fresh = copy.string() + ".new." + std::to_string(getpid());
        std::filesystem::copy_file(original, fresh,
                                   std::filesystem::copy_options::overwrite_existing, failed);
        std::filesystem::permissions(fresh, std::filesystem::perms(0755), failed);
        std::filesystem::rename(fresh, copy, failed);
    }
    // A deque keeps each text in place as more are added.
    static std::deque<std::string> kept;
    kept.push_back(copy.string());
    return kept.back().c_str();
}

const char *const server_path = for_every_user(SIGWIRE_SERVER);
const char *const client_path = for_every_user(SIGWIRE_CLIENT);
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
