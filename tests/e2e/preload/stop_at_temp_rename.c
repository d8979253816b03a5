// Preloaded into the shell under test (and so into WebKit's network
// process): the network process stops itself just before GIO renames a
// replace's temporary file over a download's destination (one whose
// ".wkdownload" is there), so a test can kill it at the moment that file
// exists. Every other process and rename goes on as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>  // program_invocation_short_name
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int is_network_process(void) {
  return strncmp(program_invocation_short_name, "WebKitNetwork", 13) == 0;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* base = strrchr(from, '/');
  base = base ? base + 1 : from;
  char working[4096];
  if (is_network_process() && strncmp(base, ".goutputstream-", 15) == 0 &&
      snprintf(working, sizeof working, "%s.wkdownload", to) < (int)sizeof working &&
      access(working, F_OK) == 0)
    raise(SIGSTOP);
  return real(from, to);
}
