// Declarations shared by the three mechanism interfaces.
#ifndef TKL_MECHANISMS_MECHANISM_H
#define TKL_MECHANISMS_MECHANISM_H

#include <cstdint>
#include <string>

#include "tklexport.h"

class TKL;
class tklCom;

// Name answered by GetParamName for an id that a model does not own.
extern const std::string tklParamNameUndefined;

#endif
