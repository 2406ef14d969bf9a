// Texts the desk and the initialisation tool show: device entries and the
// formatted values of the status panel.
#ifndef DESK_TEXT_H
#define DESK_TEXT_H

#include <string>

// "<name>", then " rev <r>" when the revision parameter (92) truncates to
// 1..254, then " (SN nnnnn)" with the serial number padded to five digits
// when it is not 0. `low16` keeps only the serial number's low 16 bits (the
// desk's list) before the test against 0.
std::string DeviceEntryText(const std::string &name, double revision, int serial, bool low16);

// printf-style formatting of one value into a std::string.
std::string FormatValue(const char *format, double value);
std::string FormatInt(const char *format, int value);

#endif
