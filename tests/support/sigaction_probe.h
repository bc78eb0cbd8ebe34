#ifndef SIGACTION_PROBE_H
#define SIGACTION_PROBE_H

// Makes one of the program's sigaction calls fail, through the linker's
// --wrap: the fail_at-th call after start fails with EINVAL and installs
// nothing. Every other call, and every call outside start/stop, passes on.

namespace sigaction_probe {

void start(long fail_at);
void stop();

} // namespace sigaction_probe

#endif
