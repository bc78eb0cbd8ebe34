// The time left until a point of the monotonic clock, as the timespec that
// ppoll takes; both ends of the link wait this way.

#include <algorithm>

#include "ack_link.h"

timespec time_until(std::chrono::steady_clock::time_point until) noexcept
{
    auto const left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(
        until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    auto const whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(whole.count()), static_cast<long>((left - whole).count())};
}
