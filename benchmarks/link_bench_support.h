#ifndef LINK_BENCH_SUPPORT_H
#define LINK_BENCH_SUPPORT_H

// What the reliability benchmark's parts share: the programs it runs, the
// server's output read as lines, a process's processor time, a client
// started with the send counter preloaded and reaped with its times.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "child_processes.h"

using monotonic = std::chrono::steady_clock;

// The programs measured: this build's, or others named by the options.
struct s_programs {
    std::string server;
    std::string client;
    std::string counter; // the preloaded send counter
};
extern s_programs programs;

// Collects the server's output as lines, reading only what is there.
class line_reader {
  public:
    std::vector<std::string> lines;
    bool at_end = false;

    explicit line_reader(int fd);
    // Waits up to timeout for output, then takes all there is; returns the
    // number of bytes taken.
    std::size_t read_for(std::chrono::milliseconds timeout);

  private:
    int fd_;
    std::string pending_;
};

class pipe_ends {
  public:
    int fds[2] = {-1, -1};

    pipe_ends();
    pipe_ends(const pipe_ends &) = delete;
    pipe_ends &operator=(const pipe_ends &) = delete;
    ~pipe_ends();
    void close_end(int end);
};

// A server of its own for a run, ended with it; its output on a pipe, the pid
// line read.
class server_run {
    pipe_ends out_; // before the reader, which reads its end

  public:
    pid_t pid = -1;
    line_reader reader;

    // idle: SIGWIRE_IDLE's value, or nullptr to leave it unset.
    server_run(const cpu_list &cpus, const char *idle);
    ~server_run();
    server_run(const server_run &) = delete;
    server_run &operator=(const server_run &) = delete;
    [[nodiscard]] bool started() const
    {
        return pid > 0;
    }
    // The lines after the pid line.
    [[nodiscard]] std::vector<std::string> messages() const;
    // Reads until every text of sent is among the lines or the server has
    // been quiet for quiet_for.
    void read_until_printed(const std::vector<std::string> &sent,
                            std::chrono::milliseconds quiet_for);
    void end();
};

// Printable ASCII only, from a fixed sequence, after a prefix that makes it
// unique in the run: "<case>.<index> ".
std::string message_text(std::size_t case_no, int index, std::size_t bytes);

// The same prefix, then two-byte UTF-8 characters (U+00A0 to U+07FF) from a
// fixed sequence, and an ASCII one when a single byte is left: eight-bit
// text of exactly bytes bytes.
std::string eight_bit_text(std::size_t case_no, int index, std::size_t bytes);

// How many of sent are found among lines, each line serving once.
int intact_count(const std::vector<std::string> &sent, const std::vector<std::string> &lines);

// The processor time process pid has had, user and system, in ns, from
// /proc/PID/schedstat (a zombie's too); -1 when it cannot be read.
long long cpu_ns(pid_t pid);

// What the send counter wrote for a client at its exit.
struct s_tally {
    long sends = 0;
    long questions = 0;                 // of the sends, those asking for eight bits
    long long heard_ns = 0;             // 0: no reply came
    std::vector<long long> stamps_ns{}; // bit 0, 4096, 8192, ... first sent
    std::string errors;                 // what the client wrote on standard error
};
constexpr std::size_t tally_stamp_every = 4096;

// A folder for the counters' tallies, removed with them when it goes.
class tally_folder : public scratch_directory {
  public:
    // The tally of client pid, taken out of the folder.
    [[nodiscard]] std::optional<s_tally> take(pid_t pid) const;
};

// A client of the run: its start, and at its exit its status, processor time
// and tally.
struct s_client_run {
    pid_t pid = -1;
    monotonic::time_point started;
    monotonic::time_point ended;
    int status = -1; // a wait status; -1: did not exit in time
    long long cpu = -1;
    std::optional<s_tally> tally;

    [[nodiscard]] bool exited_zero() const;
    [[nodiscard]] double seconds() const;
};

// Starts the client for message to server, pinned to cpus, with the counter
// preloaded and its tally and standard error going to folder; the
// environment is otherwise this process's.
s_client_run start_client(const cpu_list &cpus, pid_t server, const std::string &message,
                          const tally_folder &folder);

// Waits for the client to exit, up to timeout, then reads its times and tally
// and reaps it; one that has not exited by then is killed.
void finish_client(s_client_run &client, std::chrono::milliseconds timeout,
                   const tally_folder &folder);

// Finishes the clients of a crowd in the order they exit, until the deadline,
// reading the server's output meanwhile so that it never blocks on a full
// pipe; those still running then are killed. False when a process that is
// no client of the crowd exited meanwhile (the server).
bool finish_crowd(std::vector<s_client_run> &crowd, monotonic::time_point deadline,
                  const tally_folder &folder, line_reader &output);

double seconds_between(monotonic::time_point from, monotonic::time_point to);
double median(std::vector<double> values);

#endif
