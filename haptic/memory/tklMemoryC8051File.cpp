// Sectioned configuration text file of the 8-bit-microcontroller layout.
//
// The file is read by position: the keys before "=" are not compared, only
// the section lines. Every value is parsed and checked before anything is
// applied, so a truncated or damaged file changes nothing. Numbers are
// written and read the same way whatever the process locale.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/memory/tklMemoryC8051.h"
#include "tkl.h"

namespace {

// Six significant digits in general notation, as the file has always held.
std::string FormatValue(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// Skips past the next '=' within 1024 characters.
bool SkipToEquals(std::istream &in) {
  for (int n = 0; n < 1024; ++n) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '=') return true;
  }
  return false;
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One whitespace-delimited token.
std::string Token(std::istream &in) {
  int c;
  while ((c = in.peek()) != std::char_traits<char>::eof() && IsBlank(c)) in.get();
  std::string token;
  while ((c = in.peek()) != std::char_traits<char>::eof() && !IsBlank(c) && token.size() < 256) {
    token.push_back(static_cast<char>(c));
    in.get();
  }
  return token;
}

// A finite decimal number filling the whole token.
bool ParseNumber(const std::string &token, double &value) {
  const char *first = token.data();
  const char *last = first + token.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  double v = 0.0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ReadValue(std::istream &in, double &value) { return SkipToEquals(in) && ParseNumber(Token(in), value); }

// A configuration file is a few kilobytes; anything far larger is not one.
constexpr std::streamoff kMaxFileSize = 1 << 20;

}  // namespace

const std::string &tklMemoryC8051::NameOf(int id) const {
  return Owner ? Owner->GetParamName(id) : GetParamName(id);
}

double tklMemoryC8051::ValueOf(int id) const { return Owner ? Owner->GetParam(id) : GetParam(id); }

int tklMemoryC8051::WriteSection(std::ostream &out, const char *line, int first, int last) {
  out << '\n' << line << '\n';
  for (int id = first; id <= last; ++id) out << NameOf(id) << '=' << FormatValue(ValueOf(id)) << '\n';
  return out ? 0 : tklFail(TKL_FILE_NOT_FOUND);
}

int tklMemoryC8051::PyrixWrite(std::ostream &out) { return WriteSection(out, "[pyrix]", 120, 167); }
int tklMemoryC8051::GyratoWrite(std::ostream &out) {
  return WriteSection(out, "[gyrato]", 300, ActiveWrist() ? 356 : 308);
}
int tklMemoryC8051::PincherWrite(std::ostream &out) {
  return WriteSection(out, "[pincher]", 400, ActiveWrist() ? 426 : 421);
}

int tklMemoryC8051::WriteToFile(const std::string &path) {
  std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) return tklFail(TKL_FILE_NOT_FOUND);
  out.imbue(std::locale::classic());
  static const char *const keys[] = {"EEPROM_VERSION", "EEPROM_TKC_VERSION", "EEPROM_TKL_VERSION",
                                     "EEPROM_TKW_VERSION", "EEPROM_SERIAL_NUMBER"};
  out << "[header]\n";
  for (int k = 0; k < 5; ++k) out << keys[k] << '=' << std::to_string(tklMemoryTruncate(GetParam(100 + k))) << '\n';
  const int sections = Sections(SystemType());
  if (sections > 0) {
    if (sections & 1) PyrixWrite(out);
    if (sections & 2) GyratoWrite(out);
    if (sections & 4) PincherWrite(out);
  }
  out.close();
  // A full disk or a vanished directory must not pass as a saved file.
  if (!out) return tklFail(TKL_FILE_NOT_FOUND);
  return 0;
}

int tklMemoryC8051::ReadSection(std::istream &in, const char *line, const char *alternative, int first, int last,
                                std::vector<Parsed> &values) {
  const std::string word = Token(in);
  if (word != line && !(alternative && word == alternative)) return tklFail(TKL_CONFIGURATION);
  for (int id = first; id <= last; ++id) {
    double v;
    if (!ReadValue(in, v)) return tklFail(TKL_CONFIGURATION);
    values.push_back({static_cast<unsigned short>(id), v});
  }
  return 0;
}

int tklMemoryC8051::PyrixRead(std::istream &in, std::vector<Parsed> &values) {
  return ReadSection(in, "[pyrix]", nullptr, 120, 167, values);
}
int tklMemoryC8051::GyratoRead(std::istream &in, std::vector<Parsed> &values) {
  return ReadSection(in, "[gyrato]", "[stylus]", 300, ActiveWrist() ? 356 : 308, values);
}
int tklMemoryC8051::PincherRead(std::istream &in, std::vector<Parsed> &values) {
  return ReadSection(in, "[pincher]", nullptr, 400, ActiveWrist() ? 426 : 421, values);
}

int tklMemoryC8051::ReadFromFile(const std::string &path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0 || size > kMaxFileSize) return tklFail(TKL_CONFIGURATION);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && !file.read(&text[0], size)) return tklFail(TKL_FILE_NOT_FOUND);
  file.close();
  std::istringstream in(text);
  in.imbue(std::locale::classic());

  if (Token(in) != "[header]") return tklFail(TKL_CONFIGURATION);
  double header[5];
  for (double &h : header)
    if (!ReadValue(in, h)) return tklFail(TKL_CONFIGURATION);

  std::vector<Parsed> values;
  const int sections = Sections(SystemType());
  if (sections > 0) {
    if ((sections & 1) && PyrixRead(in, values) < 0) return -1;
    if ((sections & 2) && GyratoRead(in, values) < 0) return -1;
    if ((sections & 4) && PincherRead(in, values) < 0) return -1;
  }

  // The whole file is sound: apply it. The version in the file is ignored:
  // it belongs to the layout, not to the device.
  for (int k = 1; k < 5; ++k) Fixed(100 + k) = header[k];
  for (const Parsed &p : values) {
    if (Owner)
      tklOwnerPushParam(Owner, p.id, p.value);
    else
      SetParam(p.id, p.value);
  }
  return 0;
}
