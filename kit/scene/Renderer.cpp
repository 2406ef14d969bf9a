// The renderer's passes over a frame: collection, lights, materials, the
// world's objects, frames and boxes, and the 2-D layers. The shadow pass
// is in ShadowPass.cpp.
#include "scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace kitgl {
namespace {

void setColor(GLenum face, GLenum what, const cColorF &c) {
  GLfloat v[4] = {c.r, c.g, c.b, c.a};
  glMaterialfv(face, what, v);
}

// The colour's own alpha is dropped and 1 is sent. setColor, by contrast, passes alpha through,
// because a material's diffuse alpha ends up as the fragment's alpha when blending.
void setLightColor(GLenum light, GLenum what, const cColorF &c) {
  GLfloat v[4] = {c.r, c.g, c.b, 1};
  glLightfv(light, what, v);
}

// An object's frame axes (red x, green y, blue z) and its bounding box.
void drawLines(const cSceneObject &o) {
  if (o.getShowFrame()) {
    double s = o.getFrameSize();
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3d(0, 0, 0);
    glVertex3d(s, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3d(0, 0, 0);
    glVertex3d(0, s, 0);
    glColor3f(0, 0, 1);
    glVertex3d(0, 0, 0);
    glVertex3d(0, 0, s);
    glEnd();
  }
  if (o.getShowBoundaryBox() && !o.getBoundaryBoxEmpty()) {
    const cVec3 &a = o.getBoundaryMin(), &b = o.getBoundaryMax();
    glColor3f(0.5f, 0.5f, 0.5f);
    for (int z = 0; z < 2; ++z) {
      glBegin(GL_LINE_LOOP);
      double zz = z ? b.z : a.z;
      glVertex3d(a.x, a.y, zz);
      glVertex3d(b.x, a.y, zz);
      glVertex3d(b.x, b.y, zz);
      glVertex3d(a.x, b.y, zz);
      glEnd();
    }
    glBegin(GL_LINES);
    // The two low bits of k choose the corner, so the four upright edges join the two loops: k = 1
    // gives (b.x, a.y), k = 2 gives (a.x, b.y), k = 3 gives (b.x, b.y).
    for (int k = 0; k < 4; ++k) {
      double x = (k & 1) ? b.x : a.x, y = (k & 2) ? b.y : a.y;
      glVertex3d(x, y, a.z);
      glVertex3d(x, y, b.z);
    }
    glEnd();
  }
}

// Draws one object of the world, its faces culled as it asks.
void drawObject(cSceneObject &o, cRenderOptions &opts, bool backFacesFirst) {
  if (o.getUseCulling()) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  // Culling is switched on here even for an object that doesn't ask for it. It stays on after the
  // first draw with GL_BACK set, so the second render() adds only the front faces, blended over
  // the back ones.
  if (backFacesFirst) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    o.render(opts);
    glCullFace(GL_BACK);
  }
  o.render(opts);
}

}  // namespace

// The same object is returned on each call from a thread, so the next collectFrame on that thread
// overwrites what an earlier reference shows.
Frame &threadFrame() {
  thread_local Frame f;
  return f;
}

void collectFrame(cWorld *world, const cSceneObject &camera, cWorld &back, cWorld &front, Frame &f) {
  if (world)
    world->copyFrame(f.items);
  else
    f.items.clear();
  back.copyFrame(f.back);
  front.copyFrame(f.front);
  // The local pose is a starting value; the loop below replaces it with the copied world pose if
  // it meets the camera among the items.
  f.cameraPos = camera.getLocalPos();
  f.cameraRot = camera.getLocalRot();
  // The frame is reused, so the lights and the shadow choice of the previous frame have to be
  // cleared before the loop fills them.
  f.lights.clear();
  f.shadowLight = nullptr;
  f.shadowIndex = -1;
  const bool shadows = world && world->getUseShadowCasting();
  for (const cFrameItem &it : f.items) {
    if (it.object == &camera) {
      f.cameraPos = it.pos;
      f.cameraRot = it.rot;
    }
    auto *l = dynamic_cast<cLightBase *>(it.object);
    // A fifth enabled light is skipped, not an end to the loop, since the camera may still come
    // later in the list.
    if (!l || !l->getEnabled() || f.lights.size() >= kMaxLights) continue;
    auto *spot = dynamic_cast<cSpotLight *>(l);
    f.lights.push_back({l, spot, it.pos, it.rot * l->getDir()});
    if (spot && spot->getShadowMapEnabled() && !f.shadowLight && shadows) {
      f.shadowLight = spot;
      // The light was pushed just above, so its index is the last one: a spot light that is third
      // in the list gets 2. The same number selects its GL light in setUpLights and is compared
      // with the shader's loop counter.
      f.shadowIndex = static_cast<int>(f.lights.size() - 1);
    }
  }
}

void drawLayer(const std::vector<cFrameItem> &items, int w, int h) {
  if (items.size() <= 1) return;  // the layer's root alone
  glUseProgram(0);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_PROJECTION);
  // One unit is one pixel. This projection and the widgets' modelview matrices are not restored,
  // so the caller has to load the eye's matrices again before drawing the world after a layer.
  cMatrix4 p = cMatrix4::ortho(0, w, 0, h, -1, 1);
  glLoadMatrixd(p.m);
  glMatrixMode(GL_MODELVIEW);
  cRenderOptions opts;
  opts.pass = cRenderOptions::kLayer;
  opts.width = w;
  opts.height = h;
  for (const cFrameItem &it : items) {
    if (!it.object->getShowEnabled()) continue;
    // Widgets sit on whole pixels.
    cMatrix4 mv = cMatrix4::translation(std::floor(it.pos.x), std::floor(it.pos.y), 0);
    glLoadMatrixd(mv.m);
    it.object->render(opts);
  }
}

void setUpLights(const Frame &f) {
  // Lights stay enabled in the context between frames, so all are switched off first; otherwise a
  // frame with fewer lights would keep the surplus of the last one.
  for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
  for (size_t i = 0; i < f.lights.size(); ++i) {
    const LightUse &u = f.lights[i];
    GLenum L = GL_LIGHT0 + static_cast<GLenum>(i);
    glEnable(L);
    setLightColor(L, GL_AMBIENT, u.light->m_ambient);
    setLightColor(L, GL_DIFFUSE, u.light->m_diffuse);
    setLightColor(L, GL_SPECULAR, u.light->m_specular);
    if (u.spot) {
      GLfloat p[4] = {float(u.pos.x), float(u.pos.y), float(u.pos.z), 1};
      GLfloat d[3] = {float(u.dir.x), float(u.dir.y), float(u.dir.z)};
      // GL transforms position and spot direction by the modelview matrix at the moment of these
      // calls. The eye's view matrix must already be loaded, and the calls repeated for each eye.
      glLightfv(L, GL_POSITION, p);
      glLightfv(L, GL_SPOT_DIRECTION, d);
      glLightf(L, GL_SPOT_CUTOFF, float(u.spot->getCutOffAngleDeg()));
      glLightf(L, GL_SPOT_EXPONENT, float(u.spot->getSpotExponent()));
    } else {
      // A directional light: the direction it comes from, at infinity.
      GLfloat p[4] = {float(-u.dir.x), float(-u.dir.y), float(-u.dir.z), 0};
      glLightfv(L, GL_POSITION, p);
      // 180 means no cone. It clears the cut-off that a spot light may have left on this GL light
      // in an earlier frame.
      glLightf(L, GL_SPOT_CUTOFF, 180.0f);
    }
  }
}

cRenderOptions beginScene(const SceneProgram *prog, const Frame &f, const cWorld *world, const cMatrix4 &view,
                          int width, int height) {
  cRenderOptions opts;
  opts.width = width;
  opts.height = height;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_NORMALIZE);
  glEnable(GL_MULTISAMPLE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Without a program, opts keeps program 0 and vertex colour location -1, and the shadow set-up
  // below is skipped.
  if (!prog) {
    glEnable(GL_LIGHTING);
    return opts;
  }
  glUseProgram(prog->id);
  opts.program = prog->id;
  opts.locVertexColor = prog->vertexColor;
  glUniform1i(prog->numLights, static_cast<GLint>(f.lights.size()));
  // The two samplers have different types, and GL refuses to draw when such samplers share a
  // texture unit, so colour stays on unit 0 and the shadow map on unit 1.
  glUniform1i(prog->tex, 0);
  glUniform1i(prog->shadowMap, 1);
  // This is -1 when no light casts a shadow, which matches no light index in the shader.
  glUniform1i(prog->shadowLight, f.shadowIndex);
  glUniform1f(prog->shadowIntensity, world ? float(world->getShadowIntensity()) : 0.0f);
  glUniform1i(prog->vertexColor, 0);
  // The shader gets eye coordinates: eye to world to shadow map.
  cMatrix4 eyeToShadow;
  if (f.shadowLight) {
    cMatrix4 w2s;
    // The matrix and depth texture are read from the light itself, so shadowPass must have run
    // before this.
    std::copy(f.shadowLight->m_gl.matrix, f.shadowLight->m_gl.matrix + 16, w2s.m);
    eyeToShadow = w2s * view.rigidInverse();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, f.shadowLight->m_gl.depth);
    glActiveTexture(GL_TEXTURE0);
  }
  GLfloat sm[16];
  for (int i = 0; i < 16; ++i) sm[i] = float(eyeToShadow.m[i]);
  glUniformMatrix4fv(prog->shadowMatrix, 1, GL_FALSE, sm);
  return opts;
}

void bindMaterial(const cSceneObject &o, const SceneProgram *prog) {
  static const cMaterial fallback;
  const cMaterial &m = o.m_material ? *o.m_material : fallback;
  setColor(GL_FRONT_AND_BACK, GL_AMBIENT, m.m_ambient);
  setColor(GL_FRONT_AND_BACK, GL_DIFFUSE, m.m_diffuse);
  setColor(GL_FRONT_AND_BACK, GL_SPECULAR, m.m_specular);
  setColor(GL_FRONT_AND_BACK, GL_EMISSION, m.m_emission);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, float(m.getShininess()));
  // White resets any colour left by an earlier object; in the fixed pipeline it is what an unlit
  // object shows, or what its texture is multiplied by.
  glColor4f(1, 1, 1, 1);
  // The texture, and how it combines with the lit colour (the program's
  // uTexMode: 1 modulate, 2 decal, 3 replace).
  int texMode = 0;
  bool sphere = false;
  glActiveTexture(GL_TEXTURE0);
  // When bind() fails, texMode stays 0 and the object is drawn untextured.
  if (o.getUseTexture() && o.m_texture && o.m_texture->bind()) {
    int env = o.m_texture->getEnvironmentMode();
    texMode = env == C_TEXTURE_DECAL ? 2 : (env == C_TEXTURE_REPLACE ? 3 : 1);
    sphere = o.m_texture->getSphericalMappingEnabled();
  }
  const bool lit = o.getUseMaterial();
  if (prog) {
    glUniform1i(prog->lighting, lit ? 1 : 0);
    glUniform1i(prog->texMode, texMode);
    glUniform1i(prog->sphereMap, sphere ? 1 : 0);
  } else {
    if (lit) glEnable(GL_LIGHTING); else glDisable(GL_LIGHTING);
    if (texMode) glEnable(GL_TEXTURE_2D); else glDisable(GL_TEXTURE_2D);
  }
}

void drawWorld(const Frame &f, const cMatrix4 &view, cRenderOptions &opts, const SceneProgram *prog,
               bool multipass) {
  // Opaque objects fill the depth buffer first. Transparent ones are then tested against it but do
  // not write to it, so one does not hide another behind it; within each pass the items keep their
  // list order.
  for (bool transparent : {false, true}) {
    opts.pass = transparent ? cRenderOptions::kTransparent : cRenderOptions::kOpaque;
    if (transparent) {
      glEnable(GL_BLEND);
      glDepthMask(GL_FALSE);
    } else {
      glDisable(GL_BLEND);
      glDepthMask(GL_TRUE);
    }
    drawItems(
        f.items, view,
        [transparent](const cSceneObject &o) { return o.getShowEnabled() && o.getUseTransparency() == transparent; },
        [&](cSceneObject &o) {
          bindMaterial(o, prog);
          drawObject(o, opts, transparent && multipass);
        });
  }
  // Depth writes must be on again on leaving, because glClear obeys the mask and would otherwise
  // leave the depth buffer uncleared.
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
}

void drawFramesAndBoxes(const Frame &f, const cMatrix4 &view) {
  glUseProgram(0);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  // Selection goes by the frame and box switches alone, so a hidden object with either one on
  // still gets its lines.
  drawItems(
      f.items, view, [](const cSceneObject &o) { return o.getShowFrame() || o.getShowBoundaryBox(); },
      [](const cSceneObject &o) { drawLines(o); });
}

}  // namespace kitgl
