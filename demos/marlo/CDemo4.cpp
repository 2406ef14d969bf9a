/*
 * Adds a loose ring and a fixed peg to the base class's world and finishes the build.
 */
#include "CDemo4.h"

namespace {
constexpr double kPegRadius = 0.01;
constexpr double kPegHeight = 0.15;
}  // namespace

cDemo4::cDemo4(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
               const cGenericHapticDevicePtr &device1)
    : cGenericDemo(resourceRoot, numDevices, device0, device1) {
  const cMaterialPtr dynamic = dynamicMaterial(cColorF(1, 1, 1, 1), 0.6, 0.6);
  const cMaterialPtr still = staticMaterial();

  // The ring starts high above the peg; init puts it beside it.
  cTriMesh *ring = newBodyMesh(dynamic);
  cCreateRing(ring, 0.01, 0.025, 12, 16);
  m_ODEBody0 = addBody(ring, true, cVec3(0.04, -0.05, 0.04));
  m_ODEBody0->createDynamicMesh();
  m_ODEBody0->setMass(0.02);
  // Moves the body only: the start pose addBody recorded stays (0.04, -0.05, 0.04), and the first
  // init takes the ring there.
  m_ODEBody0->setLocalPos(0, 0, 0.2);

  cTriMesh *peg = newBodyMesh(still);
  cCreateCylinder(peg, kPegHeight, kPegRadius, 12);
  m_ODEBase0 = addBody(peg, false, cVec3(0.015, 0, -0.02));
  // The third argument marks the shape as static, matching the false given to addBody.
  m_ODEBase0->createDynamicCylinder(kPegRadius, kPegHeight, true);
  finishBuild();
}

void cDemo4::init() { cGenericDemo::init(); }
