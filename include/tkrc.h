/*
 * C interface of the robotic layer: the tkr functions over the device table
 * that the haptic layer's C functions share (slot index = device ID, one
 * current device for both interfaces).
 *
 * Every function that acts on a device takes the device ID last; a negative
 * ID selects the current device. An ID that names no robotic device fails
 * with error 5: actions return -1, boolean queries false and double-valued
 * reads -1.0. Actions return 0 on success and -1 on failure with the calling
 * thread's last error set (see tklErrorGetLast); force setters return 2 when
 * a motor command was limited.
 *
 * Pose vectors have eight entries: position x, y, z (m), the three wrist
 * angles (rad), the gripper opening and a spare; encoder vectors have eight
 * counts, one per channel.
 *
 * This header is plain C and must stay so.
 */
#ifndef TKRC_H
#define TKRC_H

#include "tklc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* selection, opening and closing */

/* Attaches the robotic layer to the first open haptic device that has none
 * yet, or opens the next haptic device; the device ID, or -1. */
TKL_API int  tkrOpen(void);
/* Attaches the robotic layer to the device of enumeration index `id`,
 * opening it when it is not open yet; the device ID, or -1. */
TKL_API int  tkrOpenID(signed char id);
/* Negative IDs are refused. */
TKL_API int  tkrSetDevice(signed char ID);
TKL_API int  tkrGetDeviceID(void);
/* Stops the regulation, deletes the robotic device and closes the haptic
 * device. With a negative ID whose haptic device was already closed through
 * the haptic interface, discards every robotic device left without one. */
TKL_API int  tkrClose(signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* queries, time and measured state */

TKL_API bool   tkrIsSupported(signed char ID TKL_CURRENT);
TKL_API bool   tkrIsRunning(signed char ID TKL_CURRENT);
TKL_API bool   tkrIsMoving(signed char ID TKL_CURRENT);
TKL_API bool   tkrIsFiltering(signed char ID TKL_CURRENT);
TKL_API bool   tkrIsInitialized(signed char ID TKL_CURRENT);
/* seconds of the monotonic clock */
TKL_API double tkrGetTime(void);
TKL_API void   tkrSleep(double seconds);
/* regulation rate in kHz since the previous call */
TKL_API double tkrGetCtrlFreq(signed char ID TKL_CURRENT);
/* the outputs that are not null are written, also when the read fails */
TKL_API int tkrGetPositionAndOrientation(double *px, double *py, double *pz, double *oa,
                                         double *ob, double *og, double *pg,
                                         double matrix[3][3], signed char ID TKL_CURRENT);
TKL_API int tkrGetVelocity(double *vx, double *vy, double *vz, double *wx, double *wy,
                           double *wz, double *vg, signed char ID TKL_CURRENT);
/* waits for the next regulation cycle; returns at once for an unknown ID */
TKL_API void tkrWaitForTick(signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* initialisation and regulation */

/* drives every axis against its end stop, presets the encoders there and
 * goes to the initial pose, even on an initialised device */
TKL_API int tkrCalvex(signed char ID TKL_CURRENT);
/* initialises when needed, then sweeps the axes and records the check */
TKL_API int tkrCheckInit(signed char ID TKL_CURRENT);
/* brings the end-effector into the workspace, then holds */
TKL_API int tkrStart(signed char ID TKL_CURRENT);
TKL_API int tkrStop(bool keepForces, signed char ID TKL_CURRENT);
TKL_API int tkrHold(signed char ID TKL_CURRENT);
/* mask 0 releases the locks, any other mask engages them */
TKL_API int tkrLock(unsigned char mask, bool init, signed char ID TKL_CURRENT);
TKL_API int tkrEnableFilter(bool on, signed char ID TKL_CURRENT);
/* regulation of the base, wrist and gripper axes on or off */
TKL_API int tkrRegulatePos(bool on, signed char ID TKL_CURRENT);
TKL_API int tkrRegulateRot(bool on, signed char ID TKL_CURRENT);
TKL_API int tkrRegulateGrip(bool on, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* forces: components blocked by an engaged lock are zeroed */

TKL_API int tkrSetForceAndTorqueAndGripperForce(double fx, double fy, double fz, double tx,
                                                double ty, double tz, double fg,
                                                signed char ID TKL_CURRENT);
TKL_API int tkrSetForceAndWristJointTorquesAndGripperForce(double fx, double fy, double fz,
                                                           double q0, double q1, double q2,
                                                           double fg, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* moves (block: wait until reached) and tracking; error 6 while a lock
 * blocks the axes concerned */

TKL_API int tkrMoveToPos(double px, double py, double pz, bool block, signed char ID TKL_CURRENT);
TKL_API int tkrMoveToRot(double oa, double ob, double og, bool block, signed char ID TKL_CURRENT);
TKL_API int tkrMoveToGrip(double pg, bool block, signed char ID TKL_CURRENT);
TKL_API int tkrMoveTo(double pose[8], bool block, signed char ID TKL_CURRENT);
TKL_API int tkrMoveToEnc(int enc0, int enc1, int enc2, bool block, signed char ID TKL_CURRENT);
TKL_API int tkrMoveToAllEnc(int enc[8], bool block, signed char ID TKL_CURRENT);
TKL_API int tkrTrackPos(double px, double py, double pz, signed char ID TKL_CURRENT);
TKL_API int tkrTrackRot(double oa, double ob, double og, signed char ID TKL_CURRENT);
TKL_API int tkrTrackGrip(double pg, signed char ID TKL_CURRENT);
TKL_API int tkrTrack(double pose[8], signed char ID TKL_CURRENT);
TKL_API int tkrTrackEnc(int enc0, int enc1, int enc2, signed char ID TKL_CURRENT);
TKL_API int tkrTrackAllEnc(int enc[8], signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* encoder controller gains (base axes) and motion limits */

/* gains must not be negative (error 21) */
TKL_API int    tkrSetEncPGain(double gain, signed char ID TKL_CURRENT);
TKL_API int    tkrSetEncIGain(double gain, signed char ID TKL_CURRENT);
TKL_API int    tkrSetEncDGain(double gain, signed char ID TKL_CURRENT);
TKL_API double tkrGetEncPGain(signed char ID TKL_CURRENT);
TKL_API double tkrGetEncIGain(signed char ID TKL_CURRENT);
TKL_API double tkrGetEncDGain(signed char ID TKL_CURRENT);
/* clamped to [0, 1] */
TKL_API int    tkrSetMotRatioMax(double ratio, signed char ID TKL_CURRENT);
TKL_API double tkrGetMotRatioMax(signed char ID TKL_CURRENT);
/* acceleration, velocity and jerk limits (a negative jerk: amax^2 / vmax) */
TKL_API int tkrSetEncMoveParam(double amax, double vmax, double jerk, signed char ID TKL_CURRENT);
TKL_API int tkrSetEncTrackParam(double amax, double vmax, double jerk, signed char ID TKL_CURRENT);
TKL_API int tkrSetPosMoveParam(double amax, double vmax, double jerk, signed char ID TKL_CURRENT);
TKL_API int tkrSetPosTrackParam(double amax, double vmax, double jerk, signed char ID TKL_CURRENT);
TKL_API int tkrGetEncMoveParam(double *amax, double *vmax, double *jerk, signed char ID TKL_CURRENT);
TKL_API int tkrGetEncTrackParam(double *amax, double *vmax, double *jerk, signed char ID TKL_CURRENT);
TKL_API int tkrGetPosMoveParam(double *amax, double *vmax, double *jerk, signed char ID TKL_CURRENT);
TKL_API int tkrGetPosTrackParam(double *amax, double *vmax, double *jerk, signed char ID TKL_CURRENT);

/* ------------------------------------------------------------------ */
/* priorities: of the calling thread and of the regulation thread */

TKL_API int tkrSetPriorities(int priority, int ctrlPriority, signed char ID TKL_CURRENT);
TKL_API int tkrGetPriorities(int *priority, int *ctrlPriority, signed char ID TKL_CURRENT);

#ifdef __cplusplus
}
#endif

#endif
