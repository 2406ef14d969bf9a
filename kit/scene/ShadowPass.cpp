// The shadow pass: the shadow-casting spot light's depth map, rendered
// into a framebuffer object of the light's own (one per light, remade when
// the context or the size changes).
#include <algorithm>

#include "scene/GlUtil.h"
#include "scene/Projection.h"
#include "scene/Renderer.h"

namespace kitgl {
namespace {

// The light's depth texture and framebuffer in the current context, within
// the sizes the GL allows; false when they cannot be made.
bool ensureShadowTarget(cSpotLight &l) {
  const void *ctx = currentContext();
  if (!GLEW_EXT_framebuffer_object && !glGenFramebuffersEXT) return false;
  GLint maxTex = 0, maxRb = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &maxRb);
  // The size limit is the smaller of the texture and renderbuffer maxima; a renderbuffer maximum
  // of 0 is ignored. With maxima of 8192 and 4096, a requested 8192 map becomes 4096.
  int limit = std::max(16, std::min(maxTex, maxRb > 0 ? maxRb : maxTex));
  int w = std::min(l.getShadowMapWidth(), limit), h = std::min(l.getShadowMapHeight(), limit);
  auto &g = l.m_gl;
  // The sizes compared are the clamped ones, so an oversized request does not remake the target
  // each time. The old names are queued with the context that made them, since the current context
  // may be another one.
  if (g.fbo && (g.context != ctx || g.w != w || g.h != h)) {
    queueDelete(Kind::Framebuffer, g.fbo, g.context);
    queueDelete(Kind::Texture, g.depth, g.context);
    g.fbo = g.depth = 0;
    g.valid = false;
    collectGarbage();
  }
  if (g.fbo) return true;
  g.context = ctx;
  g.w = w;
  g.h = h;
  glGenTextures(1, &g.depth);
  glBindTexture(GL_TEXTURE_2D, g.depth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With comparison on, a lookup yields the result of testing the r coordinate against the stored
  // depth, not the depth itself: LEQUAL passes where the point is no farther from the light than
  // the nearest caster.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  glGenFramebuffersEXT(1, &g.fbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g.fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, g.depth, 0);
  // There is no colour attachment, so both buffers must be off: the EXT completeness check fails
  // when a draw or read buffer names a missing attachment.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  bool ok = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
  // Zeroed names make the next call start afresh. shadowPass rebinds the caller's framebuffer at
  // its end, which covers this early exit too.
  if (!ok) {
    glDeleteFramebuffersEXT(1, &g.fbo);
    glDeleteTextures(1, &g.depth);
    g.fbo = g.depth = 0;
  }
  return ok;
}

// Renders the light's depth map from the frame's opaque objects; false
// when it could not.
bool renderShadowMap(cSpotLight &l, const LightUse &use, const Frame &f, GLuint callerFbo) {
  if (!ensureShadowTarget(l)) return false;
  auto &g = l.m_gl;
  // The view is built from the clamped size in g, not the requested one, so that it matches the
  // texture. Its world matrix is stored beside the depth map, and the two must be replaced
  // together.
  cShadowView sv = cSpotShadowView(use.pos, use.dir, l.getCutOffAngleDeg(), l.getShadowMapNear(),
                                   l.getShadowMapFar(), g.w, g.h);
  std::copy(sv.world.m, sv.world.m + 16, g.matrix);

  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g.fbo);
  glViewport(0, 0, g.w, g.h);
  // A scissor box left by the caller would also cut the clear.
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes the stored depths away from the light, more on steep faces, so that a lit surface does
  // not shadow itself through rounding.
  glPolygonOffset(2.0f, 4.0f);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  // Both sides of a face cast, so open meshes throw shadows whichever way they are wound.
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(sv.proj.m);
  glMatrixMode(GL_MODELVIEW);
  cRenderOptions opts;
  opts.pass = cRenderOptions::kShadow;
  // Hidden and transparent objects are left out and cast no shadow.
  drawItems(
      f.items, sv.view, [](const cSceneObject &o) { return o.getShowEnabled() && !o.getUseTransparency(); },
      [&opts](cSceneObject &o) { o.render(opts); });
  // Only the offset, the colour mask and the framebuffer are put back; the viewport, scissor,
  // lighting, texture, culling and matrix state stay as set here, so later drawing must set its
  // own.
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, callerFbo);
  g.valid = true;
  return true;
}

}  // namespace

void shadowPass(Frame &f, cWorld *world, GLuint callerFbo) {
  bool requested = world && world->takeShadowMapRequest();
  if (f.shadowLight) {
    auto &g = f.shadowLight->m_gl;
    // A finished map is reused from frame to frame, and is redrawn only on request or when this
    // context has none.
    bool ok = g.valid && g.context == currentContext() && g.fbo;
    if (requested || !ok) ok = renderShadowMap(*f.shadowLight, f.lights[size_t(f.shadowIndex)], f, callerFbo);
    // Without a usable map the frame goes on with no shadow light; pointer and index are cleared
    // together.
    if (!ok) {
      f.shadowLight = nullptr;
      f.shadowIndex = -1;
    }
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, callerFbo);
}

}  // namespace kitgl
