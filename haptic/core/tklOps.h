// Pieces of the device operations that several sources share: the motor
// command clamp, the gravity ramp, the force-to-command conversion, the
// usable-limit computation, the redundant-encoder map and the lock queries.
// They work on the device state directly; none of them allocates.
#ifndef TKL_CORE_OPS_H
#define TKL_CORE_OPS_H

#include <cstdint>

#include "haptic/core/tklITKL.h"

// Writes one motor command entry. The monitor thread reads MotCmd while the
// driving thread writes it, so every write is a relaxed atomic 16-bit store
// (a plain move on the hardware) matching the monitor's atomic loads.
inline void tklPutMot(uint16_t &slot, uint16_t value) { __atomic_store_n(&slot, value, __ATOMIC_RELAXED); }
// Reads one motor command entry (any thread may be writing it).
inline uint16_t tklGetMot(const uint16_t &slot) { return __atomic_load_n(&slot, __ATOMIC_RELAXED); }
// A copy of the eight motor command entries, for a transport or a reader:
// MotCmd itself is never handed out, as another thread may be writing it.
inline void tklCopyMot(const TKL::ITKL &d, uint16_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = tklGetMot(d.MotCmd[i]);
}

// A parameter value as an int32 by truncation (NaN gives 0, huge values
// saturate).
int32_t tklParamInt(const TKL::ITKL &d, int id);

// Command x limited to MotZero +/- min(MaxMot[channel], MotHalfRange), and
// always inside 0..65535.
uint16_t tklClampMot(const TKL::ITKL &d, int channel, int64_t x);

// Count of redundant channel 3 + channel for count `value` of base channel
// `channel` (0-2): the linear map between the two encoder ranges, rounded
// half away from zero. -1 with error 14 when the base range is empty (or a
// bound is not a number); the result is kept inside int32.
int tklRedundantMap(const TKL::ITKL &d, int channel, int32_t value, int32_t *out);

// Gravity ramp: the present compensated acceleration for `time` (device
// time in s; <= 0: the transport's last time stamp).
double tklGetG(TKL::ITKL &d, double time);
int tklSetGravityCompensation(TKL::ITKL &d, bool on, double ramp, double time);

// Force vector (8 values) to motor commands at the given encoders. The
// limits of force, torque and gripper force apply. A non-finite force,
// torque or gripper force leaves its mechanism at MotZero and the call
// fails with error 17 after converting the rest (mot stays usable).
// 0, 2 (a mechanism limited a command) or -1.
// `nonFinite` (when given) tells that case apart from a failed conversion.
int tklOpFrcToMot(TKL::ITKL &d, const double *f, const int32_t *enc, uint16_t *mot, double time,
                  bool *nonFinite = nullptr);

// Joint torques to commands on the channels in mask; a non-finite torque
// leaves its mechanism at MotZero and fails with error 17 as above.
int tklJointTrqToMot(TKL::ITKL &d, const double *trq, const double *q, uint16_t *mot, uint8_t mask,
                     bool *nonFinite = nullptr);

// Usable-limit computation: writes dst[i] for the channels in mask, each
// bounded around the zero-force command at the present position (the base
// channels by one common ratio). The present position is read from the
// transport, unless the caller gives the counts (and their time stamp) it
// has just read for the same command.
int tklComputeMaxUsableMot(TKL::ITKL &d, const uint16_t *src, uint8_t mask, uint16_t *dst,
                           const int32_t *enc = nullptr, double time = -1.0);

// Stores commands for the channels in mask into MotCmd, through the usable
// limits when they are in force, else through the clamp (`enc` and `time`
// as above).
int tklStoreMot(TKL::ITKL &d, const uint16_t *src, uint8_t mask, const int32_t *enc = nullptr,
                double time = -1.0);

// Presets the encoders of the channels in mask (redundant channels 3-5 of
// enc are rewritten from channels 0-2 first).
int tklPreset(TKL::ITKL &d, int32_t *enc, uint8_t mask);

// Lock queries of the device type.
int tklLockMask(const TKL::ITKL &d);
bool tklHasLocks(const TKL::ITKL &d);
bool tklHasActiveLocks(const TKL::ITKL &d);
int tklLockChannel(const TKL::ITKL &d);

// 17-entry status vector.
int tklGetStatusVector(TKL::ITKL &d, int32_t *status, bool cached);

// Encoders to joint angles for the channels in mask.
int tklEncToJointAng(const TKL::ITKL &d, const int32_t *enc, double *q, uint8_t mask);

#endif
