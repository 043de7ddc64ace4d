/*  Preloaded into a test program: every name lookup waits KESTRUNE_STALL_MS milliseconds (6000 unless
    set) and then fails as a resolver that never got an answer does.
*/
#define _GNU_SOURCE
#include <netdb.h>
#include <stdlib.h>
#include <time.h>

int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    (void) node; (void) service; (void) hints;
    *res = NULL;

    const char* setting = getenv ("KESTRUNE_STALL_MS");
    const long ms = setting != NULL ? atol (setting) : 6000;
    struct timespec left = { ms / 1000, (ms % 1000) * 1000000L };

    while (nanosleep (&left, &left) != 0)
        ;

    return EAI_AGAIN;
}
