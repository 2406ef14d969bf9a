// The scene kit's deformable-body part in one include.
#ifndef KIT_GEL_GEL_H
#define KIT_GEL_GEL_H

#include "gel/GelMesh.h"
#include "gel/GelSkeleton.h"

#endif
