/*
 * Adds three loose spheres and three fixed posts to the base class's world, pairing each mesh with
 * a rigid shape of the same dimensions. The start positions given to addBody are the ones init
 * restores.
 */
#include "CDemo2.h"

namespace {
const cVec3 kSphereStart[3] = {{0.04, -0.05, 0.04}, {0.04, 0.0, 0.04}, {0.04, 0.05, 0.04}};
constexpr double kPostRadius = 0.005;
constexpr double kPostHeight = 0.15;
}  // namespace

cDemo2::cDemo2(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
               const cGenericHapticDevicePtr &device1)
    : cGenericDemo(resourceRoot, numDevices, device0, device1) {
  const cMaterialPtr dynamic = dynamicMaterial(cColorB(205, 92, 92).getColorf(), 0.9, 0.9);
  const cMaterialPtr still = staticMaterial();

  cODEGenericBody **spheres[3] = {&m_ODEBody0, &m_ODEBody1, &m_ODEBody2};
  for (int i = 0; i < 3; ++i) {
    cTriMesh *mesh = newBodyMesh(dynamic);
    cCreateSphere(mesh, kSphereRadius, 32, 32);
    cODEGenericBody *body = addBody(mesh, true, kSphereStart[i]);
    body->createDynamicSphere(kSphereRadius);
    body->setMass(0.02);
    *spheres[i] = body;
  }

  // A sphere (diameter 0.024) cannot pass between the two rear posts, whose gap is 0.024 - 2 *
  // 0.005 = 0.014. It fits from above: the point equidistant from all three axes is about 0.0174
  // from each, 0.0124 from their surfaces.
  const cVec3 posts[3] = {{0.015, 0, -0.02}, {-0.015, -0.012, -0.02}, {-0.015, 0.012, -0.02}};
  cODEGenericBody **bases[3] = {&m_ODEBase0, &m_ODEBase1, &m_ODEBase2};
  for (int i = 0; i < 3; ++i) {
    cTriMesh *mesh = newBodyMesh(still);
    cCreateCylinder(mesh, kPostHeight, kPostRadius, 12);
    cODEGenericBody *body = addBody(mesh, false, posts[i]);
    // The radius comes first here, but second in cCreateCylinder.
    body->createDynamicCylinder(kPostRadius, kPostHeight, true);
    *bases[i] = body;
  }
  finishBuild();
}

void cDemo2::init() { cGenericDemo::init(); }
