/*
 * Foundation services: operating-system abstraction (qxo), sockets (qxn,
 * QXNET) and the XML settings manager (quorvex::XML::manager).
 */
#ifndef QXOSA_H
#define QXOSA_H

#include "tklexport.h"

#include "qxnet.h"
#include "qxxml.h"

#endif
