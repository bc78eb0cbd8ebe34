#ifndef ALLOC_PROBE_H
#define ALLOC_PROBE_H

// Watches the program's calls of malloc and free through the linker's --wrap
// while it is started: it counts the allocations, makes a chosen one fail, and
// keeps the blocks it handed out, so a test can tell what was released, how
// large a block was, and what leaked. Outside a start/stop pair it only passes
// the calls on.

#include <cstddef>

namespace alloc_probe {

// Starts watching afresh. The fail_at-th call of malloc from now on returns
// null; with 0 none fails.
void start(long fail_at = 0);
void stop();

// Has observer called at each malloc seen, before it is carried out, so a
// test can note what else had happened by then; null for none.
void set_observer(void (*observer)());

// The calls of malloc seen since start, the failed one included.
long calls();
// Whether the chosen call came, and so failed.
bool failed();
// The blocks allocated since start that have not been freed.
long live();
// The size asked for the live block p, or 0 when p is not one.
std::size_t size_of(const void *p);
// Whether p was passed to free since start.
bool released(const void *p);

} // namespace alloc_probe

#endif
