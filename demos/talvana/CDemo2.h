// Scene 2, "Haptic Textures": four textured planes of different stiffness,
// friction and haptic texture.
#ifndef TALVANA_CDEMO2_H
#define TALVANA_CDEMO2_H

#include "CDemoBase.h"

class cDemo2 : public cDemoBase {
 public:
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  const char *title() const override { return "Haptic Textures"; }

  cTriMesh *getPlane(int i) const { return i >= 0 && i < 4 ? m_planes[i] : nullptr; }

 private:
  cTriMesh *m_planes[4] = {};
  double m_maxStiffness = 0;
};

#endif
