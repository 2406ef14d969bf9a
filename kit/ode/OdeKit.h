// The scene kit's rigid-body part in one include.
#ifndef KIT_ODE_ODEKIT_H
#define KIT_ODE_ODEKIT_H

#include "ode/OdeSetup.h"
#include "ode/OdeWorld.h"

#endif
