/*
 * Shows the wrist's rotation on a tool, either a mesh loaded from a file or a plain box. The tool
 * is made once in build; each frame only copies the published matrix and applies it.
 */
#include "renderwrist.h"

#include <QVariant>
#include <cmath>
#include <mutex>

#include "Scenes.h"

// The box stands in when the path is empty, loading fails, or the mesh has no triangles or no
// usable size. The result has no parent yet; the caller must add it to a world.
cSceneObject *makeWristTool(const std::string &path) {
  cSceneObject *tool = nullptr;
  if (!path.empty()) {
    auto *model = new cMeshGroup();
    if (model->loadFromFile(path) && model->getNumTriangles() > 0) {
      model->computeBoundaryBox(true);
      const double diagonal = (model->getBoundaryMax() - model->getBoundaryMin()).length();
      if (diagonal > 0 && std::isfinite(diagonal)) {
        // Brings any model to a diagonal of 0.1: one of 2.5 is scaled by 0.04.
        model->scale(0.1 / diagonal, true);
        tool = model;
      }
    }
    // A model that was not adopted belongs to nobody else.
    if (!tool) delete model;
  }
  if (!tool) {
    auto *box = new cBoxShape(0.05, 0.05, 0.05);
    box->m_material->setColorf(0.3f, 0.5f, 0.7f, 1);
    box->m_material->m_specular = cColorF(0.3f, 0.3f, 0.3f);
    tool = box;
  }
  tool->setTransparencyLevel(0.5f, true);
  tool->setShowFrame(true, false);
  tool->setFrameSize(0.05, false);
  return tool;
}

// Facing the tool, lit from the camera.
WristWidget::WristWidget(QWidget *parent)
    : DeskView(parent, {cVec3(0.2, 0, 0), cVec3(0, 0, 0), cVec3(0, 0, 1), 10},
               {true, cVec3(1, 0.2, 0.5), cVec3(-2, -0.5, -1)}) {}

void WristWidget::build() {
  // The tool is chosen now, once: a later path has no effect.
  setProperty("toolChosen", true);
  const QVariant chosen = property("toolPath");
  if (chosen.isValid()) toolPath = chosen.toString().toStdString();
  tool = makeWristTool(toolPath);
  material = tool->m_material;
  world->addChild(tool);
}

void WristWidget::follow() {
  cRot3 r;
  {
    // One hold for all nine values, so the matrix never mixes two passes.
    std::lock_guard<std::mutex> lock(renderwrist::Lock);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = renderwrist::Rot[i][j];
  }
  tool->setLocalRot(r);
}
