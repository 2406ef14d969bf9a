/* Socket services of the foundation: the qxn functions and QXNET classes. */
#ifndef QXNET_H
#define QXNET_H

#include "tklexport.h"

#endif
