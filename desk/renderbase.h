// The Base tab's 3-D view: the workspace sphere and the cursor, crimson
// while the first button alone is pressed.
#ifndef DESK_RENDERBASE_H
#define DESK_RENDERBASE_H

#include "deskview.h"

// Whether the cursor shows the pressed colour for this button mask.
bool baseCursorPressed(int buttonMask);

class BaseWidget : public DeskView {
 public:
  explicit BaseWidget(QWidget *parent);

 protected:
  void build() override;
  void follow() override;

 private:
  cSphereShape *workspace = nullptr;
  cSphereShape *cursor = nullptr;
  cMaterialPtr cursorMaterial;
  cMaterialPtr pressedMaterial;
};

#endif
