/*
 * Adds three loose cubes and six fixed low walls to the world that the base constructor has
 * already made. Each body takes the same path: a mesh, addBody with its position, a rigid shape of
 * the mesh's size, then the member pointer. finishBuild comes last, so that it covers these
 * bodies.
 */
#include "CDemo1.h"

namespace {
const cVec3 kCubeStart[3] = {{0.04, -0.05, 0.04}, {0.04, 0.0, 0.04}, {0.04, 0.05, 0.04}};
}

cDemo1::cDemo1(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
               const cGenericHapticDevicePtr &device1)
    : cGenericDemo(resourceRoot, numDevices, device0, device1) {
  const cMaterialPtr dynamic = dynamicMaterial(cColorB(205, 92, 92).getColorf(), 1.0, 0.9);
  const cMaterialPtr still = staticMaterial();

  cODEGenericBody **cubes[3] = {&m_ODEBody0, &m_ODEBody1, &m_ODEBody2};
  for (int i = 0; i < 3; ++i) {
    cTriMesh *mesh = newBodyMesh(dynamic);
    cCreateBox(mesh, kCubeSize, kCubeSize, kCubeSize);
    cODEGenericBody *body = addBody(mesh, true, kCubeStart[i]);
    body->createDynamicBox(kCubeSize, kCubeSize, kCubeSize);
    body->setMass(0.02);
    *cubes[i] = body;
  }

  // The inner faces of the long walls lie at x = +/-0.0105 and those of an end slot at y = 0.048
  // and 0.070. That leaves 0.021 by 0.022 m for a 0.02 m cube.
  const struct {
    cVec3 size, pos;
  } walls[6] = {{{0.005, 0.15, 0.01}, {0.013, 0, 0}},     {{0.005, 0.15, 0.01}, {-0.013, 0, 0}},
                {{0.02, 0.005, 0.01}, {0, -0.0725, 0}},   {{0.02, 0.005, 0.01}, {0, -0.0455, 0}},
                {{0.02, 0.005, 0.01}, {0, 0.0725, 0}},    {{0.02, 0.005, 0.01}, {0, 0.0455, 0}}};
  cODEGenericBody **bases[6] = {&m_ODEBase0, &m_ODEBase1, &m_ODEBase2, &m_ODEBase3, &m_ODEBase4, &m_ODEBase5};
  for (int i = 0; i < 6; ++i) {
    cTriMesh *mesh = newBodyMesh(still);
    cCreateBox(mesh, walls[i].size.x, walls[i].size.y, walls[i].size.z);
    cODEGenericBody *body = addBody(mesh, false, walls[i].pos);
    body->createDynamicBox(walls[i].size.x, walls[i].size.y, walls[i].size.z, true);
    *bases[i] = body;
  }
  finishBuild();
}

void cDemo1::init() { cGenericDemo::init(); }
