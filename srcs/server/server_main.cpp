// The server's entry point: its start-up and receive loop are in server_loop.cpp.

#include "server_loop.h"
#include "sigwire.h"

int main()
{
    start_server();
    receive_messages();
}
