/*
 * Adds one loose bar and eight fixed boxes, which form two posts, to the base class's world. The
 * eight boxes share one rotation, while the bar keeps the default one.
 */
#include "CDemo3.h"

cDemo3::cDemo3(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
               const cGenericHapticDevicePtr &device1)
    : cGenericDemo(resourceRoot, numDevices, device0, device1) {
  const cMaterialPtr dynamic = dynamicMaterial(cColorB(205, 92, 92).getColorf(), 0.6, 0.6);
  const cMaterialPtr still = staticMaterial();

  const cVec3 bar(0.075, 0.017, 0.017);
  cTriMesh *barMesh = newBodyMesh(dynamic);
  cCreateBox(barMesh, bar.x, bar.y, bar.z);
  m_ODEBody0 = addBody(barMesh, true, cVec3(0, 0.07, 0.04));
  m_ODEBody0->createDynamicBox(bar.x, bar.y, bar.z);
  m_ODEBody0->setMass(0.04);

  // Two posts, each a cross bar on two uprights, turned 45 degrees.
  const cRot3 turned = cRot3::axisAngle(cVec3(0, 0, 1), C_PI / 4);
  // The rotation turns each box about its own centre, so the positions are already those of the
  // turned layout: the uprights at (0.03, 0.01) and (0.01, 0.03) stand on either side of their
  // cross bar's centre (0.02, 0.02). The cross bars' centres are 0.0566 apart, so the 0.075 bar
  // reaches about 0.009 past each.
  const struct {
    cVec3 size, pos;
  } parts[8] = {{{0.005, 0.05, 0.01}, {0.02, 0.02, 0.05}},     {{0.005, 0.05, 0.01}, {0.02, 0.02, 0.02}},
                {{0.005, 0.05, 0.01}, {-0.02, -0.02, 0.05}},   {{0.005, 0.05, 0.01}, {-0.02, -0.02, 0.02}},
                {{0.005, 0.005, 0.125}, {0.03, 0.01, 0}},      {{0.005, 0.005, 0.125}, {0.01, 0.03, 0}},
                {{0.005, 0.005, 0.125}, {-0.01, -0.03, 0}},    {{0.005, 0.005, 0.125}, {-0.03, -0.01, 0}}};
  // Same order as the parts table; an entry moved in one must move in the other.
  cODEGenericBody **bases[8] = {&m_ODEBase0, &m_ODEBase1, &m_ODEBase2, &m_ODEBase3,
                                &m_ODEBase4, &m_ODEBase5, &m_ODEBase6, &m_ODEBase7};
  for (int i = 0; i < 8; ++i) {
    cTriMesh *mesh = newBodyMesh(still);
    cCreateBox(mesh, parts[i].size.x, parts[i].size.y, parts[i].size.z);
    cODEGenericBody *body = addBody(mesh, false, parts[i].pos, turned);
    body->createDynamicBox(parts[i].size.x, parts[i].size.y, parts[i].size.z, true);
    *bases[i] = body;
  }
  finishBuild();
}

void cDemo3::init() { cGenericDemo::init(); }
