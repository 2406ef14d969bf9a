// Checked numeric conversions of the robotic layer: a NaN or a value beyond
// the target type never reaches an integer conversion.
#ifndef TKR_ROBOTIC_NUMERIC_H
#define TKR_ROBOTIC_NUMERIC_H

#include <cmath>
#include <cstdint>

// Truncated toward zero and clamped to int32; NaN gives 0.
inline int32_t tkrTrunc32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Rounded half away from zero and clamped to int32; NaN gives 0.
inline int32_t tkrRound32(double v) { return tkrTrunc32(std::round(v)); }

// A value that an int32 field can hold exactly once truncated: finite and
// within range.
inline bool tkrFitsInt32(double v) {
  return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0;
}

// A motor command (truncated, clamped to 0..65535; NaN gives 0).
inline uint16_t tkrToMotor(double v) {
  if (!(v == v) || v <= 0.0) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

// max(v, 0) with NaN mapped to 0.
inline double tkrNonNegative(double v) { return v > 0.0 ? v : 0.0; }

// Bit i of an axis mask (axis i is in the mask).
inline bool tkrBit(uint8_t mask, int i) { return (mask >> i) & 1u; }

#endif
