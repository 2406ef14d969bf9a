/*
 * Draws the gripper scene from the opening and height its force function publishes. The fingers
 * are built around two fixed pivots, so each frame only turns the pivots and shifts the spindle.
 */
#include "rendergripper.h"

#include <cmath>
#include <mutex>

#include "Scenes.h"

// Looking down on the fingers from above their pivots, lit from the camera.
GripperWidget::GripperWidget(QWidget *parent)
    : DeskView(parent, {cVec3(0.17, 0, 0.13), cVec3(-1, 0, -1), cVec3(0, 0, 1), 10},
               {true, cVec3(1, 0.2, 0.5), cVec3(-2, -0.5, -1)}) {}

void GripperWidget::build() {
  fingerMaterial = cMaterial::create();
  fingerMaterial->setGrayLevel(0.827f);
  const double r = rendergripper::FingerRadius;
  for (int i = 0; i < 2; ++i) {
    pivot[i] = new cSphereShape(r, fingerMaterial);
    pivot[i]->setLocalPos(0.1, i == 0 ? -0.005 : 0.005, 0);
    world->addChild(pivot[i]);
    tip[i] = new cSphereShape(r, fingerMaterial);
    tip[i]->setLocalPos(-0.1, 0, 0);
    // Tip and finger are children of the pivot, so turning the pivot swings the whole finger.
    pivot[i]->addChild(tip[i]);
    finger[i] = new cCylinderShape(0.005, 0.005, 0.1, fingerMaterial);
    // Turns the cylinder from its local z axis to -x, towards the tip.
    finger[i]->rotateAboutLocalAxisRad(cVec3(0, 1, 0), -M_PI / 2);
    pivot[i]->addChild(finger[i]);
  }

  spindleMaterial = cMaterial::create();
  spindleMaterial->setColorf(0.3f, 0.5f, 0.7f, 1);
  spindleMaterial->m_specular = cColorF(0.3f, 0.3f, 0.3f);
  auto *disc = new cCylinderShape(0.015, 0.015, 0.02, spindleMaterial);
  auto *upper = new cCylinderShape(0.015, 0, 0.04, spindleMaterial);
  upper->setLocalPos(0, 0, 0.02);
  auto *lower = new cCylinderShape(0, 0.015, 0.04, spindleMaterial);
  lower->setLocalPos(0, 0, -0.04);
  disc->addChild(upper);
  disc->addChild(lower);
  spindle = disc;
  world->addChild(spindle);
}

void GripperWidget::follow() {
  double grip, z;
  {
    std::lock_guard<std::mutex> lock(rendergripper::Lock);
    grip = rendergripper::Grip;
    z = rendergripper::Pos[2];
  }
  // A value that is not finite would spoil the transforms below.
  if (!std::isfinite(grip)) grip = 0;
  if (!std::isfinite(z)) z = 0;
  // pivot[1] is the finger at y = +0.005.
  pivot[1]->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), -grip / 2));
  // Each finger takes half the opening, in opposite directions: 0.3 rad turns each by 0.15.
  pivot[0]->setLocalRot(cRot3::axisAngle(cVec3(0, 0, 1), grip / 2));
  // The fingers stay at height 0 and meet the spindle at its local height -z, so its parts are
  // stacked as the mirror image of SpindleRadius. Change both together.
  spindle->setLocalPos(0, 0, z);
}
