// The receive loop's own work for one character, take_character and then
// append_character on a message already 1 KiB, 16 KiB or 128 KiB long,
// against the 300 µs pause the client makes after every signal. The handlers
// go on counting while the loop works, but the loop has to be watching again
// before the next character is complete; the goal keeps the work to a small
// part of one pause, for the margin a shared processor needs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pause.h"
#include "plain_receiver.h"
#include "ratio_report.h"
#include "scheduling.h"
#include "sigwire.h"
#include "wire.h"

namespace {

constexpr long sizes[] = {1024, 16 * 1024, 128 * 1024};

// The client's own pause, under the timer slack that main tightens as the
// client does.
void pause_floor(benchmark::State &state)
{
    for (auto _ : state)
        pause_after_signal();
}

// The handlers' two stores that complete a character are part of each
// iteration: they cost a few nanoseconds, and a pause around them would cost
// far more than the step timed.
void take_and_append(benchmark::State &state)
{
    auto const length = static_cast<std::size_t>(state.range(0));
    message.text = static_cast<char *>(std::malloc(length + 1));
    if (message.text == nullptr) {
        state.SkipWithError("cannot allocate the message");
        return;
    }
    std::memset(message.text, 'm', length);
    message.text[length] = '\0';
    for (auto _ : state) {
        message.character = 'a';
        message.count_bits = bits_per_character;
        append_character(take_character());
        if (message.text == nullptr) {
            state.SkipWithError("append_character lost the message");
            break;
        }
        // Cut the text back, so that every append copies the same length.
        message.text[length] = '\0';
    }
    std::free(message.text);
    message.text = nullptr;
}

} // namespace

BENCHMARK(pause_floor)->Apply(repeat_for_ratio);
BENCHMARK(take_and_append)->Arg(sizes[0])->Arg(sizes[1])->Arg(sizes[2])->Apply(repeat_for_ratio);

int main(int argc, char **argv)
{
    if (!tighten_timer_slack()) {
        std::perror("sigwire_consumer_bench: cannot set the timer slack");
        return 1;
    }
    std::vector<ratio_row> rows;
    for (long size : sizes)
        rows.push_back(
            {"take_and_append/" + std::to_string(size), "pause_floor", size == sizes[2] ? 0.1 : 0});
    return run_with_ratios(argc, argv, rows);
}
