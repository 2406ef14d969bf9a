// Portable part of the operating-system services: version, date stamp,
// console line clearing and key mapping.
#include "qxosa.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/qxosaInternal.h"

#ifndef TKL_BUILD_REVISION
#define TKL_BUILD_REVISION 0x27fe3033
#endif

void qxoGetVersion(int *major, int *minor, int *release, int *revision) {
  if (major) *major = 1;
  if (minor) *minor = 3;
  if (release) *release = 1;
  if (revision) *revision = TKL_BUILD_REVISION;
}

const char *qxoGetVersionStr(bool) { return "1.3.1-pre+g27fe3033-dirty"; }

char *qxoFormatDateStamp(const std::tm &t, bool utc, bool iso, bool separators, char *out) {
  const char *ds = separators ? "-" : "";
  const char *ts = separators ? ":" : "";
  const char *suffix = utc ? (iso ? "Z" : "GMT") : "";
  int year = t.tm_year + 1900;
  std::snprintf(out, qxoDateStampSize, "%04d%s%02d%s%02d%s%02d%s%02d%s%02d%s", year, ds, (t.tm_mon + 1), ds,
                t.tm_mday, iso ? "T" : "", t.tm_hour, ts, t.tm_min, ts,
                t.tm_sec, suffix);
  return out;
}

std::string qxoGetDateStamp(bool utc, bool iso, bool separators) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (utc)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  char text[qxoDateStampSize];
  return qxoFormatDateStamp(t, utc, iso, separators, text);
}

void qxoClearLine() {
  std::fputc('\r', stdout);
  for (int i = 0; i < 79; i++) std::fputc(' ', stdout);
  std::fputc('\r', stdout);
  std::fflush(stdout);
}

// Exact character comparison; the terminator never counts as a key.
static bool accepts(const char *keys, int k) { return k > 0 && std::strchr(keys, k) != nullptr; }

int qxoKbInput(const char *keys, bool wait) {
  if (!wait && !qxoKbHit()) return 0;
  if (!keys) return qxoKbGet();
  for (;;) {
    int k = qxoKbGet();
    // At the end of input no key will ever come: waiting would spin.
    if (k < 0) return -1;
    if (keys[0] == '\0' || accepts(keys, k)) return k;
    if ((k == '\n' || k == '\r') && accepts(keys, 'E')) return 'E';
    if (k == 27) {
      qxoKbGet();  // '[' or 'O' of the arrow sequence
      int code = qxoKbGet();
      if (code < 0) return -1;
      int mapped = 0;
      switch (code) {
        case 'A': mapped = 'U'; break;
        case 'B': mapped = 'D'; break;
        case 'D': mapped = 'L'; break;
        case 'C': mapped = 'R'; break;
      }
      if (accepts(keys, mapped)) return mapped;
    }
    if (!wait) return 0;
  }
}
