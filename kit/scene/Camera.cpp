// The camera, and renderView: the frame's passes in order.
//
// A frame: copy what is drawn under the world's scene mutex (the objects,
// their poses and the lights) into the rendering thread's frame, release
// the mutex, then draw from the copy: the shadow map of the shadow-casting
// spot light first (into a framebuffer of the light's own), then each eye.
// Lighting, textures and shadows use one GLSL 1.20 program (the fixed
// pipeline when it cannot be built). The caller's GL state is restored at
// the end.
#include "scene/Camera.h"

#include "scene/GlState.h"
#include "scene/GlUtil.h"
#include "scene/Renderer.h"

namespace {

// What every eye of one view shares.
struct ViewPass {
  const kitgl::Frame &frame;
  cWorld *world;
  const kitgl::SceneProgram *program;
  cMatrix4 cameraInverse;
  int height;
};

// One eye: cleared to the world's background, the back layer, the world
// through the eye's projection, frames and boxes, then the front layer over
// a cleared depth buffer.
void drawEye(const ViewPass &v, const cEyeView &eye, const cProjection &projection, bool multipass) {
  if (eye.buffer != cEyeView::kCurrentBuffer)
    glDrawBuffer(eye.buffer == cEyeView::kBackLeft ? GL_BACK_LEFT : GL_BACK_RIGHT);
  glViewport(eye.x, 0, eye.width, v.height);
  glScissor(eye.x, 0, eye.width, v.height);
  glEnable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  cColorF bg = v.world ? v.world->getBackgroundColor() : cColorF(0, 0, 0, 1);
  glClearColor(bg.r, bg.g, bg.b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  kitgl::drawLayer(v.frame.back, eye.width, v.height);

  cMatrix4 proj = cProjectionMatrix(projection, double(eye.width) / v.height, eye.offset);
  cMatrix4 view = cEyeFromCamera(eye.offset) * v.cameraInverse;
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(proj.m);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(view.m);
  kitgl::setUpLights(v.frame);
  cRenderOptions opts = kitgl::beginScene(v.program, v.frame, v.world, view, eye.width, v.height);
  kitgl::drawWorld(v.frame, view, opts, v.program, multipass);
  kitgl::drawFramesAndBoxes(v.frame, view);

  glClear(GL_DEPTH_BUFFER_BIT);
  kitgl::drawLayer(v.frame.front, eye.width, v.height);
}

// Whether the window's framebuffer has left and right back buffers.
bool quadBuffered() {
  GLboolean stereo = GL_FALSE;
  glGetBooleanv(GL_STEREO, &stereo);
  return stereo != GL_FALSE;
}

}  // namespace

cCamera::cCamera(cWorld *world) : m_backLayer(new cWorld), m_frontLayer(new cWorld) {
  if (world) world->addChild(this);
}

cCamera::~cCamera() {
  delete m_backLayer;
  delete m_frontLayer;
}

bool cCamera::set(const cVec3 &eye, const cVec3 &target, const cVec3 &up) {
  cVec3 back = eye - target;  // the camera looks along its -x axis
  if (!back.isFinite() || !up.isFinite() || back.length() < C_SMALL) return false;
  back.normalize();
  cVec3 right = up.cross(back);  // y: to the right of the view
  if (right.length() < 1e-9 * std::max(1.0, up.length())) return false;
  right.normalize();
  cVec3 upright = back.cross(right);
  setLocalPos(eye);
  setLocalRot(cRot3::fromColumns(back, right, upright));
  return true;
}

void cCamera::setClippingPlanes(double nearPlane, double farPlane) {
  if (nearPlane > 0 && farPlane > nearPlane && std::isfinite(farPlane)) {
    m_projection.nearPlane = nearPlane;
    m_projection.farPlane = farPlane;
  }
}

void cCamera::setFieldViewAngleDeg(double deg) {
  if (std::isfinite(deg)) m_projection.fovDeg = cClamp(deg, 1.0, 179.0);
  m_projection.perspective = true;
}

void cCamera::setOrthographicView(double width) {
  if (width > 0 && std::isfinite(width)) m_projection.orthoWidth = width;
  m_projection.perspective = false;
}

void cCamera::setStereoMode(int mode) {
  if (mode == C_STEREO_DISABLED || mode == C_STEREO_ACTIVE || mode == C_STEREO_PASSIVE_LEFT_RIGHT) m_stereo = mode;
}

void cCamera::renderView(int width, int height) {
  if (width <= 0 || height <= 0 || !kitgl::ensureGlew()) return;
  kitgl::collectGarbage();
  kitgl::StateGuard callerState;

  kitgl::Frame &f = kitgl::threadFrame();
  cWorld *world = getWorld();
  kitgl::collectFrame(world, *this, *m_backLayer, *m_frontLayer, f);
  kitgl::shadowPass(f, world, callerState.framebuffer());

  // Active stereo needs the window's own quad-buffered framebuffer.
  bool quad = m_stereo == C_STEREO_ACTIVE && callerState.framebuffer() == 0 && quadBuffered();
  cEyeLayout eyes = cLayoutEyes(m_stereo, width, m_eyeSep, quad);
  ViewPass pass{f, world, kitgl::sceneProgram(), cMatrix4::rigidInverse(f.cameraPos, f.cameraRot), height};
  for (int e = 0; e < eyes.count; ++e) drawEye(pass, eyes.eyes[e], m_projection, m_multipass);
}
