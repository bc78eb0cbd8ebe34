/*
 * Stands between the program and the real malloc and free, keeping one global set of records that
 * the query functions read. Calling start clears the records and turns watching on; stop turns it
 * off but leaves them in place, so a test can query them afterwards. The observer is separate and
 * survives both.
 */
#include "alloc_probe.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" void *__real_malloc(std::size_t size);
extern "C" void __real_free(void *p);

namespace {

struct block {
    const void *address;
    std::size_t size;
};

// The vectors allocate through operator new, which reaches malloc from inside
// the C++ runtime, past the wrap, so the probe never sees its own allocations.
bool watching = false;
void (*on_malloc)() = nullptr;
long fail_at = 0;
long malloc_calls = 0;
std::vector<block> live_blocks;
std::vector<const void *> released_blocks;

auto find_live(const void *p)
{
    return std::find_if(live_blocks.begin(), live_blocks.end(),
                        [p](const block &b) { return b.address == p; });
}

} // namespace

extern "C" void *__wrap_malloc(std::size_t size)
{
    if (!watching)
        return __real_malloc(size);
    // The observer runs before the count goes up, so calls() inside it leaves out the current
    // call. It must not call the wrapped malloc itself, which would enter it again without end.
    if (on_malloc != nullptr)
        on_malloc();
    // The first call counts as 1, so a fail_at of 0 matches nothing and a fail_at of 3 fails the
    // third call alone.
    if (++malloc_calls == fail_at)
        return nullptr;
    void *p = __real_malloc(size);
    if (p != nullptr)
        live_blocks.push_back({p, size});
    return p;
}

extern "C" void __wrap_free(void *p)
{
    if (watching && p != nullptr) {
        // Blocks from before start are noted here too, though they have no live entry to erase.
        released_blocks.push_back(p);
        if (auto it = find_live(p); it != live_blocks.end())
            live_blocks.erase(it);
    }
    __real_free(p);
}

namespace alloc_probe {

void start(long fail_at_call)
{
    live_blocks.clear();
    released_blocks.clear();
    malloc_calls = 0;
    fail_at = fail_at_call;
    watching = true;
}

void stop()
{
    watching = false;
}

void set_observer(void (*observer)())
{
    on_malloc = observer;
}

long calls()
{
    return malloc_calls;
}

bool failed()
{
    // Counting goes on after the failed call, hence >= and not ==.
    return fail_at != 0 && malloc_calls >= fail_at;
}

long live()
{
    return static_cast<long>(live_blocks.size());
}

std::size_t size_of(const void *p)
{
    auto it = find_live(p);
    return it == live_blocks.end() ? 0 : it->size;
}

bool released(const void *p)
{
    return std::find(released_blocks.begin(), released_blocks.end(), p) != released_blocks.end();
}

} // namespace alloc_probe
