/*
 * Draws the sphere and cursor of the base scene from the values its force function publishes. The
 * objects and both cursor materials are made once; each frame then moves the cursor and picks one
 * of the two materials. The scene's lock is the only synchronisation with the force loop.
 */
#include "renderbase.h"

#include <mutex>

#include "Scenes.h"

bool baseCursorPressed(int buttonMask) { return buttonMask == 1; }

// A spot light in the world, beside and above the camera, casting the
// sphere's shadow.
BaseWidget::BaseWidget(QWidget *parent)
    : DeskView(parent, {cVec3(0.2, 0, 0), cVec3(0, 0, 0), cVec3(0, 0, 1), 2},
               {false, cVec3(0.3, 0.1, 0.1), cVec3(-0.3, -0.1, -0.1)}) {}

void BaseWidget::build() {
  light->setCutOffAngleDeg(30);
  light->setShadowMapEnabled(true);
  light->setShadowMapProperties(0.01, 2);
  light->setShadowMapSize(2048, 2048);

  workspace = new cSphereShape(renderbase::SphereRadius);
  workspace->m_material->setColorf(0.3f, 0.5f, 0.7f, 1);
  workspace->m_material->m_specular = cColorF(0.3f, 0.3f, 0.3f);
  world->addChild(workspace);

  cursorMaterial = cMaterial::create();
  cursorMaterial->setGrayLevel(0.827f);
  pressedMaterial = cMaterial::create();
  pressedMaterial->setColorf(0.863f, 0.078f, 0.235f);
  cursor = new cSphereShape(renderbase::ProxyRadius, cursorMaterial);
  world->addChild(cursor);
}

void BaseWidget::follow() {
  double p[3];
  int button;
  {
    // Position and button are copied in one hold so that both belong to the same pass.
    std::lock_guard<std::mutex> lock(renderbase::Lock);
    p[0] = renderbase::Pos[0];
    p[1] = renderbase::Pos[1];
    p[2] = renderbase::Pos[2];
    button = renderbase::Button;
  }
  cursor->setLocalPos(p[0], p[1], p[2]);
  cursor->m_material = baseCursorPressed(button) ? pressedMaterial : cursorMaterial;
  // Must follow the cursor's move, or its shadow would trail by a frame.
  world->updateShadowMaps();
}
