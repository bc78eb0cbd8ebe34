#ifndef WRITE_PROBE_H
#define WRITE_PROBE_H

// Captures the program's write calls through the linker's --wrap while it is
// started: each call is recorded instead of reaching its descriptor, and
// reports that it wrote everything (or, when told to, that it failed). Outside
// a start/stop pair the calls pass on to the descriptor.

#include <cstddef>
#include <string>

namespace write_probe {

// Starts capturing afresh; with failing, every write call reports an error.
void start(bool failing = false);
// Starts capturing afresh with only the k-th write call (from 1, counted over
// every descriptor) reporting an error.
void start_failing_call(std::size_t k);
void stop();

// Calls hook after each captured write call, with what it was handed; null
// for none. start leaves the hook as it is.
using write_hook = void (*)(int fd, const char *bytes, std::size_t count);
void after_each_write(write_hook hook);

// The bytes handed to write on fd since start, in order.
std::string bytes(int fd);
// The number of write calls made on fd since start.
std::size_t calls(int fd);
// The largest byte count passed to any write call since start.
std::size_t widest_call();

} // namespace write_probe

#endif
