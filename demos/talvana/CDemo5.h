// Scene 5, "Dynamic Bodies": five boxes in a closed room, pushed by the
// cursor tools.
#ifndef TALVANA_CDEMO5_H
#define TALVANA_CDEMO5_H

#include "CDemoBase.h"
#include "ode/OdeKit.h"

class cDemo5 : public cDemoBase {
 public:
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  const char *title() const override { return "Dynamic Bodies"; }

  cODEWorld *getOdeWorld() const { return m_odeWorld; }
  cODEGenericBody *getBody(int i) const { return i >= 0 && i < 5 ? m_bodies[i] : nullptr; }
  cTriMesh *getGround() const { return m_ground; }
  // One step of the bodies alone (the pushes of the tools aside).
  void stepBodies(double dt);

 private:
  cClock m_clock;
  double m_stiffness = 0;
  cODEWorld *m_odeWorld = nullptr;
  cODEGenericBody *m_bodies[5] = {};
  cODEGenericBody *m_walls[6] = {};
  cTriMesh *m_ground = nullptr;
};

#endif
