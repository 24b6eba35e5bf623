// Preloaded into kivtrans by the output tests: the first rename whose new path ends in
// $KIV_FAIL_RENAME_TO fails with EIO, every other rename goes through. So a test sees what a
// failed move half-way through a set leaves behind.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static int failed = 0;
  const char* suffix = getenv("KIV_FAIL_RENAME_TO");
  if (!failed && suffix && *suffix) {
    size_t n = strlen(to), m = strlen(suffix);
    if (n >= m && strcmp(to + n - m, suffix) == 0) {
      failed = 1;
      errno = EIO;
      return -1;
    }
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}
