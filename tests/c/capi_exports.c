/* The shared library exports exactly the haptic layer's C functions with C
 * linkage (every unmangled function whose name begins with "tkl"), read
 * from its ELF dynamic symbol table, and the C++-linkage extras beside
 * them. Run with the path of the shared library. */
#include <dlfcn.h>
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks a shared library's function exports in two ways: C names by parsing the file's ELF
   sections, mangled ones by loading the library. main reads the whole file into memory, walks the
   dynamic symbols and marks each known tkl name in seen, which runs parallel to kNames; entries
   left unmarked are then reported as missing. Only after that does it open the library and look up
   the extras. The exit code is 0 when everything agrees, 1 on a mismatch and 2 when the check
   cannot be carried out. */
static const char *const kNames[] = {
    "tklCalibrateWrist", "tklCheckControllerMemory", "tklClose", "tklConfigAngularVelocity",
    "tklConfigGripperVelocity", "tklConfigLinearVelocity", "tklControllerSetDevice", "tklDisableExpertMode",
    "tklEmulateButton", "tklEnableExpertMode", "tklEnableForce", "tklEnableGripperForce",
    "tklEnableSimulator", "tklErrorGetLast", "tklErrorGetLastStr", "tklErrorGetStr",
    "tklGetAngularVelocityDeg", "tklGetAngularVelocityRad", "tklGetAvailableCount", "tklGetBaseAngleXDeg",
    "tklGetBaseAngleXRad", "tklGetBaseAngleZDeg", "tklGetBaseAngleZRad", "tklGetButton",
    "tklGetButtonMask", "tklGetComFreq", "tklGetComMode", "tklGetComponentVersionStr",
    "tklGetDeviceAngleDeg", "tklGetDeviceAngleRad", "tklGetDeviceCount", "tklGetDeviceID",
    "tklGetEffectorMass", "tklGetEnc", "tklGetEncRange", "tklGetEncVelocities",
    "tklGetEncoder", "tklGetForce", "tklGetForceAndTorque", "tklGetForceAndTorqueAndGripperForce",
    "tklGetGripperAngleDeg", "tklGetGripperAngleRad", "tklGetGripperAngularVelocityDeg", "tklGetGripperAngularVelocityRad",
    "tklGetGripperEncoder", "tklGetGripperFingerPos", "tklGetGripperGap", "tklGetGripperLinearVelocity",
    "tklGetGripperThumbPos", "tklGetJointAngleRange", "tklGetJointAngles", "tklGetJointVelocities",
    "tklGetLinearVelocity", "tklGetMaxForce", "tklGetMaxGripperForce", "tklGetMaxTorque",
    "tklGetOrientationDeg", "tklGetOrientationFrame", "tklGetOrientationRad", "tklGetPosition",
    "tklGetPositionAndOrientationDeg", "tklGetPositionAndOrientationFrame", "tklGetPositionAndOrientationRad", "tklGetPyrixEncoders",
    "tklGetPyrixJacobian", "tklGetPyrixJointAngles", "tklGetSDKVersion", "tklGetSDKVersionStr",
    "tklGetSerialNumber", "tklGetStatus", "tklGetSystemCounter", "tklGetSystemName",
    "tklGetSystemRev", "tklGetSystemType", "tklGetTime", "tklGetVelocityThreshold",
    "tklGetVersion", "tklGetVersionStr", "tklGetWatchdog", "tklGetWristEncoders",
    "tklGetWristJacobian", "tklGetWristJointAngles", "tklGripperAngleRadToEncoder", "tklGripperEncoderToAngleRad",
    "tklGripperEncoderToGap", "tklGripperForceToMotor", "tklGripperGapToEncoder", "tklGripperMotorToForce",
    "tklHasActiveGripper", "tklHasActiveWrist", "tklHasBase", "tklHasGripper",
    "tklHasWrist", "tklIsLeftHanded", "tklJointAnglesToInertiaMatrix", "tklKbGet",
    "tklKbHit", "tklOpen", "tklOpenID", "tklOpenSerial",
    "tklOpenType", "tklPreloadMot", "tklPreset", "tklPyrixEncoderToPosition",
    "tklPyrixEncodersToJointAngles", "tklPyrixForceToMotor", "tklPyrixGravityJointTorques", "tklPyrixJointAnglesToEncoders",
    "tklPyrixJointAnglesToJacobian", "tklPyrixJointTorquesExtrema", "tklPyrixMotorToForce", "tklPyrixPositionToEncoder",
    "tklReadConfigFromFile", "tklReset", "tklResetWrist", "tklSetBaseAngleXDeg",
    "tklSetBaseAngleXRad", "tklSetBaseAngleZDeg", "tklSetBaseAngleZRad", "tklSetBrakes",
    "tklSetBrk", "tklSetComMode", "tklSetComModePriority", "tklSetDevice",
    "tklSetDeviceAngleDeg", "tklSetDeviceAngleRad", "tklSetEffectorMass", "tklSetForce",
    "tklSetForceAndGripperForce", "tklSetForceAndTorque", "tklSetForceAndTorqueAndGripperForce", "tklSetForceAndWristJointTorques",
    "tklSetForceAndWristJointTorquesAndGripperForce", "tklSetGravityCompensation", "tklSetGripperMotor", "tklSetMaxForce",
    "tklSetMaxGripperForce", "tklSetMaxTorque", "tklSetMot", "tklSetMotor",
    "tklSetOutput", "tklSetPyrixJointTorques", "tklSetPyrixMotor", "tklSetStandardGravity",
    "tklSetTimeGuard", "tklSetVelocityThreshold", "tklSetVibration", "tklSetWatchdog",
    "tklSetWristJointTorques", "tklSetWristMotor", "tklSleep", "tklStartThread",
    "tklStop", "tklUpdateEncoders", "tklWaitForReset", "tklWristEncoderToOrientation",
    "tklWristEncodersToJointAngles", "tklWristGravityJointTorques", "tklWristJointAnglesToEncoders", "tklWristJointAnglesToJacobian",
    "tklWristJointTorquesExtrema", "tklWristMotorToTorque", "tklWristOrientationToEncoder", "tklWristTorqueToMotor"};
/* Taken from the table itself, so seen and the loops follow when a name is added; the literal 164
   near the end of main has to be changed by hand. */
#define NAME_COUNT (sizeof kNames / sizeof kNames[0])

/* C++-linkage extras (mangled names). */
static const char *const kExtras[] = {
    "_Z11tklTestOpeniPPvd",          /* tklTestOpen(int, void**, double) */
    "_Z12tklTestLocksba",            /* tklTestLocks(bool, signed char) */
    "_Z16tklErrnoLocationv",         /* tklErrnoLocation() */
    "_Z4_tklj",                      /* _tkl(unsigned int) */
    "_Z12tklSetMaxMotPta",           /* tklSetMaxMot(uint16_t*, signed char) */
    "_Z12tklGetMaxMotPta",
    "_Z17tklSetMaxMotRatioda",
    "_Z17tklGetMaxMotRatioa",
    "_Z18tklSetMaxUsableMotPta",
    "_Z18tklGetMaxUsableMotPta",
    "_Z23tklSetMaxUsableMotRatioda",
    "_Z23tklGetMaxUsableMotRatioa"};

/* Compares full names one by one, so the table needs no sorting. The result doubles as the index
   into seen, and -1 marks a name the table lacks. */
static int known(const char *name) {
  size_t i;
  for (i = 0; i < NAME_COUNT; i++)
    if (strcmp(kNames[i], name) == 0) return (int)i;
  return -1;
}

/* Returns a malloc'd buffer that the caller frees, or NULL if the file cannot be opened, stored or
   read in full. A short read counts as failure, so main never parses a partly filled image. */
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
  int bad = 0, exported = 0;
  void *lib;
  if (argc < 2) return 2;
  memset(seen, 0, sizeof seen);
  data = readFile(argv[1], &size);
  if (!data || size < (long)sizeof(Elf64_Ehdr)) return 2;
  eh = (const Elf64_Ehdr *)data;
  /* The structures used below are the 64-bit ones, whose layouts differ from the 32-bit ones, so a
     file of another class is turned away here. */
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return 2;
  sh = (const Elf64_Shdr *)(data + eh->e_shoff);
  for (i = 0; i < eh->e_shnum; i++) {
    const Elf64_Sym *sym;
    const char *strtab;
    long n, k;
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    sym = (const Elf64_Sym *)(data + sh[i].sh_offset);
    /* sh_link of a symbol table holds the section index of its string table, and st_name is a byte
       offset into that table. */
    strtab = (const char *)(data + sh[sh[i].sh_link].sh_offset);
    /* An Elf64_Sym takes 24 bytes, so a section of 240 bytes gives n = 10. Entry 0 is the reserved
       null symbol, which the test for undefined symbols drops. */
    n = (long)(sh[i].sh_size / sizeof(Elf64_Sym));
    for (k = 0; k < n; k++) {
      const char *name = strtab + sym[k].st_name;
      int idx;
      /* Undefined entries are imports from other libraries, and data objects are not functions;
         neither belongs in the comparison. */
      if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC) continue;
      if (ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL) continue;
      /* Mangled names begin with _Z and so drop out here, which leaves the C++ extras to the dlsym
         loop. */
      if (strncmp(name, "tkl", 3) != 0) continue;
      idx = known(name);
      if (idx < 0) {
        fprintf(stderr, "unexpected C export: %s\n", name);
        bad = 1;
        continue;
      }
      /* Counts a name once even if the table holds it twice, so exported is the number of distinct
         known names. */
      if (!seen[idx]) exported++;
      seen[idx] = 1;
    }
  }
  /* sh, sym and name all point into data, so nothing after this line may use them; seen holds its
     own marks. */
  free(data);
  for (i = 0; i < (long)NAME_COUNT; i++)
    if (!seen[i]) {
      fprintf(stderr, "not exported with C linkage: %s\n", kNames[i]);
      bad = 1;
    }
  /* Guards the table as well as the library: if a name were dropped from both, the two would still
     match, but at 163, and the check would fail. */
  if (NAME_COUNT != 164 || exported != 164) {
    fprintf(stderr, "%d C functions exported, 164 expected\n", exported);
    bad = 1;
  }
  /* RTLD_NOW resolves undefined functions at load time, so an unmet dependency shows up here. Pass
     a path that contains a slash: dlopen looks for a bare file name in the library directories,
     while fopen takes it from the working directory. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  for (i = 0; i < (long)(sizeof kExtras / sizeof kExtras[0]); i++)
    if (!dlsym(lib, kExtras[i])) {
      fprintf(stderr, "C++ extra not exported: %s\n", kExtras[i]);
      bad = 1;
    }
  return bad;
}
