/* C interface of the robotic layer: the tkr functions over the device table
   that the haptic layer's C functions share. Plain C. */
#ifndef TKRC_H
#define TKRC_H

#include "tklc.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
