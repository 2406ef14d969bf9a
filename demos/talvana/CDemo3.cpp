/*
 * Lets each tool take a colour from a palette image and brush it into the image of a canvas.
 * update() moves the tools, then turns their contacts into pixels: on the palette a pixel is read
 * into the tool's paint colour, on the canvas pixels are written and m_canvasDirty is set.
 * updateDynamics() later passes the changed image on to the texture. setup() has to come first,
 * and reset() restores the canvas from the blank copy taken there.
 */
#include "CDemo3.h"

#include <cmath>

#include "TalvanaLogic.h"

namespace {
const cColorB kPaint0(65, 105, 225, 255);
const cColorB kPaint1(102, 205, 170, 255);

// The plane is created facing z; the quarter turn about y makes it face +x, where reset() puts the
// camera. The caller has to add the board to the scene.
cTriMesh *makeBoard(double toolRadius, const cVec3 &pos) {
  auto *board = new cTriMesh();
  cCreatePlane(board, 1.0, 1.0, cVec3(), cRot3(), cColorF(1, 1, 1, 1));
  cCreateAABBCollisionDetector(board, toolRadius);
  board->setLocalPos(pos);
  board->rotateAboutGlobalAxisRad(cVec3(0, 1, 0), M_PI / 2);
  return board;
}
}  // namespace

cDemo3::~cDemo3() { m_blankCanvas.reset(); }

int cDemo3::setup(int) {
  discardPartialSetup();
  m_palette = nullptr;
  m_canvas = nullptr;
  m_blankCanvas.reset();
  m_clock.reset(0);
  buildTools(1.0, 0.02);
  m_maxStiffness = stiffnessBase();

  cTriMesh *palette = makeBoard(m_toolRadius, cVec3(-0.1, -0.6, 0));
  m_root->addChild(palette);
  auto paletteTexture = cTexture::create();
  if (!paletteTexture->loadFromFile(ResourceRoot + "resources/images/palette.jpg")) {
    talvanaPrintTextureError();
    return -1;
  }
  palette->setTexture(paletteTexture);
  palette->setUseMaterial(false);
  // Edits the loaded image itself, which is also the one pick() reads its colours from.
  talvana::makePaletteTransparent(*paletteTexture->m_image);
  paletteTexture->setUseMipmaps(false);
  palette->setUseTransparency(true);
  palette->setUseTexture(true);
  palette->setStiffness(0.5 * m_maxStiffness);
  palette->setFriction(0.2, 0.2);
  // A thin sheet touched from either side (unlike the canvas, front only).
  palette->m_material->setHapticTriangleSides(true, true);
  // Assigned only when the palette is complete: after a failed load it stays null and pick()
  // returns at once.
  m_palette = palette;

  m_paintColor0 = kPaint0;
  m_paintColor1 = kPaint1;
  colourProxies();

  cTriMesh *canvas = makeBoard(m_toolRadius, cVec3(-0.1, 0.6, 0));
  m_root->addChild(canvas);
  auto canvasTexture = cTexture::create();
  if (!canvasTexture->loadFromFile(ResourceRoot + "resources/images/paper.jpg")) {
    talvanaPrintTextureError();
  }
  canvas->setTexture(canvasTexture);
  // Copied before any stroke, so that reset() has a clean sheet to restore.
  m_blankCanvas = canvasTexture->m_image->copy();
  canvas->setUseMaterial(false);
  canvas->setUseTexture(true);
  canvas->setStiffness(0.5 * m_maxStiffness);
  canvas->setFriction(0.2, 0.15);
  canvas->m_material->setTextureLevel(1.0);
  canvas->m_material->setHapticTriangleSides(true, false);
  canvas->m_material->setWhite();
  m_canvas = canvas;
  m_ready = true;
  return 0;
}

void cDemo3::colourProxies() {
  if (m_tool0) m_tool0->getHapticPoint(0)->m_sphereProxy->m_material->setColor(m_paintColor0.getColorf());
  if (m_tool1) m_tool1->getHapticPoint(0)->m_sphereProxy->m_material->setColor(m_paintColor1.getColorf());
}

void cDemo3::reset(int) {
  resetTools();
  // A pending update can be dropped here, because restoring the canvas below marks the texture
  // itself.
  m_canvasDirty = false;
  placeCamera(cVec3(3.0, 0, -0.05), cVec3(0, 0, -0.05), cVec3(0, 0, 1));
  if (m_camera) m_camera->setOrthographicView(3.0);
  setShadowsAndTransparency(true, false);
  // Every visit starts on a clean canvas (when the setup got that far).
  if (m_canvas && m_canvas->m_texture && m_blankCanvas) {
    m_blankCanvas->copyTo(0, 0, m_canvas->m_texture->m_image);
    m_canvas->m_texture->markForUpdate();
  }
  m_paintColor0 = kPaint0;
  m_paintColor1 = kPaint1;
  colourProxies();
}

// Finds the pixel under the tool from the touched triangle and the position on it, by way of the
// texture coordinate. Without a usable contact the paint colour is left alone, so a tool keeps its
// last colour after leaving the palette.
void cDemo3::pick(cToolCursor *tool, cColorB &paint) {
  if (!tool || !m_palette || !m_palette->m_texture) return;
  cContactPoint *p = tool->getHapticPoint(0);
  if (!p->isInContact(m_palette) || p->getNumCollisionEvents() < 1) return;
  const cCollisionEvent &e = p->getCollisionEvent(0);
  if (e.m_index < 0) return;
  const cImage &img = *m_palette->m_texture->m_image;
  int px, py;
  const cVec3 tc = m_palette->m_triangles->getTexCoordAtPosition(e.m_index, e.m_localPos);
  if (!talvana::texCoordToPixel(img, tc, px, py)) return;
  img.getPixelColor(px, py, paint);
  p->m_sphereProxy->m_material->setColor(paint.getColorf());
}

// Maps the contact to a pixel as pick() does, but takes the triangles from the collision event.
// The brush gets both force and elapsed time.
void cDemo3::paint(cToolCursor *tool, double force, double dt, const cColorB &colour) {
  if (!tool || !m_canvas || !m_canvas->m_texture) return;
  cContactPoint *p = tool->getHapticPoint(0);
  if (!p->isInContact(m_canvas) || p->getNumCollisionEvents() < 1) return;
  const cCollisionEvent &e = p->getCollisionEvent(0);
  if (e.m_index < 0 || !e.m_triangles) return;
  cImage &img = *m_canvas->m_texture->m_image;
  int px, py;
  const cVec3 tc = e.m_triangles->getTexCoordAtPosition(e.m_index, e.m_localPos);
  if (!talvana::texCoordToPixel(img, tc, px, py)) return;
  talvana::paintBrush(img, px, py, force, dt, colour);
  m_canvasDirty = true;
}

void cDemo3::update(int) {
  // Stopping, reading and restarting the clock makes dt the time since the previous call.
  m_clock.stop();
  const double dt = m_clock.getCurrentTimeSeconds();
  m_clock.reset(0);
  m_clock.start();

  updateTools(0.5 * m_maxStiffness);
  // Read after updateTools(), so the brush uses this step's force; a missing tool counts as zero.
  // Picking comes before painting, so a new colour already applies to this step's stroke.
  const double f0 = m_tool0 ? m_tool0->getDeviceGlobalForce().length() : 0;
  const double f1 = m_tool1 ? m_tool1->getDeviceGlobalForce().length() : 0;
  pick(m_tool0, m_paintColor0);
  pick(m_tool1, m_paintColor1);
  paint(m_tool0, f0, dt, m_paintColor0);
  paint(m_tool1, f1, dt, m_paintColor1);
}

void cDemo3::updateDynamics(int) {
  // exchange() reads and clears the flag in one operation, so a stroke that sets it afterwards is
  // kept for the next call. Several strokes between two calls cost a single texture update.
  if (m_canvasDirty.exchange(false) && m_canvas && m_canvas->m_texture) {
    m_canvas->m_texture->markForUpdate();
  }
}

void cDemo3::exit(int) { exitTools(); }
