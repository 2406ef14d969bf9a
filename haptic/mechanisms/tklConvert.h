// Checked conversions from the mechanisms' floating-point results to the
// integers the controller speaks: encoder counts (int32) and 16-bit motor
// commands. Calibration comes from controller memory and forces from the
// caller, so NaN, infinities and huge values do reach these points;
// converting such a double to an integer is undefined behaviour and on x86
// turns into INT_MIN, i.e. a full command in the wrong direction. Every
// model goes through these helpers instead of casting.
#ifndef TKL_MECHANISMS_CONVERT_H
#define TKL_MECHANISMS_CONVERT_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// Result of a motor conversion that had to clamp or scale (not a failure).
constexpr int tklMotLimited = 2;

// Rounds to the nearest integer, halves away from zero. Returns false and
// leaves `out` unchanged when x is not finite or the result does not fit.
inline bool tklRoundCount(double x, int32_t &out) {
  const double r = std::round(x);
  // The comparisons are false for NaN, so NaN is refused here as well.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<int32_t>(r);
  return true;
}

// Truncates toward zero, for the conversions that are specified that way.
inline bool tklTruncCount(double x, int32_t &out) {
  const double r = std::trunc(x);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<int32_t>(r);
  return true;
}

// Encoder count of a channel centred on 32768 for a count offset, rounded
// (or truncated toward zero). False, `enc` unchanged, when the offset is not
// finite or the centred count does not fit.
inline bool tklCentredCount(double offset, int32_t &enc) {
  int32_t c;
  if (!tklRoundCount(offset, c) || c > 2147483647 - 32768) return false;
  enc = c + 32768;
  return true;
}
inline bool tklCentredTruncCount(double offset, int32_t &enc) {
  int32_t c;
  if (!tklTruncCount(offset, c) || c > 2147483647 - 32768) return false;
  enc = c + 32768;
  return true;
}

// The usable half range of a motor channel: the requested limit, capped so
// that zero ± limit stays inside 0..65535 (a command never wraps around into
// a full reversed force, whatever zero value the calibration holds).
inline uint16_t tklMotHalfRange(uint16_t zero, uint16_t limit) {
  const uint16_t room = zero < 0x8000 ? zero : static_cast<uint16_t>(0xFFFF - zero);
  return limit < room ? limit : room;
}

// Half range of a channel limited both by its calibrated maximum command
// and by the device's motor limit.
inline uint16_t tklMotHalfRange(uint16_t zero, uint16_t valueMax, uint16_t maxMot) {
  return tklMotHalfRange(zero, valueMax < maxMot ? valueMax : maxMot);
}

// Motor command for a converter value `a` (offset from the zero value) on a
// channel whose half range is `limit` (see tklMotHalfRange). The unrounded
// value is tested against the limit: |a| > limit clamps to zero ± limit and
// returns tklMotLimited, otherwise the command is zero + round(a) and the
// result 0. A non-finite value gives the zero command and tklMotLimited.
inline int tklMotClampRound(double a, uint16_t zero, uint16_t limit, uint16_t &mot) {
  const uint16_t l = tklMotHalfRange(zero, limit);
  if (!std::isfinite(a)) {
    mot = zero;
    return tklMotLimited;
  }
  if (a < -static_cast<double>(l)) {
    mot = static_cast<uint16_t>(zero - l);
    return tklMotLimited;
  }
  if (a > static_cast<double>(l)) {
    mot = static_cast<uint16_t>(zero + l);
    return tklMotLimited;
  }
  mot = static_cast<uint16_t>(static_cast<int32_t>(zero) + static_cast<int32_t>(std::round(a)));
  return 0;
}

// As tklMotClampRound, but the value is rounded first and the rounded value
// is clamped: a + 0.3 beyond the limit rounds onto it and is not reported.
inline int tklMotRoundClamp(double a, uint16_t zero, uint16_t limit, uint16_t &mot) {
  const uint16_t l = tklMotHalfRange(zero, limit);
  if (!std::isfinite(a)) {
    mot = zero;
    return tklMotLimited;
  }
  const double r = std::round(a);
  if (r < -static_cast<double>(l)) {
    mot = static_cast<uint16_t>(zero - l);
    return tklMotLimited;
  }
  if (r > static_cast<double>(l)) {
    mot = static_cast<uint16_t>(zero + l);
    return tklMotLimited;
  }
  mot = static_cast<uint16_t>(static_cast<int32_t>(zero) + static_cast<int32_t>(r));
  return 0;
}

// Integer calibration parameter from a double: truncated toward zero and
// saturated to the type's range; NaN gives 0.
template <typename T>
inline T tklParamTrunc(double v) {
  static_assert(std::is_integral<T>::value, "integer parameter type");
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (t <= lo) return std::numeric_limits<T>::lowest();
  if (t >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// Integer calibration parameter kept in its low bits (the models that store
// a truncated value in a 16-bit field keep its low 16 bits, e.g. 40000 in an
// int16 reads -25536); non-finite or values beyond int64 give 0.
template <typename T>
inline T tklParamTruncWrap(double v) {
  static_assert(std::is_integral<T>::value && sizeof(T) <= 4, "narrow integer parameter type");
  const double t = std::trunc(v);
  if (!(t > -9.2e18 && t < 9.2e18)) return 0;
  const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(t));
  using U = typename std::make_unsigned<T>::type;
  return static_cast<T>(static_cast<U>(bits));
}

#endif
