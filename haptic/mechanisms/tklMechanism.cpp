/*
 * Defines the shared fallback name for ids outside a model.
 */
#include "haptic/mechanisms/tklMechanism.h"

const std::string tklParamNameUndefined = "undefined";
