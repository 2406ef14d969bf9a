/* C++ interface of the robotic layer: the robotic device class TKR and the
   numeric classes its regulation drives (motion profiles, the encoder PID,
   constraints and joysticks). */
#ifndef TKR_H
#define TKR_H

#include "tkl.h"
#include "tkrc.h"
#include "tkrModel.h"
#include "tkrControllerPID.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"
#include "tkrProfile.h"

#endif
