/*
 * Converts doubles and ints to and from text, whatever locale the process has set. Formatting
 * takes the shortest round-trip digits from std::to_chars and lays them out by hand in fixed or
 * exponent form. Parsing goes through strtod_l and strtol_l with one shared locale object.
 */
#include "foundation/qxxmlNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvex {
namespace XML {

namespace {
// Created on the first call and kept until the process ends, so callers must not free it.
locale_t CLocale() {
  // The "C" locale is built in: creating it cannot depend on installed data.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
}  // namespace

std::string FormatDouble(double value) {
  // NaN and infinity have no digits or exponent for the code below to split.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // Shortest round-trip digits and decimal exponent, e.g. "-1.2345e+06".
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  *r.ptr = '\0';
  const char *s = sci;
  std::string out;
  if (*s == '-') {
    out += '-';
    ++s;
  }
  std::string digits;
  for (; *s && *s != 'e'; ++s)
    if (*s != '.') digits += *s;
  const int exponent = (*s == 'e') ? std::atoi(s + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // 1234567 has seven digits, so exponent 6 stays fixed; 1000000 strips to one digit, precision 6,
  // and becomes 1e+06.
  const int precision = digits.size() > 6 ? static_cast<int>(digits.size()) : 6;
  if (exponent < -4 || exponent >= precision) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char e[16];
    const int a = exponent < 0 ? -exponent : exponent;
    std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', a);
    out += e;
  } else if (exponent < 0) {
    out += "0.";
    // For 0.00012 the exponent is -4, giving three zeros before "12".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    // 1500 has digits "15" and whole 4, so two zeros are appended.
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole, std::string::npos);
    }
  }
  return out;
}

double ParseDouble(const char *text) {
  if (!text) return 0.0;
  return strtod_l(text, nullptr, CLocale());
}

int ParseInt(const char *text) {
  if (!text) return 0;
  // strtol_l saturates on overflow, so the clamps also catch numbers too large for long.
  long v = strtol_l(text, nullptr, 10, CLocale());
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace XML
}  // namespace quorvex
