/* The robotic shared library exports exactly the 58 tkr functions with C
 * linkage (every unmangled function whose name begins with "tkr"), beside
 * the haptic layer's 164 tkl functions it contains, read from its ELF
 * dynamic symbol table; and the four overloadable tkr functions and the
 * slot accessor with C++ linkage. Run with the path of the shared library. */
#include <dlfcn.h>
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sorts the exported function symbols of a shared library by prefix, read straight from the ELF
   file: tkr names must match kNames one for one, while tkl names are only counted. main gathers
   both results in a single pass, compares them with the table and the fixed totals, and last loads
   the library to look up the mangled names. Mismatches are printed and noted in bad, so one does
   not hide the next; exit code 1 reports them, and 2 means the check could not run. */
static const char *const kNames[] = {
    "tkrCalvex", "tkrCheckInit", "tkrClose",
    "tkrEnableFilter", "tkrGetCtrlFreq", "tkrGetDeviceID",
    "tkrGetEncDGain", "tkrGetEncIGain", "tkrGetEncMoveParam",
    "tkrGetEncPGain", "tkrGetEncTrackParam", "tkrGetMotRatioMax",
    "tkrGetPosMoveParam", "tkrGetPosTrackParam", "tkrGetPositionAndOrientation",
    "tkrGetPriorities", "tkrGetTime", "tkrGetVelocity",
    "tkrHold", "tkrIsFiltering", "tkrIsInitialized",
    "tkrIsMoving", "tkrIsRunning", "tkrIsSupported",
    "tkrLock", "tkrMoveTo", "tkrMoveToAllEnc",
    "tkrMoveToEnc", "tkrMoveToGrip", "tkrMoveToPos",
    "tkrMoveToRot", "tkrOpen", "tkrOpenID",
    "tkrRegulateGrip", "tkrRegulatePos", "tkrRegulateRot",
    "tkrSetDevice", "tkrSetEncDGain", "tkrSetEncIGain",
    "tkrSetEncMoveParam", "tkrSetEncPGain", "tkrSetEncTrackParam",
    "tkrSetForceAndTorqueAndGripperForce", "tkrSetForceAndWristJointTorquesAndGripperForce", "tkrSetMotRatioMax",
    "tkrSetPosMoveParam", "tkrSetPosTrackParam", "tkrSetPriorities",
    "tkrSleep", "tkrStart", "tkrStop",
    "tkrTrack", "tkrTrackAllEnc", "tkrTrackEnc",
    "tkrTrackGrip", "tkrTrackPos", "tkrTrackRot",
    "tkrWaitForTick"};
#define NAME_COUNT (sizeof kNames / sizeof kNames[0])

/* C++-linkage functions (mangled names). */
static const char *const kExtras[] = {
    "_Z11tkrTestOpeniPPvS0_dd",       /* tkrTestOpen(int, void**, void**, double, double) */
    "_Z9tkrGetEncPiS_S_a",            /* tkrGetEnc(int*, int*, int*, signed char) */
    "_Z13tkrCustomInitPbiPdS0_S_a",   /* tkrCustomInit(bool*, int, double*, double*, bool*, signed char) */
    "_Z17tkrSequentialInitPbPiPdS1_a", /* tkrSequentialInit(bool*, int*, double*, double*, signed char) */
    "_Z4_tkrj"};                      /* _tkr(unsigned int) */

/* Gives the position in kNames, which main also uses as the index into seen, or -1 for a name
   outside the table. */
static int known(const char *name) {
  size_t i;
  for (i = 0; i < NAME_COUNT; i++)
    if (strcmp(kNames[i], name) == 0) return (int)i;
  return -1;
}

/* The caller owns the returned buffer and frees it. NULL stands for a failed open, a failed
   allocation or a short read. */
static unsigned char *readFile(const char *path, long *size) {
  FILE *f = fopen(path, "rb");
  unsigned char *data;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)*size);
  if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

int main(int argc, char **argv) {
  long size = 0, i;
  unsigned char *data;
  const Elf64_Ehdr *eh;
  const Elf64_Shdr *sh;
  int seen[NAME_COUNT];
  int bad = 0, exported = 0, haptic = 0;
  void *lib;
  if (argc < 2) return 2;
  memset(seen, 0, sizeof seen);
  data = readFile(argv[1], &size);
  if (!data || size < (long)sizeof(Elf64_Ehdr)) return 2;
  eh = (const Elf64_Ehdr *)data;
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return 2;
  sh = (const Elf64_Shdr *)(data + eh->e_shoff);
  for (i = 0; i < eh->e_shnum; i++) {
    const Elf64_Sym *sym;
    const char *strtab;
    long n, k;
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    sym = (const Elf64_Sym *)(data + sh[i].sh_offset);
    strtab = (const char *)(data + sh[sh[i].sh_link].sh_offset);
    n = (long)(sh[i].sh_size / sizeof(Elf64_Sym));
    for (k = 0; k < n; k++) {
      const char *name = strtab + sym[k].st_name;
      int idx;
      /* Functions the library calls in other libraries are listed as undefined symbols; without
         this test such imports would be counted as exports. */
      if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC) continue;
      if (ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL) continue;
      /* Must stay ahead of the tkr test, whose continue skips names with any other prefix. Only
         the number of tkl symbols matters here, so their names are not compared. */
      if (strncmp(name, "tkl", 3) == 0) haptic++;
      if (strncmp(name, "tkr", 3) != 0) continue;
      idx = known(name);
      if (idx < 0) {
        fprintf(stderr, "unexpected C export: %s\n", name);
        bad = 1;
        continue;
      }
      /* seen keeps a repeated symbol from raising the count twice, and its zero entries become the
         missing names reported below. */
      if (!seen[idx]) exported++;
      seen[idx] = 1;
    }
  }
  free(data);
  for (i = 0; i < (long)NAME_COUNT; i++)
    if (!seen[i]) {
      fprintf(stderr, "not exported with C linkage: %s\n", kNames[i]);
      bad = 1;
    }
  /* Also catches a change made on both sides: with one name removed from table and library alike,
     the lists agree but the count is 57. */
  if (NAME_COUNT != 58 || exported != 58) {
    fprintf(stderr, "%d tkr C functions exported, 58 expected\n", exported);
    bad = 1;
  }
  if (haptic != 164) {
    fprintf(stderr, "%d tkl C functions exported beside them, 164 expected\n", haptic);
    bad = 1;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  /* dlsym needs the exact mangled spelling, which encodes the parameter types: changing a
     parameter from int to long makes the lookup fail although the function keeps its name. */
  for (i = 0; i < (long)(sizeof kExtras / sizeof kExtras[0]); i++)
    if (!dlsym(lib, kExtras[i])) {
      fprintf(stderr, "C++ function not exported: %s\n", kExtras[i]);
      bad = 1;
    }
  return bad;
}
