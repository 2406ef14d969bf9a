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

#ifndef __cplusplus
#include <stdbool.h>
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
TKL_API int  tklClose(signed char ID);

#ifdef __cplusplus
}
#endif

#endif
