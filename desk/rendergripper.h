// The Gripper tab's 3-D view: two fingers closing on a spindle (a disc
// between two cones) that follows the handle's height.
#ifndef DESK_RENDERGRIPPER_H
#define DESK_RENDERGRIPPER_H

#include "deskview.h"

class GripperWidget : public DeskView {
 public:
  explicit GripperWidget(QWidget *parent);

 protected:
  void build() override;
  void follow() override;

 private:
  cSphereShape *pivot[2] = {};
  cSphereShape *tip[2] = {};
  cCylinderShape *finger[2] = {};
  cSceneObject *spindle = nullptr;
  cMaterialPtr fingerMaterial;
  cMaterialPtr spindleMaterial;
};

#endif
