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
std::size_t widest = 0;
std::map<int, descriptor_record> records;

} // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buf, std::size_t count)
{
    if (!capturing)
        return __real_write(fd, buf, count);
    descriptor_record &record = records[fd];
    record.bytes.append(static_cast<const char *>(buf), count);
    record.calls++;
    widest = std::max(widest, count);
    return failing_writes ? -1 : static_cast<ssize_t>(count);
}

namespace write_probe {

void start(bool failing)
{
    records.clear();
    widest = 0;
    failing_writes = failing;
    capturing = true;
}

void stop()
{
    capturing = false;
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
