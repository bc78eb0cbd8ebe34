#include "line_support.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "ack_link.h"
#include "link_bits.h"
#include "link_test_support.h"

namespace {

using steady = std::chrono::steady_clock;

// The first layout's attempt the holder speaks under.
constexpr std::uint32_t holder_attempt = 1;
// How often the holder repeats its bit: far inside resync_pause, after
// which a silent session is dropped.
constexpr milliseconds hold_every{20};

std::string proc_of(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

// The pid a pidfd's fdinfo names, or 0 when fd is no pidfd.
pid_t pidfd_target(const std::string &proc, const std::string &fd)
{
    std::error_code error;
    std::filesystem::path const link = std::filesystem::read_symlink(proc + "/fd/" + fd, error);
    if (error || link.string() != "anon_inode:[pidfd]")
        return 0;
    std::ifstream info(proc + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);)
        if (line.rfind("Pid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(4)));
    return 0;
}

// The pids the server holds pidfds of, one each.
std::vector<pid_t> pidfd_targets(pid_t server)
{
    std::string const proc = proc_of(server);
    std::vector<pid_t> targets;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        pid_t const target = pidfd_target(proc, entry.path().filename().string());
        if (target > 0)
            targets.push_back(target);
    }
    return targets;
}

} // namespace

std::unique_ptr<child_process> start_line_client(pid_t server, const std::string &text)
{
    return std::make_unique<child_process>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", client_path,
                                 std::to_string(server), text});
}

bool holds_pidfd_of(pid_t server, pid_t pid)
{
    for (pid_t target : pidfd_targets(server))
        if (target == pid)
            return true;
    return false;
}

int pidfds_held(pid_t server)
{
    return static_cast<int>(pidfd_targets(server).size());
}

bool eventually(const std::function<bool()> &done)
{
    auto const deadline = steady::now() + hang_bound;
    while (steady::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
}

session_holder::session_holder(pid_t server, std::string text)
    : sender_(server), text_(std::move(text))
{
}

// Sends bit number until its ack comes, as a client does: a bit of the
// same kind as another sender's pending one is lost in the merge. Acks of
// earlier bits, stale after a repeat, are passed over.
bool session_holder::acknowledged(std::uint32_t number, int bit)
{
    auto const deadline = steady::now() + hang_bound;
    while (steady::now() < deadline) {
        if (!sender_.send(holder_attempt, number, bit))
            return false;
        for (;;) {
            std::optional<t_reply> const reply = sender_.next_reply(resend_after);
            if (!reply)
                break;
            if (reply->kind != ack_reply_kind::ack || !reply->marked ||
                reply->attempt != holder_attempt || reply->number > number)
                return false;
            if (reply->number == number)
                return true;
        }
    }
    return false;
}

bool session_holder::open()
{
    return acknowledged(0, bits_of(text_)[0] == '1' ? 1 : 0);
}

bool session_holder::hold_until(const std::function<bool()> &done)
{
    int const bit = bits_of(text_)[0] == '1' ? 1 : 0;
    auto const deadline = steady::now() + hang_bound;
    auto next_repeat = steady::now() + hold_every;
    while (steady::now() < deadline) {
        if (done())
            return true;
        if (steady::now() >= next_repeat) {
            if (!acknowledged(0, bit))
                return false;
            next_repeat = steady::now() + hold_every;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
}

bool session_holder::finish()
{
    std::string const bits = bits_of(text_);
    for (std::uint32_t number = 1; number < bits.size(); number++)
        if (!acknowledged(number, bits[number] == '1' ? 1 : 0))
            return false;
    return true;
}
