/* The shared library exports its marked API and keeps everything else
 * hidden. Run with the path of the shared library. */
#include <dlfcn.h>
#include <stdio.h>

static int check(void *lib, const char *name, int exported) {
  int found = dlsym(lib, name) != NULL;
  if (found != exported) {
    fprintf(stderr, "%s: %s\n", name, exported ? "not exported" : "exported but internal");
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  void *lib;
  int bad = 0;
  if (argc < 2) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  bad += check(lib, "tklErrorGetLast", 1);
  bad += check(lib, "tklSetDevice", 1);
  bad += check(lib, "tklEnableExpertMode", 1);
  bad += check(lib, "_Z16tklErrnoLocationv", 1);  /* tklErrnoLocation() */
  bad += check(lib, "_Z4_tklj", 1);               /* _tkl(unsigned int) */
  bad += check(lib, "_Z10qxoLockNewv", 1);        /* qxoLockNew() */
  bad += check(lib, "_Z12_qxoTimerRunPv", 1);     /* _qxoTimerRun(void*) */
  bad += check(lib, "QXO_THREAD_PRIORITY_MAX", 1);
  /* internal */
  bad += check(lib, "_Z16tklOwnerGetParamPK3TKLi", 0);
  bad += check(lib, "_Z16qxoDeadlineAfterRK8timespecd", 0);
  bad += check(lib, "_ZN14tklDeviceTable6insertEP3TKL", 0);
  return bad ? 1 : 0;
}
