// Task 3: a bar to lay across two posts.
#ifndef MARLO_CDEMO3_H
#define MARLO_CDEMO3_H

#include "CGenericDemo.h"

// Keeps named pointers to the bar and to the eight boxes of the posts; the world owns these
// bodies.
class cDemo3 : public cGenericDemo {
 public:
  cDemo3(const std::string &resourceRoot, int numDevices, const cGenericHapticDevicePtr &device0,
         const cGenericHapticDevicePtr &device1);
  void init() override;

  cODEGenericBody *m_ODEBody0 = nullptr;
  // Bases 0 to 3 are the cross bars, two to a post, and 4 to 7 the uprights.
  cODEGenericBody *m_ODEBase0 = nullptr;
  cODEGenericBody *m_ODEBase1 = nullptr;
  cODEGenericBody *m_ODEBase2 = nullptr;
  cODEGenericBody *m_ODEBase3 = nullptr;
  cODEGenericBody *m_ODEBase4 = nullptr;
  cODEGenericBody *m_ODEBase5 = nullptr;
  cODEGenericBody *m_ODEBase6 = nullptr;
  cODEGenericBody *m_ODEBase7 = nullptr;
};

#endif
