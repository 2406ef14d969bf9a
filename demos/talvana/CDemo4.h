// Scene 4, "Deformable Membrane": a textured sheet on a 10 x 10 mass-spring
// skeleton held at its corners, pushed by one sphere per device.
#ifndef TALVANA_CDEMO4_H
#define TALVANA_CDEMO4_H

#include <vector>

#include "CDemoBase.h"
#include "gel/Gel.h"

class cDemo4 : public cDemoBase {
 public:
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  void updateDynamics(int) override;
  const char *title() const override { return "Deformable Membrane"; }

  cGelMesh *getMembrane() const { return m_membrane; }
  const std::vector<cGelNode *> &getNodes() const { return m_nodes; }

 private:
  cGelWorld *m_gelWorld = nullptr;
  cGelMesh *m_membrane = nullptr;
  std::vector<cGelNode *> m_nodes;
  cSphereShape *m_cursor0 = nullptr;
  cSphereShape *m_cursor1 = nullptr;
  double m_cursorRadius = 0.1;
  double m_nodeRadius = 0.05;
  double m_contactStiffness = 40;
  double m_workspaceScale = 0;
  double m_forceScale = 0;
  cClock m_clock;
  bool m_forceGate0 = true;
  bool m_forceGate1 = true;
};

#endif
