// The server's entry point; its routines are in server.cpp.

#include "sigwire.h"

int main()
{
    start_server();
    receive_messages();
}
