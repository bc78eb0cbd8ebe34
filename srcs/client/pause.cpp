// The pause after every signal the client sends.

#include <poll.h>

#include <algorithm>

#include "ack_link.h"
#include "pause.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// The pause's margin for waking from its sleep: where it starts, the most it
// may grow to (the sleep still does most of the waiting), and how far above
// the latest wake-up it keeps.
constexpr microseconds first_wake_up_margin{30};
constexpr microseconds most_wake_up_margin = signal_pause / 2;
constexpr microseconds wake_up_headroom{5};
constexpr int wake_up_decay = 64;

// What the pause has learnt of this machine's wake-ups.
struct s_wake_up {
    nanoseconds margin;
};
using t_wake_up = s_wake_up;

t_wake_up wake_up = {first_wake_up_margin};

// Each wake-up later than the margin allows, with headroom, raises it to that
// at once; each earlier one lowers it by 1/64 of the difference.
void learn_wake_up(t_wake_up &learnt, nanoseconds late) noexcept
{
    nanoseconds const wanted = std::min<nanoseconds>(late + wake_up_headroom, most_wake_up_margin);
    if (wanted > learnt.margin)
        learnt.margin = wanted;
    else
        learnt.margin -= (learnt.margin - wanted) / wake_up_decay;
}

} // namespace

// The pause sleeps until the margin before its deadline, then watches the
// clock for the rest: it ends within a microsecond or so of signal_pause for
// a few percent of a processor, once the margin covers the wake-ups. Its
// sleep is a ppoll, so that it can watch the server's pidfd and its replies
// for nothing more. A reply wakes it early: it stops watching the replies
// and sleeps on.
t_pause_seen pause_watching(int pidfd, int replies) noexcept
{
    auto const deadline = std::chrono::steady_clock::now() + signal_pause;
    auto const alarm = deadline - wake_up.margin;
    pollfd watched[2] = {{pidfd, POLLIN, 0}, {replies, POLLIN, 0}};
    t_pause_seen seen = {false, false};
    int ready = 0;
    for (;;) {
        timespec const sleep = time_until(alarm);
        ready = ppoll(watched, 2, &sleep, nullptr);
        if (ready <= 0)
            break;
        if ((watched[0].revents & (POLLIN | POLLHUP)) != 0) {
            seen.exited = true;
            return seen;
        }
        if ((watched[1].revents & POLLIN) == 0)
            break;
        seen.reply = true;
        watched[1].fd = -1;
    }
    // Interrupted, failed or woken by anything else, the sleep learns
    // nothing; the clock still ends the pause on time.
    if (ready == 0)
        learn_wake_up(wake_up, std::chrono::steady_clock::now() - alarm);
    while (std::chrono::steady_clock::now() < deadline)
        continue;
    return seen;
}

void pause_after_signal() noexcept
{
    static_cast<void>(pause_watching(-1, -1));
}

std::chrono::nanoseconds pause_wake_up_margin() noexcept
{
    return wake_up.margin;
}
