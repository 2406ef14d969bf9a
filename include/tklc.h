/*
 * C interface of the haptic layer.
 *
 * Every function that acts on a device takes the device ID last; a negative
 * ID selects the current device. Actions return 0 on success and -1 on
 * failure with the calling thread's last error set (see tklErrorGetLast).
 *
 * This header is plain C and must stay so.
 */
#ifndef TKLC_H
#define TKLC_H

#include "tklexport.h"

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* In C++ the trailing device ID may be left out: it then selects the
 * current device. */
#ifdef __cplusplus
#define TKL_CURRENT = -1
#else
#define TKL_CURRENT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* error codes */
#define TKL_NO_ERROR            0
#define TKL_ERROR               1
#define TKL_COM_ERROR           2
#define TKL_BUSY                3
#define TKL_NO_DRIVER_FOUND     4
#define TKL_NO_DEVICE_FOUND     5
#define TKL_NOT_AVAILABLE       6
#define TKL_TIMEOUT             7
#define TKL_GEOMETRY_ERROR      8
#define TKL_EXPERT_MODE_DISABLED 9
#define TKL_NOT_IMPLEMENTED     10
#define TKL_OUT_OF_MEMORY       11
#define TKL_DEVICE_NOT_READY    12
#define TKL_FILE_NOT_FOUND      13
#define TKL_CONFIGURATION       14
#define TKL_INVALID_INDEX       15
#define TKL_DEPRECATED          16
#define TKL_NULL_ARGUMENT       17
#define TKL_REDUNDANT_FAIL      18
#define TKL_NOT_ENABLED         19
#define TKL_DEVICE_IN_USE       20
#define TKL_INVALID             21
#define TKL_NO_REGULATION       22

/* errors */
TKL_API int         tklErrorGetLast(void);
TKL_API const char *tklErrorGetStr(int error);
TKL_API const char *tklErrorGetLastStr(void);

/* expert mode (process-wide): unlocks the low-level functions */
TKL_API int tklEnableExpertMode(void);
TKL_API int tklDisableExpertMode(void);

/* device selection: device IDs are signed 8-bit numbers, slots 0 to 127 */
TKL_API int tklSetDevice(signed char ID);
TKL_API int tklGetDeviceID(void);

/* counting, opening and closing: an open stores the device in the first
 * empty slot, makes it current and returns its ID (-1 on failure; error 14
 * for a device type the library does not know, 15 when all 128 slots are
 * taken); closing the current device makes ID 0 current */
TKL_API int  tklGetDeviceCount(void);
TKL_API int  tklGetAvailableCount(void);
TKL_API void tklEnableSimulator(bool on);
TKL_API int  tklOpen(void);
TKL_API int  tklOpenType(int type);
TKL_API int  tklOpenSerial(int serial);
TKL_API int  tklOpenID(signed char index);
TKL_API int  tklClose(signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* library, time, console and threads                                 */

TKL_API void        tklGetSDKVersion(int *major, int *minor, int *release, int *revision);
TKL_API const char *tklGetSDKVersionStr(void);
/* microseconds and seconds of the monotonic clock */
TKL_API uint64_t tklGetSystemCounter(void);
TKL_API double   tklGetTime(void);
TKL_API void     tklSleep(double seconds);
TKL_API bool     tklKbHit(void);
TKL_API int      tklKbGet(void);
/* Starts routine(argument) on a detached thread; priority 1 is high, 2 low,
 * anything else the default (a refused real-time priority leaves the thread
 * running at the priority it was created with). 0, or -1 when the thread
 * could not be started. */
TKL_API int tklStartThread(void *(*routine)(void *), void *argument, int priority);

/* ------------------------------------------------------------------ */
/* device information                                                 */

TKL_API int         tklGetSystemType(signed char ID TKL_CURRENT);
TKL_API int         tklGetSystemRev(signed char ID TKL_CURRENT);
TKL_API const char *tklGetSystemName(signed char ID TKL_CURRENT);
/* -1 with error 14 when the device has no serial number (0) */
TKL_API int  tklGetSerialNumber(uint16_t *serial, signed char ID TKL_CURRENT);
TKL_API int  tklGetVersion(double *version, signed char ID TKL_CURRENT);
/* copies a text with its terminating zero: error 17 for a null buffer, 21
 * when size is too small (the buffer is then untouched) */
TKL_API int  tklGetVersionStr(char *buffer, size_t size, signed char ID TKL_CURRENT);
TKL_API int  tklGetComponentVersionStr(uint32_t component, char *buffer, size_t size,
                                       signed char ID TKL_CURRENT);
TKL_API bool tklIsLeftHanded(signed char ID TKL_CURRENT);
TKL_API bool tklHasBase(signed char ID TKL_CURRENT);
TKL_API bool tklHasWrist(signed char ID TKL_CURRENT);
TKL_API bool tklHasActiveWrist(signed char ID TKL_CURRENT);
TKL_API bool tklHasGripper(signed char ID TKL_CURRENT);
TKL_API bool tklHasActiveGripper(signed char ID TKL_CURRENT);
/* rate of controller exchanges, kHz */
TKL_API double tklGetComFreq(signed char ID TKL_CURRENT);
TKL_API int    tklGetComMode(signed char ID TKL_CURRENT);
/* gives a bare controller (types 81 and 82) the identity of a device type */
TKL_API int    tklControllerSetDevice(int type, signed char ID TKL_CURRENT);
/* 0 when the firmware and configuration memories are intact */
TKL_API int    tklCheckControllerMemory(signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* status, buttons and device control                                 */

#define TKL_STATUS_SIZE 17
TKL_API int      tklGetStatus(int status[TKL_STATUS_SIZE], signed char ID TKL_CURRENT);
/* 1 pressed, 0 released, -1 on failure */
TKL_API int      tklGetButton(int index, signed char ID TKL_CURRENT);
/* the raw button word; 0 on failure */
TKL_API uint32_t tklGetButtonMask(signed char ID TKL_CURRENT);
TKL_API int      tklSetOutput(uint32_t output, signed char ID TKL_CURRENT);
TKL_API int      tklReset(signed char ID TKL_CURRENT);
TKL_API int      tklResetWrist(signed char ID TKL_CURRENT);
TKL_API int      tklWaitForReset(int timeoutMs, signed char ID TKL_CURRENT);
TKL_API int      tklEmulateButton(unsigned char on, signed char ID TKL_CURRENT);
/* only the value 1 enables */
TKL_API int      tklEnableForce(unsigned char on, signed char ID TKL_CURRENT);
TKL_API int      tklEnableGripperForce(unsigned char on, signed char ID TKL_CURRENT);
TKL_API int      tklSetBrakes(int on, signed char ID TKL_CURRENT);
/* zero force on every channel, then brakes on */
TKL_API int      tklStop(signed char ID TKL_CURRENT);
TKL_API int      tklSetVibration(double frequency, double amplitude, int profile,
                                 signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* position and orientation: metres and radians (Deg: degrees); the
 * outputs are written even when the read fails (then with what could be
 * computed), unless noted */

TKL_API int tklGetPosition(double *px, double *py, double *pz, signed char ID TKL_CURRENT);
TKL_API int tklGetOrientationRad(double *oa, double *ob, double *og, signed char ID TKL_CURRENT);
TKL_API int tklGetOrientationDeg(double *oa, double *ob, double *og, signed char ID TKL_CURRENT);
TKL_API int tklGetPositionAndOrientationRad(double *px, double *py, double *pz, double *oa,
                                            double *ob, double *og, signed char ID TKL_CURRENT);
TKL_API int tklGetPositionAndOrientationDeg(double *px, double *py, double *pz, double *oa,
                                            double *ob, double *og, signed char ID TKL_CURRENT);
TKL_API int tklGetPositionAndOrientationFrame(double *px, double *py, double *pz,
                                              double matrix[3][3], signed char ID TKL_CURRENT);
TKL_API int tklGetOrientationFrame(double matrix[3][3], signed char ID TKL_CURRENT);
TKL_API int tklGetGripperGap(double *gap, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperAngleRad(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperAngleDeg(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperThumbPos(double *px, double *py, double *pz, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperFingerPos(double *px, double *py, double *pz, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* mounting angles of the base (the device angle is the negated mounting
 * angle about y) */

TKL_API int tklGetDeviceAngleRad(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGetDeviceAngleDeg(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklSetDeviceAngleRad(double angle, signed char ID TKL_CURRENT);
TKL_API int tklSetDeviceAngleDeg(double angle, signed char ID TKL_CURRENT);
TKL_API int tklGetBaseAngleXRad(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGetBaseAngleXDeg(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklSetBaseAngleXRad(double angle, signed char ID TKL_CURRENT);
TKL_API int tklSetBaseAngleXDeg(double angle, signed char ID TKL_CURRENT);
TKL_API int tklGetBaseAngleZRad(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGetBaseAngleZDeg(double *angle, signed char ID TKL_CURRENT);
TKL_API int tklSetBaseAngleZRad(double angle, signed char ID TKL_CURRENT);
TKL_API int tklSetBaseAngleZDeg(double angle, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* gravity and end-effector mass */

TKL_API int tklSetStandardGravity(double g, signed char ID TKL_CURRENT);
/* only the value 1 switches compensation on (with a 0.25 s ramp) */
TKL_API int tklSetGravityCompensation(int on, signed char ID TKL_CURRENT);
TKL_API int tklSetEffectorMass(double mass, signed char ID TKL_CURRENT);
TKL_API int tklGetEffectorMass(double *mass, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* force and torque: newtons and newton-metres; 2 when a motor command was
 * limited. On devices with locks the force stays zero while a lock is
 * engaged (or cannot be read). */

TKL_API int tklSetForce(double fx, double fy, double fz, signed char ID TKL_CURRENT);
TKL_API int tklSetForceAndTorque(double fx, double fy, double fz, double tx, double ty, double tz,
                                 signed char ID TKL_CURRENT);
TKL_API int tklSetForceAndTorqueAndGripperForce(double fx, double fy, double fz, double tx,
                                                double ty, double tz, double fg,
                                                signed char ID TKL_CURRENT);
TKL_API int tklSetForceAndGripperForce(double fx, double fy, double fz, double fg,
                                       signed char ID TKL_CURRENT);
TKL_API int tklGetForce(double *fx, double *fy, double *fz, signed char ID TKL_CURRENT);
TKL_API int tklGetForceAndTorque(double *fx, double *fy, double *fz, double *tx, double *ty,
                                 double *tz, signed char ID TKL_CURRENT);
TKL_API int tklGetForceAndTorqueAndGripperForce(double *fx, double *fy, double *fz, double *tx,
                                                double *ty, double *tz, double *fg,
                                                signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* velocity estimation: windows in milliseconds, mode 0 */

TKL_API int tklConfigLinearVelocity(int windowMs, int mode, signed char ID TKL_CURRENT);
TKL_API int tklConfigAngularVelocity(int windowMs, int mode, signed char ID TKL_CURRENT);
TKL_API int tklConfigGripperVelocity(int windowMs, int mode, signed char ID TKL_CURRENT);
TKL_API int tklGetLinearVelocity(double *vx, double *vy, double *vz, signed char ID TKL_CURRENT);
TKL_API int tklGetAngularVelocityRad(double *wx, double *wy, double *wz, signed char ID TKL_CURRENT);
TKL_API int tklGetAngularVelocityDeg(double *wx, double *wy, double *wz, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperLinearVelocity(double *v, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperAngularVelocityRad(double *w, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperAngularVelocityDeg(double *w, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* force limits: a negative limit means none */

TKL_API int    tklSetMaxForce(double limit, signed char ID TKL_CURRENT);
TKL_API int    tklSetMaxTorque(double limit, signed char ID TKL_CURRENT);
TKL_API int    tklSetMaxGripperForce(double limit, signed char ID TKL_CURRENT);
TKL_API double tklGetMaxForce(signed char ID TKL_CURRENT);
TKL_API double tklGetMaxTorque(signed char ID TKL_CURRENT);
TKL_API double tklGetMaxGripperForce(signed char ID TKL_CURRENT);

/* ================================================================== */
/* Expert functions: they fail with error 9 while expert mode is off.
 * Channel vectors have eight entries: base 0-2, wrist 3-5, gripper 6 and
 * a lock or vibration channel 7; masks select channels bit by bit. */

/* encoders */
TKL_API int tklGetEnc(int32_t enc[8], unsigned char mask, signed char ID TKL_CURRENT);
TKL_API int tklGetEncoder(int index, signed char ID TKL_CURRENT);
TKL_API int tklGetPyrixEncoders(int32_t *e0, int32_t *e1, int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklGetWristEncoders(int32_t *e0, int32_t *e1, int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklGetGripperEncoder(int32_t *enc, signed char ID TKL_CURRENT);
TKL_API int tklUpdateEncoders(signed char ID TKL_CURRENT);
TKL_API int tklPreset(int32_t enc[8], unsigned char mask, signed char ID TKL_CURRENT);
TKL_API int tklGetEncRange(int32_t encMin[8], int32_t encMax[8], signed char ID TKL_CURRENT);
TKL_API int tklGetEncVelocities(double v[8], signed char ID TKL_CURRENT);

/* motor commands (16-bit, centred on the motor zero value); the channels of
 * engaged locks are left out */
TKL_API int tklSetMot(uint16_t mot[8], unsigned char mask, signed char ID TKL_CURRENT);
/* index 0-7, else error 15 */
TKL_API int tklSetMotor(int index, uint16_t mot, signed char ID TKL_CURRENT);
TKL_API int tklSetPyrixMotor(uint16_t m0, uint16_t m1, uint16_t m2, signed char ID TKL_CURRENT);
TKL_API int tklSetWristMotor(uint16_t m0, uint16_t m1, uint16_t m2, signed char ID TKL_CURRENT);
TKL_API int tklSetGripperMotor(uint16_t mot, signed char ID TKL_CURRENT);
TKL_API int tklPreloadMot(uint16_t mot[8], unsigned char mask, signed char ID TKL_CURRENT);
TKL_API int tklSetBrk(unsigned char mask, signed char ID TKL_CURRENT);

/* joint space: radians and newton-metres */
TKL_API int tklGetJointAngles(double q[8], signed char ID TKL_CURRENT);
TKL_API int tklGetJointVelocities(double v[8], signed char ID TKL_CURRENT);
TKL_API int tklGetJointAngleRange(double qmin[8], double qmax[8], signed char ID TKL_CURRENT);
TKL_API int tklGetPyrixJointAngles(double *q0, double *q1, double *q2, signed char ID TKL_CURRENT);
TKL_API int tklGetWristJointAngles(double *q0, double *q1, double *q2, signed char ID TKL_CURRENT);
TKL_API int tklGetPyrixJacobian(double J[3][3], signed char ID TKL_CURRENT);
TKL_API int tklGetWristJacobian(double J[3][3], signed char ID TKL_CURRENT);
TKL_API int tklPyrixJointAnglesToJacobian(double q0, double q1, double q2, double J[3][3],
                                          signed char ID TKL_CURRENT);
TKL_API int tklWristJointAnglesToJacobian(double q0, double q1, double q2, double J[3][3],
                                          signed char ID TKL_CURRENT);
TKL_API int tklPyrixJointTorquesExtrema(double q0, double q1, double q2, double tmin[3],
                                        double tmax[3], signed char ID TKL_CURRENT);
TKL_API int tklWristJointTorquesExtrema(double q0, double q1, double q2, double tmin[3],
                                        double tmax[3], signed char ID TKL_CURRENT);
TKL_API int tklPyrixGravityJointTorques(double q0, double q1, double q2, double *t0, double *t1,
                                        double *t2, signed char ID TKL_CURRENT);
TKL_API int tklWristGravityJointTorques(double q0, double q1, double q2, double *t0, double *t1,
                                        double *t2, signed char ID TKL_CURRENT);
TKL_API int tklJointAnglesToInertiaMatrix(double q[8], double inertia[6][6],
                                          signed char ID TKL_CURRENT);
TKL_API int tklSetPyrixJointTorques(double t0, double t1, double t2, signed char ID TKL_CURRENT);
TKL_API int tklSetWristJointTorques(double t0, double t1, double t2, signed char ID TKL_CURRENT);
TKL_API int tklSetForceAndWristJointTorques(double fx, double fy, double fz, double t0, double t1,
                                            double t2, signed char ID TKL_CURRENT);
TKL_API int tklSetForceAndWristJointTorquesAndGripperForce(double fx, double fy, double fz,
                                                           double t0, double t1, double t2,
                                                           double fg, signed char ID TKL_CURRENT);

/* conversions: nothing is read from the device */
TKL_API int tklPyrixEncodersToJointAngles(int32_t e0, int32_t e1, int32_t e2, double *q0,
                                          double *q1, double *q2, signed char ID TKL_CURRENT);
TKL_API int tklPyrixJointAnglesToEncoders(double q0, double q1, double q2, int32_t *e0,
                                          int32_t *e1, int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklPyrixEncoderToPosition(int32_t e0, int32_t e1, int32_t e2, double *px, double *py,
                                      double *pz, signed char ID TKL_CURRENT);
TKL_API int tklPyrixPositionToEncoder(double px, double py, double pz, int32_t *e0, int32_t *e1,
                                      int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklPyrixMotorToForce(uint16_t m0, uint16_t m1, uint16_t m2, int32_t e0, int32_t e1,
                                 int32_t e2, double *fx, double *fy, double *fz,
                                 signed char ID TKL_CURRENT);
TKL_API int tklPyrixForceToMotor(double fx, double fy, double fz, int32_t e0, int32_t e1,
                                 int32_t e2, uint16_t *m0, uint16_t *m1, uint16_t *m2,
                                 signed char ID TKL_CURRENT);
TKL_API int tklWristEncodersToJointAngles(int32_t e0, int32_t e1, int32_t e2, double *q0,
                                          double *q1, double *q2, signed char ID TKL_CURRENT);
TKL_API int tklWristJointAnglesToEncoders(double q0, double q1, double q2, int32_t *e0,
                                          int32_t *e1, int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklWristEncoderToOrientation(int32_t e0, int32_t e1, int32_t e2, double *oa,
                                         double *ob, double *og, signed char ID TKL_CURRENT);
TKL_API int tklWristOrientationToEncoder(double oa, double ob, double og, int32_t *e0,
                                         int32_t *e1, int32_t *e2, signed char ID TKL_CURRENT);
TKL_API int tklWristMotorToTorque(uint16_t m0, uint16_t m1, uint16_t m2, int32_t e0, int32_t e1,
                                  int32_t e2, double *t0, double *t1, double *t2,
                                  signed char ID TKL_CURRENT);
TKL_API int tklWristTorqueToMotor(double t0, double t1, double t2, int32_t e0, int32_t e1,
                                  int32_t e2, uint16_t *m0, uint16_t *m1, uint16_t *m2,
                                  signed char ID TKL_CURRENT);
TKL_API int tklGripperEncoderToGap(int32_t enc, double *gap, signed char ID TKL_CURRENT);
TKL_API int tklGripperEncoderToAngleRad(int32_t enc, double *angle, signed char ID TKL_CURRENT);
TKL_API int tklGripperGapToEncoder(double gap, int32_t *enc, signed char ID TKL_CURRENT);
TKL_API int tklGripperAngleRadToEncoder(double angle, int32_t *enc, signed char ID TKL_CURRENT);
/* enc: the wrist counts 0-2 and the gripper count */
TKL_API int tklGripperMotorToForce(uint16_t mot, double *force, int32_t enc[4],
                                   signed char ID TKL_CURRENT);
TKL_API int tklGripperForceToMotor(double force, uint16_t *mot, int32_t enc[4],
                                   signed char ID TKL_CURRENT);

/* controller settings and modes */
/* period in microseconds: 0 disables the guard, a negative period gives 2 ms */
TKL_API int tklSetTimeGuard(int periodUs, signed char ID TKL_CURRENT);
TKL_API int tklSetVelocityThreshold(uint32_t threshold, signed char ID TKL_CURRENT);
TKL_API int tklGetVelocityThreshold(uint32_t *threshold, signed char ID TKL_CURRENT);
TKL_API int tklSetWatchdog(unsigned char value, signed char ID TKL_CURRENT);
TKL_API int tklGetWatchdog(unsigned char *value, signed char ID TKL_CURRENT);
TKL_API int tklSetComMode(int mode, signed char ID TKL_CURRENT);
/* no longer supported: always fails */
TKL_API int tklSetComModePriority(int priority, signed char ID TKL_CURRENT);
TKL_API int tklCalibrateWrist(signed char ID TKL_CURRENT);
TKL_API int tklReadConfigFromFile(const char *filename, signed char ID TKL_CURRENT);

#ifdef __cplusplus
}
#endif

#endif
