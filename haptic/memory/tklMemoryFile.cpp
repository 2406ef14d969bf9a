// The memconfig document: a device's controller-memory values saved to and
// restored from an XML file through the foundation's settings manager.
//
// Every entry gets an element of its own, so that parameters sharing a name
// (every id no table names is "undefined") all survive a round trip; the
// reader keys on the "index" attribute and never looks at names. The reader
// never writes the file it reads, and skips an entry whose index or value is
// not a plain number.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <pugixml.hpp>

#include <sys/stat.h>

#include "haptic/core/tklError.h"
#include "haptic/memory/tklMemory.h"
#include "qxxml.h"
#include "tkl.h"

namespace {

std::string Trimmed(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

bool ParseValue(const std::string &text, double &value) {
  const std::string t = Trimmed(text);
  const char *first = t.data(), *last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  double v = 0.0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseIndex(const std::string &text, long &index) {
  const std::string t = Trimmed(text);
  const char *first = t.data(), *last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  long v = 0;
  auto r = std::from_chars(first, last, v, 10);
  if (first == last || r.ec != std::errc() || r.ptr != last || v < 0) return false;
  index = v;
  return true;
}

// Moves the cursor to QX/memconfig[/section] from the root; false when one
// of them is missing.
bool Reach(quorvex::XML::manager &doc, const char *section) {
  doc.gotoRoot();
  if (doc.gotoChild("QX", 0, false) != 0 || doc.gotoChild("memconfig", 0, false) != 0) return false;
  return !section || doc.gotoChild(section, 0, false) == 0;
}

}  // namespace

std::string tklMemoryDateText(const struct tm &utc) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d (GMT)", utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

int tklMemory::WriteToFile(const std::string &path) {
  std::time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);

  // Names and the firmware text come from the device; a device without a
  // transport answers the firmware text with its last known one, and that
  // query must not disturb the caller's last error.
  const int savedError = tklErrorGetLast();
  const std::string firmware = Owner ? Owner->GetFwVersionStr() : std::string("0.0.0");
  tklSetError(savedError);
  auto nameOf = [this](int id) -> const std::string & {
    return Owner ? Owner->GetParamName(id) : GetParamName(id);
  };

  quorvex::XML::manager doc(path);
  doc.clear();
  doc.gotoRoot();
  doc.gotoChild("QX", 0, true);
  doc.gotoChild("memconfig", 0, true);
  doc.gotoChild("header", 0, true);
  doc.setValue("version", std::string(TKL::GetVersionStr(false)), 0);
  doc.setValue("date", tklMemoryDateText(utc), 0);
  doc.setValue("firmware", firmware, 0);
  for (int id = 100; id <= 108; ++id) doc.setValue(GetParamName(id), GetParam(id), 0);
  doc.gotoParent();

  // Each entry in an element of its own: the n-th entry of a name goes to
  // the n-th element of that name.
  std::map<std::string, unsigned long> seen;
  auto entry = [&](int id, double value) {
    const std::string &name = nameOf(id);
    if (doc.gotoChild(name, seen[name]++, true) < 0) return;
    doc.setValue(value);
    doc.setAttribute("index", id);
    doc.gotoParent();
  };
  doc.gotoChild("internal", 0, true);
  for (int id = 0; id <= 95; ++id) entry(id, GetParam(id));
  doc.gotoParent();
  doc.gotoChild("parameters", 0, true);
  seen.clear();
  for (const auto &e : DynamicMap) entry(e.first, e.second);

  if (doc.close() < 0) {
    doc.release();
    return tklFail(TKL_FILE_NOT_FOUND);
  }
  return 0;
}

int tklMemory::ReadFromFile(const std::string &path) {
  // A document cut short parses up to the damage; restoring half of a
  // configuration is worse than restoring none of it.
  // Only a regular file: the parser sizes its buffer from the file's
  // length, which a directory or device reports as huge or endless.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  {
    pugi::xml_document whole;
    if (whole.load_file(path.c_str()).status != pugi::status_ok) return -1;
  }
  quorvex::XML::manager doc(path);
  // Reading never writes the file back, whatever happens below.
  doc.release();
  if (!Reach(doc, nullptr)) return -1;

  if (Reach(doc, "header")) {
    for (int id = 100; id <= 108; ++id) {
      if (doc.gotoChild(GetParamName(id), 0, false) != 0) continue;
      std::string text;
      double value;
      if (doc.getValue(&text) == 0 && ParseValue(text, value)) FixedVal[id] = value;
      doc.gotoParent();
    }
  }

  for (const char *section : {"internal", "parameters"}) {
    if (!Reach(doc, section) || doc.gotoFirstChild() != 0) continue;
    do {
      std::string name, text, indexText;
      if (doc.getName(&name) != 0 || name.empty()) continue;  // text, comments
      long index;
      double value;
      if (doc.getAttribute("index", &indexText) != 0 || !ParseIndex(indexText, index)) continue;
      if (doc.getValue(&text) != 0 || !ParseValue(text, value)) continue;
      SetParam(static_cast<int>(static_cast<unsigned short>(index)), value);
    } while (doc.gotoNextSibling() == 0);
  }

  PushParams();
  return 0;
}
