#ifndef CONSUMER_H
#define CONSUMER_H

// Runs the consumer's calls into liblum; 0 when every result was the expected
// one, 1 otherwise. Its output is the line liblum_consumer_output names.
[[nodiscard]] int run_consumer() noexcept;

#endif
