// Number texts of the XML settings manager, independent of the process
// locale (programs that switch to the user's locale must still read "0.5"
// as a half and write a point, not a comma).
#ifndef QX_FOUNDATION_QXXMLNUMBER_H
#define QX_FOUNDATION_QXXMLNUMBER_H

#include <string>

namespace quorvex {
namespace XML {

// General notation as a default output stream writes it (exponent form when
// the decimal exponent is below -4 or not below the precision, at least two
// exponent digits, no trailing zeros), with as many significant digits as
// the shortest text that reads back to the same double, and at least six:
// 0.5 -> "0.5", 1e-07 -> "1e-07", 1234567 -> "1234567", 1e+06 -> "1e+06".
std::string FormatDouble(double value);

// The leading numeric part of the text, as strtod / strtol (base 10) read it
// in the "C" locale: leading blanks skipped, 0 when nothing fits. Integers
// beyond the int range are clamped to it.
double ParseDouble(const char *text);
int ParseInt(const char *text);

}  // namespace XML
}  // namespace quorvex

#endif
