// Scene 1, "Microscopic World": a terrain built from a height-map image.
#ifndef TALVANA_CDEMO1_H
#define TALVANA_CDEMO1_H

#include "CDemoBase.h"

class cDemo1 : public cDemoBase {
 public:
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  const char *title() const override { return "Microscopic World"; }

  bool loadHeightMap();
  cTriMesh *getTerrain() const { return m_terrain; }

 private:
  cTriMesh *m_terrain = nullptr;
  double m_stiffness = 0;
};

#endif
