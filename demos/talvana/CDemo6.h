// Scene 6, "Tactile Sensations": four spheres carrying the magnet,
// viscosity, stick-slip and vibration effects.
#ifndef TALVANA_CDEMO6_H
#define TALVANA_CDEMO6_H

#include "CDemoBase.h"

class cDemo6 : public cDemoBase {
 public:
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  const char *title() const override { return "Tactile Sensations"; }

  // 0 magnet, 1 viscosity, 2 stick-slip, 3 vibration.
  cSphereShape *getSphere(int i) const { return i >= 0 && i < 4 ? m_spheres[i] : nullptr; }

 private:
  cSphereShape *m_spheres[4] = {};
  double m_stiffness = 0;
};

#endif
