/* C++ interface of the haptic layer: class TKL and the C++-linkage extras. */
#ifndef TKL_H
#define TKL_H

#include "tklc.h"

#endif
