// Preloaded into the shell by the soak benchmark: a thread that answers,
// on each connection to the Unix socket ZAV_SOAK_PROBE names, the heap in
// use after malloc_trim(0) ("<uordblks> <hblkhd> <arena>\n", bytes). Only
// the shell's own process listens: WebKit's processes inherit the variable.
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int g_listener = -1;

static void* answer_loop(void* unused) {
  (void)unused;
  for (;;) {
    int c = accept(g_listener, NULL, NULL);
    if (c < 0) continue;
    char ask;
    if (read(c, &ask, 1) == 1) {
      malloc_trim(0);
      struct mallinfo2 m = mallinfo2();
      char line[96];
      int n = snprintf(line, sizeof line, "%zu %zu %zu\n", m.uordblks, m.hblkhd, m.arena);
      if (n > 0) (void)!write(c, line, (size_t)n);
    }
    close(c);
  }
  return NULL;
}

__attribute__((constructor)) static void soak_probe_start(void) {
  const char* path = getenv("ZAV_SOAK_PROBE");
  if (!path || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = strrchr(exe, '/');
  if (!base || strcmp(base + 1, "zav-desktop") != 0) return;
  g_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (g_listener < 0) return;
  struct sockaddr_un at = {.sun_family = AF_UNIX};
  strcpy(at.sun_path, path);
  unlink(path);
  if (bind(g_listener, (struct sockaddr*)&at, sizeof at) != 0 || listen(g_listener, 4) != 0) {
    close(g_listener);
    return;
  }
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&t, &attr, answer_loop, NULL);
  pthread_attr_destroy(&attr);
}
