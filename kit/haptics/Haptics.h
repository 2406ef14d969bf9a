// The scene kit's haptics part in one include.
#ifndef KIT_HAPTICS_HAPTICS_H
#define KIT_HAPTICS_HAPTICS_H

#include "haptics/Collision.h"
#include "haptics/Device.h"
#include "haptics/Effects.h"
#include "haptics/Proxy.h"
#include "haptics/Tools.h"

#endif
