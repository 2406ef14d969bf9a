// The Wrist tab's 3-D view: the handle mesh (or a box when it cannot be
// loaded), half transparent, turned by the wrist's rotation.
#ifndef DESK_RENDERWRIST_H
#define DESK_RENDERWRIST_H

#include <string>

#include "deskview.h"

// The wrist tool: the model at `path` scaled to a 0.1 m diagonal when it
// loads, else a 0.05 m box. Half transparent, showing its frame.
cSceneObject *makeWristTool(const std::string &path);

class WristWidget : public DeskView {
 public:
  explicit WristWidget(QWidget *parent);
  std::string toolPath;
  cSceneObject *getTool() const { return tool; }

 protected:
  void build() override;
  void follow() override;

 private:
  cSceneObject *tool = nullptr;
  cMaterialPtr material;
};

#endif
