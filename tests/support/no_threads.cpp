// Preloaded into a program under test: no thread can be started, as under a container's
// process limit. Every other call goes to the C library as usual.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}
