// Task 2: three spheres among three upright posts.
#ifndef MARLO_CDEMO2_H
#define MARLO_CDEMO2_H

#include "CGenericDemo.h"

// Keeps a named pointer to each body its constructor adds; the same bodies are in the base class's
// list, and the world owns them.
class cDemo2 : public cGenericDemo {
 public:
  cDemo2(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
         const cGenericHapticDevicePtr &device1);
  void init() override;

  // In metres; sizes both the mesh and the rigid shape.
  static constexpr double kSphereRadius = 0.012;

  cODEGenericBody *m_ODEBody0 = nullptr;
  cODEGenericBody *m_ODEBody1 = nullptr;
  cODEGenericBody *m_ODEBody2 = nullptr;
  cODEGenericBody *m_ODEBase0 = nullptr;
  cODEGenericBody *m_ODEBase1 = nullptr;
  cODEGenericBody *m_ODEBase2 = nullptr;
};

#endif
