// The caller's GL state around a view: renderView changes the framebuffer,
// viewport, program, matrices, capabilities, texture units and client
// arrays while it draws, and leaves them all as it found them.
#include "scene/GlState.h"

#include <gtest/gtest.h>

#include <utility>

#include "GlContext.h"
#include "scene/Scene.h"

namespace {

// Both tests compare the GL context with itself: a CallerState puts it in an unusual state, one
// Snapshot records that, something draws or sets other state, and a second Snapshot must read the
// same. Look writes values to GL and Snapshot reads them back, so a new piece of state needs an
// entry in each, and in ExpectSameState as well. The order is fixed: context first, then the
// offscreen target, then the CallerState that binds it, then the first Snapshot.
constexpr int kW = 160, kH = 120;

// Compile and link results are not queried here. A program that failed to link makes glUseProgram
// raise GL_INVALID_OPERATION, which the error check in CallerState's constructor reports.
GLuint trivialProgram() {
  const char *vs = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
  const char *fs = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
  GLuint p = glCreateProgram();
  for (auto [kind, src] : {std::pair<GLenum, const char *>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    glAttachShader(p, s);
    // An attached shader is only marked for deletion, so the program keeps it until
    // glDeleteProgram frees both.
    glDeleteShader(s);
  }
  glLinkProgram(p);
  return p;
}

// Settable GL state, as values.
struct Look {
  // Look is filled by position in both tests, so the order of these fields must match the
  // initialiser lists.
  GLuint fbo, program, texture0, texture1;
  GLenum activeTexture;
  GLint viewport[4], scissorBox[4];
  bool scissorTest, blend, depthTest, cullFace, lighting, vertexArray;
  GLenum blendSrc, blendDst, depthFunc;
  GLboolean depthMask, colorMask[4];
  GLfloat clearColor[4];
  double translate[3];  // the modelview matrix
  double scale[3];      // the texture matrix of the active unit
  GLenum matrixMode;

  void Apply() const {
    auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    // glBindTexture acts on the active unit, so each unit is selected for its own binding. The
    // requested unit is selected only afterwards, and before the texture matrix below, which also
    // belongs to the active unit.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture0);
    glActiveTexture(activeTexture);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    glUseProgram(program);
    enable(GL_SCISSOR_TEST, scissorTest);
    enable(GL_BLEND, blend);
    enable(GL_DEPTH_TEST, depthTest);
    enable(GL_CULL_FACE, cullFace);
    enable(GL_LIGHTING, lighting);
    vertexArray ? glEnableClientState(GL_VERTEX_ARRAY) : glDisableClientState(GL_VERTEX_ARRAY);
    glBlendFunc(blendSrc, blendDst);
    glDepthFunc(depthFunc);
    glDepthMask(depthMask);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    // Each matrix starts from the identity, so the result doesn't depend on what was loaded
    // before. The projection is not part of a Look; CallerState loads it itself.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScaled(scale[0], scale[1], scale[2]);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(translate[0], translate[1], translate[2]);
    // The matrix mode comes last because the loads above change it.
    glMatrixMode(matrixMode);
  }
};

// A caller's own state, none of it what the renderer uses (its second
// texture unit active, a program of its own, blending on, depth off...);
// the process's state comes back when the object goes.
class CallerState {
 public:
  explicit CallerState(GLuint fbo) {
    // Both pushes come before any change, so that the pops in the destructor bring back the
    // earlier values. Client arrays have a stack of their own. Neither stack holds matrices, the
    // current program or the framebuffer binding, which is why the destructor handles those by
    // hand.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    program_ = trivialProgram();
    glGenTextures(2, textures_);
    // The numbers within the viewport, the scissor box, the clear colour, the translation and the
    // scale all differ, so swapped or partly restored components show up in the comparison.
    Look look{fbo, program_, textures_[0], textures_[1], GL_TEXTURE1, {3, 4, 50, 60}, {5, 6, 7, 8},
              true, true, false, false, false, true, GL_ONE, GL_ONE, GL_GREATER, GL_FALSE,
              {GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE}, {0.1f, 0.2f, 0.3f, 0.4f}, {7, 8, 9}, {2, 3, 4},
              GL_PROJECTION};
    look.Apply();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The bounds are lopsided so that the translation column is not zero: x gets -(2 + -1) / (2 -
    // -1) = -1/3 and y gets -(4 + -3) / (4 - -3) = -1/7. A projection replaced by the identity or
    // a symmetric one would be noticed.
    glOrtho(-1, 2, -3, 4, -5, 6);
    // Reading the error here reports a bad setup call at once, instead of blaming it on the
    // drawing that follows.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  ~CallerState() {
    // A program in use is not deleted until it stops being current, so it is released first.
    glUseProgram(0);
    glDeleteProgram(program_);
    glDeleteTextures(2, textures_);
    // Matrices go back to the identity, not to earlier values. The texture matrix exists once per
    // unit, hence the outer loop; the other two are simply reset twice. This has to precede
    // glPopAttrib, which brings back the active unit and the matrix mode.
    for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
      glActiveTexture(unit);
      for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
        glMatrixMode(mode);
        glLoadIdentity();
      }
    }
    glPopClientAttrib();
    glPopAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  }

 private:
  GLuint program_ = 0;
  GLuint textures_[2] = {0, 0};
};

// What a caller may have set, read back from GL.
struct Snapshot {
  GLint fbo, program, viewport[4], scissorBox[4], matrixMode, activeTexture, texture1, texture0, blendSrc, blendDst,
      depthFunc;
  GLboolean blend, depthTest, scissorTest, cullFace, lighting, depthMask, colorMask[4], vertexArray;
  GLfloat clearColor[4];
  GLdouble modelview[16], projection[16], texture[16];

  // Leaves GL as it was, so it can be called between any two steps of a test.
  static Snapshot Take() {
    Snapshot s;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &s.fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    // A binding query answers for the active unit, so both units are visited and the saved one is
    // selected again. That must happen before GL_TEXTURE_MATRIX is read below, or the matrix would
    // come from unit 0.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture1);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture0);
    glActiveTexture(GLenum(s.activeTexture));
    glGetIntegerv(GL_BLEND_SRC, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST, &s.blendDst);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    s.lighting = glIsEnabled(GL_LIGHTING);
    s.vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
    glGetDoublev(GL_MODELVIEW_MATRIX, s.modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, s.projection);
    glGetDoublev(GL_TEXTURE_MATRIX, s.texture);
    return s;
  }
};

// Both macros expect variables named before, after and when around them. EXPECT rather than ASSERT
// lets one run list every field that differs. Equality is exact, floats included, since a restored
// value should read back as it was.
#define SAME(field) EXPECT_EQ(after.field, before.field) << when << ": " #field
#define SAME_ARRAY(field)                                                     \
  for (size_t i = 0; i < sizeof(before.field) / sizeof(before.field[0]); ++i) \
  EXPECT_EQ(after.field[i], before.field[i]) << when << ": " #field "[" << i << "]"

void ExpectSameState(const Snapshot &before, const Snapshot &after, const char *when) {
  SAME(fbo);
  SAME(program);
  SAME_ARRAY(viewport);
  SAME_ARRAY(scissorBox);
  SAME(matrixMode);
  SAME(activeTexture);
  SAME(texture0);
  SAME(texture1);
  SAME(blendSrc);
  SAME(blendDst);
  SAME(depthFunc);
  SAME(blend);
  SAME(depthTest);
  SAME(scissorTest);
  SAME(cullFace);
  SAME(lighting);
  SAME(vertexArray);
  SAME(depthMask);
  SAME_ARRAY(colorMask);
  SAME_ARRAY(clearColor);
  SAME_ARRAY(modelview);
  SAME_ARRAY(projection);
  SAME_ARRAY(texture);
}

#undef SAME
#undef SAME_ARRAY

TEST(KitGlState, RenderViewLeavesTheCallersStateAsItFoundIt) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH);
  ASSERT_TRUE(target.Complete());

  // A scene that goes through every pass: shadow map, both stereo eyes,
  // opaque, textured and transparent objects, frames, both layers.
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(0, 1, 2), cVec3(), cVec3(0, 0, 1));
  camera->setStereoMode(C_STEREO_PASSIVE_LEFT_RIGHT);
  camera->setUseMultipassTransparency(true);
  auto *spot = new cSpotLight(&world);
  spot->setLocalPos(0.5, 0, 1);
  spot->setDir(-0.5, 0, -1);
  spot->setShadowMapEnabled(true);
  spot->setShadowMapSize(256, 256);
  auto *floor = new cTriMesh;
  cCreatePlane(floor, 2, 2);
  floor->m_texture = cTexture::create();
  auto img = std::make_shared<cImage>(4, 4, 3);
  img->clear(cColorB(200, 100, 50));
  floor->m_texture->setImage(img);
  floor->setUseTexture(true);
  world.addChild(floor);
  auto *box = new cBoxShape(0.3, 0.3, 0.3);
  box->setTransparencyLevel(0.5f);
  box->setShowFrame(true);
  world.addChild(box);
  auto *bg = new cBackground;
  bg->setVerticalLinearGradient(cColorF(1, 1, 1), cColorF(0.5f, 0.5f, 0.5f));
  camera->m_backLayer->addChild(bg);
  auto *label = new cLabel;
  label->setText("state");
  camera->m_frontLayer->addChild(label);

  // Declared after the target and the world, so it is destroyed before them and unbinds the target
  // while that still exists.
  CallerState caller(target.Name());

  // Taken once, outside the loop, so the second frame is also held to the caller's original state
  // and slow drift can't pass.
  const Snapshot before = Snapshot::Take();
  for (int frame = 0; frame < 2; ++frame) {  // the first frame also makes the GL objects
    world.updateShadowMaps();
    camera->renderView(kW, kH);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << frame;
    const Snapshot after = Snapshot::Take();
    ExpectSameState(before, after, frame == 0 ? "first frame" : "second frame");
  }
}

TEST(KitGlState, TheGuardPutsBackWhatChangedInItsScope) {
  GlContext &gl = GlContext::Get();
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  Offscreen target(kW, kH), other(kW, kH);
  CallerState caller(target.Name());
  const Snapshot before = Snapshot::Take();
  {
    // The inner block sets the guard's lifetime: its destructor runs at the closing brace, before
    // the error check and the second Snapshot.
    kitgl::StateGuard guard;
    EXPECT_EQ(guard.framebuffer(), target.Name());
    // Everything different: what the renderer sets while it draws.
    const Look drawing{other.Name(), 0, 0, 0, GL_TEXTURE0, {0, 0, 10, 10}, {1, 1, 2, 2},
                       false, false, true, true, true, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_LEQUAL,
                       GL_TRUE, {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}, {1, 1, 1, 1}, {0, 0, 0}, {1, 1, 1},
                       GL_MODELVIEW};
    drawing.Apply();
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const Snapshot after = Snapshot::Take();
  ExpectSameState(before, after, "after the guard");
}

}  // namespace
