/* Preloaded into a test child: threads cannot be started, as under a process or
 * thread limit. pthread_create fails with EAGAIN from its Nth call on, N read from
 * FAIL_THREAD_START_FROM (1 when unset or empty); the calls before it start their
 * threads. Every call counts, also one that a sanitizer runtime makes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  static atomic_long calls;
  const char* from = getenv("FAIL_THREAD_START_FROM");
  const long first_failing = from != NULL && *from != '\0' ? atol(from) : 1;
  if (atomic_fetch_add(&calls, 1) + 1 >= first_failing) return EAGAIN;
  /* dlsym gives an object pointer; POSIX makes it convertible, ISO C does not. */
  CreateFn real;
  void* sym = dlsym(RTLD_NEXT, "pthread_create");
  memcpy(&real, &sym, sizeof real);
  return sym != NULL ? real(thread, attr, start, arg) : EAGAIN;
}
