// Scene 3, "Virtual Painting": each tool picks a colour on the palette and
// paints on the canvas with a brush that follows the force.
#ifndef TALVANA_CDEMO3_H
#define TALVANA_CDEMO3_H

#include <atomic>

#include "CDemoBase.h"

class cDemo3 : public cDemoBase {
 public:
  ~cDemo3() override;
  int setup(int) override;
  void reset(int) override;
  void exit(int) override;
  void update(int) override;
  void updateDynamics(int) override;
  const char *title() const override { return "Virtual Painting"; }

  cTriMesh *getPalette() const { return m_palette; }
  cTriMesh *getCanvas() const { return m_canvas; }
  const cColorB &getPaintColor(int i) const { return i == 0 ? m_paintColor0 : m_paintColor1; }

 private:
  void pick(cToolCursor *tool, cColorB &paint);
  void paint(cToolCursor *tool, double force, double dt, const cColorB &paint);
  void colourProxies();

  cTriMesh *m_palette = nullptr;
  cTriMesh *m_canvas = nullptr;
  cImagePtr m_blankCanvas;
  cColorB m_paintColor0;
  cColorB m_paintColor1;
  double m_maxStiffness = 0;
  cClock m_clock;
  std::atomic<bool> m_canvasDirty{false};
};

#endif
