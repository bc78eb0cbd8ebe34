/*
 * Hands the consumer's result to the shell as the exit status.
 */
#include "consumer.h"

int main()
{
    return run_consumer();
}
