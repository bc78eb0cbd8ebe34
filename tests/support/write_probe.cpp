/*
 * While capturing is set, diverts write calls into one record per descriptor. start clears the
 * records and counters; stop only ends the diversion, so the results stay readable until the next
 * start.
 */
#include "write_probe.h"

#include <sys/types.h>

#include <algorithm>
#include <map>

extern "C" ssize_t __real_write(int fd, const void *buf, std::size_t count);

namespace {

struct descriptor_record {
    std::string bytes;
    std::size_t calls = 0;
};

bool capturing = false;
bool failing_writes = false;
std::size_t failing_call = 0; // 1-based; 0 for none
std::size_t all_calls = 0;
write_probe::write_hook hook = nullptr;
std::size_t widest = 0;
std::map<int, descriptor_record> records;

} // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buf, std::size_t count)
{
    if (!capturing)
        return __real_write(fd, buf, count);
    descriptor_record &record = records[fd];
    // Recorded before the outcome is decided, so a failing call's bytes count too, and the hook
    // already sees them.
    record.bytes.append(static_cast<const char *>(buf), count);
    record.calls++;
    widest = std::max(widest, count);
    // all_calls is at least 1 when compared, so a failing_call of 0 matches nothing; with 3, calls
    // 1 and 2 succeed and the third returns -1.
    bool const fails = failing_writes || ++all_calls == failing_call;
    if (hook != nullptr)
        hook(fd, static_cast<const char *>(buf), count);
    return fails ? -1 : static_cast<ssize_t>(count);
}

namespace write_probe {

void start(bool failing)
{
    records.clear();
    widest = 0;
    failing_writes = failing;
    failing_call = 0;
    all_calls = 0;
    capturing = true;
}

void start_failing_call(std::size_t k)
{
    // start resets failing_call, so k is set after it.
    start();
    failing_call = k;
}

void stop()
{
    capturing = false;
}

void after_each_write(write_hook new_hook)
{
    hook = new_hook;
}

std::string bytes(int fd)
{
    return records[fd].bytes;
}

std::size_t calls(int fd)
{
    return records[fd].calls;
}

std::size_t widest_call()
{
    return widest;
}

} // namespace write_probe
