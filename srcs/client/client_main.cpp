// The client's entry point; its routines are in client.cpp.

#include "client.h"
#include "sigwire.h"

int main(int ac, char **av)
{
    return client_main(ac, av);
}
