#include "link_bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>

s_programs programs{SIGWIRE_SERVER, SIGWIRE_CLIENT, SIGWIRE_SEND_COUNTER};

namespace {

constexpr std::chrono::milliseconds server_start_limit{5000};

void sleep_for(std::chrono::microseconds time)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    timespec const step{static_cast<time_t>(seconds.count()),
                        static_cast<long>((time - seconds).count() * 1000)};
    nanosleep(&step, nullptr);
}

// Whether pid has exited, waiting up to timeout on its pidfd; it is not
// reaped, so that its times can still be read.
bool exited_within(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const deadline = monotonic::now() + timeout;
    int const fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            break;
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic::now());
        if (left.count() <= 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        if (fd >= 0) {
            pollfd exited{fd, POLLIN, 0};
            poll(&exited, 1, static_cast<int>(left.count()));
        } else {
            sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (fd >= 0)
        close(fd);
    return true;
}

// The times of an exited client, before it is reaped.
void note_exit(s_client_run &client, const tally_folder &folder)
{
    client.ended = monotonic::now();
    client.cpu = cpu_ns(client.pid);
    client.status = wait_child(client.pid, std::chrono::milliseconds(0));
    client.tally = folder.take(client.pid);
}

} // namespace

line_reader::line_reader(int fd) : fd_(fd)
{
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

std::size_t line_reader::read_for(std::chrono::milliseconds timeout)
{
    if (at_end)
        return 0;
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0)
        return 0;
    std::size_t taken = 0;
    char buffer[4096];
    for (;;) {
        ssize_t const got = read(fd_, buffer, sizeof buffer);
        if (got == 0)
            at_end = true;
        if (got <= 0)
            break;
        taken += static_cast<std::size_t>(got);
        for (ssize_t i = 0; i < got; i++) {
            if (buffer[i] == '\n') {
                lines.push_back(pending_);
                pending_.clear();
            } else {
                pending_.push_back(buffer[i]);
            }
        }
    }
    return taken;
}

pipe_ends::pipe_ends()
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        fds[0] = fds[1] = -1;
}

pipe_ends::~pipe_ends()
{
    close_end(0);
    close_end(1);
}

void pipe_ends::close_end(int end)
{
    if (fds[end] >= 0)
        close(fds[end]);
    fds[end] = -1;
}

server_run::server_run(const cpu_list &cpus, const char *idle) : reader(out_.fds[0])
{
    if (out_.fds[0] < 0)
        return;
    std::vector<std::string> argv{programs.server};
    if (idle != nullptr)
        argv = {"/usr/bin/env", std::string("SIGWIRE_IDLE=") + idle, programs.server};
    pid = spawn_program(cpus, argv, out_.fds[1]);
    out_.close_end(1);
    if (pid < 0)
        return;
    auto const started = monotonic::now();
    while (reader.lines.empty() && !reader.at_end &&
           monotonic::now() - started < server_start_limit)
        reader.read_for(std::chrono::milliseconds(100));
    if (reader.lines.empty() || reader.lines[0] != std::to_string(pid)) {
        std::fprintf(stderr, "sigwire_reliability: the server did not print its pid\n");
        end();
    }
}

server_run::~server_run()
{
    end();
}

std::vector<std::string> server_run::messages() const
{
    if (reader.lines.empty())
        return {};
    return {reader.lines.begin() + 1, reader.lines.end()};
}

void server_run::read_until_printed(const std::vector<std::string> &sent,
                                    std::chrono::milliseconds quiet_for)
{
    while (intact_count(sent, messages()) < static_cast<int>(sent.size()))
        if (reader.read_for(quiet_for) == 0)
            break;
}

void server_run::end()
{
    if (pid > 0)
        end_child(pid);
    pid = -1;
    while (!reader.at_end)
        if (reader.read_for(std::chrono::milliseconds(1000)) == 0)
            break;
}

std::string message_text(std::size_t case_no, int index, std::size_t bytes)
{
    std::string text = std::to_string(case_no) + "." + std::to_string(index) + " ";
    auto state = static_cast<unsigned>(case_no * 7919 + static_cast<std::size_t>(index) + 1);
    while (text.size() < bytes) {
        state = state * 1103515245U + 12345U;
        text.push_back(static_cast<char>(' ' + (state >> 16) % 95));
    }
    text.resize(bytes);
    return text;
}

std::string eight_bit_text(std::size_t case_no, int index, std::size_t bytes)
{
    std::string text = std::to_string(case_no) + "." + std::to_string(index) + " ";
    auto state = static_cast<unsigned>(case_no * 7919 + static_cast<std::size_t>(index) + 1);
    while (text.size() + 2 <= bytes) {
        state = state * 1103515245U + 12345U;
        unsigned const code = 0xA0U + (state >> 16) % (0x800U - 0xA0U);
        text.push_back(static_cast<char>(0xC0U | code >> 6));
        text.push_back(static_cast<char>(0x80U | (code & 0x3FU)));
    }
    if (text.size() < bytes)
        text.push_back('.');
    text.resize(bytes);
    return text;
}

int intact_count(const std::vector<std::string> &sent, const std::vector<std::string> &lines)
{
    std::map<std::string, int> received;
    for (const std::string &line : lines)
        received[line]++;
    int intact = 0;
    for (const std::string &text : sent) {
        auto found = received.find(text);
        if (found != received.end() && found->second > 0) {
            found->second--;
            intact++;
        }
    }
    return intact;
}

long long cpu_ns(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
    long long ran = -1;
    if (!(file >> ran))
        return -1;
    return ran;
}

std::optional<s_tally> tally_folder::take(pid_t pid) const
{
    std::string const file = path() + "/" + std::to_string(pid);
    std::ifstream in(file);
    s_tally tally;
    if (!(in >> tally.sends >> tally.questions >> tally.heard_ns))
        return std::nullopt;
    for (long long stamp = 0; in >> stamp;)
        tally.stamps_ns.push_back(stamp);
    std::ifstream errors(file + ".err");
    tally.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(file + ".err", ignored);
    return tally;
}

bool s_client_run::exited_zero() const
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double s_client_run::seconds() const
{
    return seconds_between(started, ended);
}

s_client_run start_client(const cpu_list &cpus, pid_t server, const std::string &message,
                          const tally_folder &folder)
{
    std::vector<std::string> const argv =
        through_emulator({programs.client, std::to_string(server), message});
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    s_client_run client;
    client.started = monotonic::now();
    client.pid = spawn(cpus, [&] {
        // The child is this process alone: allocating and setenv are safe.
        std::string const errors = folder.path() + "/" + std::to_string(getpid()) + ".err";
        int const fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(127);
        if (setenv("LD_PRELOAD", programs.counter.c_str(), 1) != 0 ||
            setenv("SIGWIRE_SEND_TALLY", folder.path().c_str(), 1) != 0)
            _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    });
    return client;
}

void finish_client(s_client_run &client, std::chrono::milliseconds timeout,
                   const tally_folder &folder)
{
    if (client.pid < 0)
        return;
    if (!exited_within(client.pid, timeout)) {
        end_child(client.pid);
        client.ended = monotonic::now();
        return;
    }
    note_exit(client, folder);
}

bool finish_crowd(std::vector<s_client_run> &crowd, monotonic::time_point deadline,
                  const tally_folder &folder, line_reader &output)
{
    std::unordered_map<pid_t, s_client_run *> running;
    for (s_client_run &client : crowd)
        if (client.pid > 0)
            running.emplace(client.pid, &client);
    bool only_clients = true;
    while (!running.empty() && monotonic::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
            break;
        if (info.si_pid == 0) {
            if (output.at_end || output.read_for(std::chrono::milliseconds(2)) == 0)
                sleep_for(std::chrono::milliseconds(output.at_end ? 2 : 0));
            continue;
        }
        auto const found = running.find(info.si_pid);
        if (found == running.end()) {
            only_clients = false;
            break;
        }
        note_exit(*found->second, folder);
        running.erase(found);
    }
    for (auto &[pid, client] : running) {
        end_child(pid);
        client->ended = monotonic::now();
    }
    return only_clients;
}

double seconds_between(monotonic::time_point from, monotonic::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
