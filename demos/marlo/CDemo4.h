// Task 4: a ring to put on a peg.
#ifndef MARLO_CDEMO4_H
#define MARLO_CDEMO4_H

#include "CGenericDemo.h"

class cDemo4 : public cGenericDemo {
 public:
  cDemo4(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
         const cGenericHapticDevicePtr &device1);
  void init() override;

  cODEGenericBody *m_ODEBody0 = nullptr;
  cODEGenericBody *m_ODEBase0 = nullptr;
};

#endif
