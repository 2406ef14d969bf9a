// The scene kit's scene and rendering part in one include.
#ifndef KIT_SCENE_SCENE_H
#define KIT_SCENE_SCENE_H

#include "scene/Builders.h"
#include "scene/Camera.h"
#include "scene/Clock.h"
#include "scene/Font.h"
#include "scene/Image.h"
#include "scene/Layers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Math.h"
#include "scene/Mesh.h"
#include "scene/Object.h"
#include "scene/Render.h"
#include "scene/Shapes.h"
#include "scene/Texture.h"
#include "scene/World.h"

#endif
