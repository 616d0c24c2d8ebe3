/* Preloaded into a test child: the file-change notification service is unavailable. */
#include <errno.h>

int inotify_init1(int flags) {
  (void)flags;
  errno = EMFILE;
  return -1;
}

int inotify_init(void) {
  errno = EMFILE;
  return -1;
}
