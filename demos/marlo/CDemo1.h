// Task 1: three cubes to pick up and drop between low walls.
#ifndef MARLO_CDEMO1_H
#define MARLO_CDEMO1_H

#include "CGenericDemo.h"

class cDemo1 : public cGenericDemo {
 public:
  cDemo1(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
         const cGenericHapticDevicePtr &device1);
  void init() override;

  // Side of a cube (m).
  static constexpr double kCubeSize = 0.02;

  cODEGenericBody *m_ODEBody0 = nullptr;
  cODEGenericBody *m_ODEBody1 = nullptr;
  cODEGenericBody *m_ODEBody2 = nullptr;
  cODEGenericBody *m_ODEBase0 = nullptr;
  cODEGenericBody *m_ODEBase1 = nullptr;
  cODEGenericBody *m_ODEBase2 = nullptr;
  cODEGenericBody *m_ODEBase3 = nullptr;
  cODEGenericBody *m_ODEBase4 = nullptr;
  cODEGenericBody *m_ODEBase5 = nullptr;
};

#endif
