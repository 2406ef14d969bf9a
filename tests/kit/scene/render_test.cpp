// Rendering on a real GL stack (Mesa under a private Xvfb): a table of small
// scenes drawn offscreen and checked by pixel probes at chosen points. The
// same table runs again in a child process with the GL version forced to
// 2.1 and GLSL to 1.20. Screenshots are kept in the build directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "GlContext.h"
#include "scene/Scene.h"

namespace {

// The probe coordinates in the scene table are worked out for this size, with the optical axis at
// (80, 60). Changing either number moves the expected positions.
constexpr int kW = 160, kH = 120;

// One expected colour in the finished picture. The tolerance applies to red, green and blue
// separately, so a pixel matches when no channel is off by more than that.
struct Probe {
  int x, y;  // image coordinates, row 0 at the top
  cColorB want;
  int tolerance;
  const char *what;
  int reach = 0;  // thin lines: any pixel this close may match
};

// The build function fills an empty world and sets up the camera before a single frame is drawn;
// the probes are then checked against that frame.
struct SceneCase {
  const char *name;
  std::function<void(cWorld &, cCamera &)> build;
  std::vector<Probe> probes;
};

// Ambient and specular are zero, so what a lit surface shows is its diffuse colour times the
// cosine of the angle to the light: full colour where it faces the light, black where it is turned
// away.
cMaterialPtr plain(float r, float g, float b) {
  auto m = cMaterial::create();
  m->m_diffuse = cColorF(r, g, b);
  m->m_ambient = cColorF(0, 0, 0);
  m->m_specular = cColorF(0, 0, 0);
  return m;
}

// A directional light along the camera's view from (1, 0, 0).
void headLight(cWorld &w) {
  // Passing the world to the constructor is enough to make the light shine in it; no addChild call
  // follows.
  auto *l = new cDirectionalLight(&w);
  l->setDir(-1, 0, 0);
  l->setAmbientLevel(0);
  l->setSpecularLevel(0);
}

// A white directional light shining along `dir`, nothing else.
void lightAlong(cWorld &w, const cVec3 &dir) {
  auto *l = new cDirectionalLight(&w);
  l->setDir(dir);
  l->setAmbientLevel(0);
  l->setSpecularLevel(0);
}

// Side view at 80 px per metre: image x = 80 + 80 y, image y = 60 - 80 z.
void orthoFrom(cCamera &c, const cVec3 &eye, const cVec3 &up) {
  // A view 2 m wide over 160 pixels gives the 80 pixels per metre. The mapping above holds for an
  // eye on +x with z up. From +z with x up, y runs to the left instead, so image x = 80 - 80 y.
  c.set(eye, cVec3(), up);
  c.setClippingPlanes(0.1, 10);
  c.setOrthographicView(2.0);
}

// A font of 5 x 7 dot glyphs ('H' and 'I'), each dot 3 x 3 pixels, the
// cell's bottom on the baseline, 30 pixels from line to line and an
// advance of 18: where its strokes land on screen is known.
cFontPtr dotFont() {
  const uint8_t rows[2][7] = {{0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}};
  // Each glyph has a cell 16 pixels wide and 22 high but fills only 15 x 21 of it, which leaves an
  // empty column and row between a glyph and its neighbour.
  auto atlas = std::make_shared<cImage>(2 * 16, 22, 1);
  std::vector<std::pair<int, cFont::Glyph>> glyphs;
  // Bit 0x10 is the leftmost dot of a row. The stem of the 'I' is dot column 2 of cell 1, so it
  // fills atlas columns 16 + 6 = 22 to 24.
  for (int k = 0; k < 2; ++k) {
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (rows[k][r] & (0x10 >> c))
          for (int d = 0; d < 9; ++d) atlas->setPixelColor(16 * k + 3 * c + d % 3, 3 * r + d / 3, cColorB(255, 255, 255));
    cFont::Glyph g;
    g.x = 16 * k;
    g.w = 15;
    g.h = 21;
    // The offset equals the glyph's height, which puts its lowest row on the baseline.
    g.yoff = 21;
    g.advance = 18;
    glyphs.emplace_back(k == 0 ? 'H' : 'I', g);
  }
  auto f = std::make_shared<cFont>();
  EXPECT_TRUE(f->set(30, 21, atlas, glyphs));
  return f;
}

// Row 0 is the top of the image, so rows 0 to 3 take the first colour and rows 4 to 7 the second.
// Each call makes a new image, so painting into one does not touch another.
cImagePtr halves(cColorB top, cColorB bottom) {
  auto img = std::make_shared<cImage>(8, 8, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) img->setPixelColor(x, y, y < 4 ? top : bottom);
  return img;
}

// A plane facing +x (toward a camera on the +x axis).
cTriMesh *facingPlane(cWorld &w, double size, double x, const cColorF &color) {
  auto *m = new cTriMesh;
  cRot3 r;
  // The plane is made facing +z; a quarter turn about y carries +z to +x and leaves y where it
  // was.
  r.rotateAboutGlobalAxisDeg(cVec3(0, 1, 0), 90);
  cCreatePlane(m, size, size, cVec3(x, 0, 0), r, color);
  w.addChild(m);
  return m;
}

std::string artefactPath(const std::string &name) {
  std::string dir = KIT_ARTEFACT_DIR;
  // The result is ignored because the directory usually exists from an earlier call. Just the last
  // part of the path is created.
  mkdir(dir.c_str(), 0755);
  // The forced run writes its pictures under other names, so it does not overwrite those of the
  // normal run.
  const char *suffix = std::getenv("KIT_EXPECT_GL21") ? "-gl21" : "";
  return dir + "/" + name + suffix + ".png";
}

// The table is built once, on first use, but its build functions run anew for each scene, so they
// must not keep objects from one world to the next.
const std::vector<SceneCase> &Scenes() {
  static const std::vector<SceneCase> scenes = {
      {"lit-sphere",
       [](cWorld &w, cCamera &c) {
         // A level of 0.2 is 0.2 x 255 = 51, the value the background probe expects.
         w.setBackgroundColor(0.2f, 0.2f, 0.2f);
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         headLight(w);
         w.addChild(new cSphereShape(0.2, plain(1, 0, 0)));
       },
       {{80, 60, {255, 0, 0}, 8, "sphere centre, facing the light"},
        {3, 3, {51, 51, 51}, 1, "background"}}},
      {"textured-plane",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         cTriMesh *p = facingPlane(w, 1.0, 0, cColorF());
         p->m_texture = cTexture::create();
         p->m_texture->setImage(halves(cColorB(255, 0, 0), cColorB(0, 255, 0)));
         p->m_texture->setUseMipmaps(false);
         p->setUseTexture(true);
         // There is no light in this scene. Without a material the surface is drawn unlit, so the
         // texture's colours reach the screen unchanged.
         p->setUseMaterial(false);
       },
       {{120, 60, {255, 0, 0}, 2, "image top half, at +y"},
        {40, 60, {0, 255, 0}, 2, "image bottom half, at -y"},
        {3, 60, {0, 0, 0}, 0, "background"}}},
      {"transparent-box",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(2, 0, 0), cVec3(), cVec3(0, 0, 1));
         cTriMesh *p = facingPlane(w, 2.0, -0.5, cColorF(1, 0, 0));
         p->setUseVertexColors(true);
         p->setUseMaterial(false);
         auto *box = new cBoxShape(0.4, 0.4, 0.4);
         box->setUseMaterial(false);
         // The box's far and near faces are both blended over the red plane. Green and blue go
         // from 0 to 127.5 after the first and to 127.5 + 0.5 x 127.5 = 191 after the second,
         // while red stays at 255. Drawing one face alone would give 128.
         box->setTransparencyLevel(0.5f);
         w.addChild(box);
       },
       {{80, 60, {255, 191, 191}, 4, "red seen through two half-white faces"},
        {40, 60, {255, 0, 0}, 1, "plane beside the box"},
        {3, 3, {0, 0, 0}, 0, "background"}}},
      {"spot-shadow",
       [](cWorld &w, cCamera &c) {
         w.setShadowIntensity(1.0);
         c.set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));
         auto *floor = new cTriMesh;
         cCreatePlane(floor, 2, 2);
         floor->m_material = cMaterial::create();
         floor->m_material->setWhite();
         floor->m_material->m_specular = cColorF(0, 0, 0);
         w.addChild(floor);
         auto *ball = new cSphereShape(0.1, plain(0, 0, 1));
         // The ball sits halfway between the light at (0.5, 0, 1) and the origin, so its shadow
         // falls on the floor at the origin, which is pixel (80, 60). From the camera above, the
         // ball lies to one side and does not cover that pixel.
         ball->setLocalPos(0.25, 0, 0.5);
         w.addChild(ball);
         auto *spot = new cSpotLight(&w);
         spot->setLocalPos(0.5, 0, 1);
         spot->setDir(-0.5, 0, -1);
         spot->setCutOffAngleDeg(45);
         spot->setAmbientLevel(0);
         spot->setSpecularLevel(0);
         spot->setShadowMapEnabled(true);
         // The depth range has to contain both the ball and the floor; the floor's centre is about
         // 1.12 m from the light.
         spot->setShadowMapProperties(0.05, 5);
         spot->setShadowMapSize(512, 512);
         // This comes last so that the map is drawn with the ball, the floor and the light's
         // settings in place.
         w.updateShadowMaps();
       },
       {{80, 60, {15, 15, 15}, 25, "floor under the ball: in its shadow"},
        {58, 74, {200, 200, 200}, 45, "floor beside the shadow: lit"}}},
      {"spot-no-shadow",
       [](cWorld &w, cCamera &c) {
         // The counterpart of the scene above, with the same floor, ball and light but no shadow
         // map. It shows that the dark centre there comes from the shadow and not from the angle
         // or the edge of the light's cone.
         c.set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));
         auto *floor = new cTriMesh;
         cCreatePlane(floor, 2, 2);
         floor->m_material = cMaterial::create();
         floor->m_material->setWhite();
         floor->m_material->m_specular = cColorF(0, 0, 0);
         w.addChild(floor);
         auto *ball = new cSphereShape(0.1, plain(0, 0, 1));
         ball->setLocalPos(0.25, 0, 0.5);
         w.addChild(ball);
         auto *spot = new cSpotLight(&w);
         spot->setLocalPos(0.5, 0, 1);
         spot->setDir(-0.5, 0, -1);
         spot->setCutOffAngleDeg(45);
         spot->setAmbientLevel(0);
         spot->setSpecularLevel(0);
       },
       {{80, 60, {210, 210, 210}, 45, "same point without a shadow map: lit"}}},
      {"label-and-bitmap",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         // The blue plane lies behind the text, so a probe between the strokes can tell a
         // see-through gap from a filled glyph box.
         cTriMesh *p = facingPlane(w, 3.0, 0, cColorF(0, 0, 1));
         p->setUseVertexColors(true);
         p->setUseMaterial(false);
         auto *label = new cLabel(dotFont());
         label->setText("HI");
         // At scale 2 a dot is 6 pixels wide. The left stem of the H covers image columns 10 to
         // 15, and its cross bar, dot row 3, starts 18 pixels below the top of the glyph.
         label->setFontScale(2);
         label->setColor(cColorF(1, 1, 1));
         label->setLocalPos(10, 10, 0);
         c.m_frontLayer->addChild(label);
         auto *bitmap = new cBitmap;
         auto img = std::make_shared<cImage>(8, 8, 3);
         img->clear(cColorB(0, 255, 0));
         bitmap->setImage(img);
         // Positions on the front layer count upward from the bottom left corner. The 8 x 8 bitmap
         // at height 80 therefore covers image rows 120 - 88 = 32 to 39, where the probe at row 35
         // looks.
         bitmap->setLocalPos(100, 80, 0);
         c.m_frontLayer->addChild(bitmap);
       },
       {{13, 79, {255, 255, 255}, 2, "left stem of the H"},
        {25, 70, {255, 255, 255}, 2, "cross bar of the H"},
        {25, 52, {0, 0, 255}, 2, "between the stems: the 3-D scene behind"},
        {104, 35, {0, 255, 0}, 1, "bitmap"}}},
      {"orthographic",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(3, 0, 0), cVec3(), cVec3(0, 0, 1));
         c.setClippingPlanes(0.1, 10);
         c.setOrthographicView(2.0);
         // Half a metre is 40 pixels, so the box covers columns 40 to 120 and ends near row 100.
         // The probes at 44 and 36 lie on either side of its left edge.
         auto *box = new cBoxShape(1, 1, 1);
         box->setUseMaterial(false);
         w.addChild(box);
       },
       {{44, 60, {255, 255, 255}, 1, "box edge at 80 px per metre"},
        {36, 60, {0, 0, 0}, 0, "just outside the box"},
        {80, 97, {255, 255, 255}, 1, "bottom edge"}}},
      {"stereo-side-by-side",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         c.setStereoMode(C_STEREO_PASSIVE_LEFT_RIGHT);
         c.setStereoEyeSeparation(0.05);
         // The sphere's centre is 1 m from the camera, exactly the focal length, so both eyes see
         // it in the middle of their own view. The views are 80 pixels wide, with their centres at
         // 40 and 120.
         c.setStereoFocalLength(1.0);
         auto *s = new cSphereShape(0.15);
         s->setUseMaterial(false);
         w.addChild(s);
       },
       {{40, 60, {255, 255, 255}, 1, "left eye's view centre"},
        {120, 60, {255, 255, 255}, 1, "right eye's view centre"},
        {80, 60, {0, 0, 0}, 0, "between the two views"}}},
      {"gradient-background",
       [](cWorld &, cCamera &c) {
         auto *bg = new cBackground;
         // The bottom colour is 0.9 x 255, about 230, and halfway between the two is 0.95 x 255,
         // about 242.
         bg->setVerticalLinearGradient(cColorF(1, 1, 1), cColorF(0.9f, 0.9f, 0.9f));
         c.m_backLayer->addChild(bg);
       },
       {{80, 0, {255, 255, 255}, 2, "top row: the top colour"},
        {80, 119, {230, 230, 230}, 2, "bottom row: the bottom colour"},
        {80, 60, {242, 242, 242}, 3, "half way"}}},
      {"stretched-background-image",
       [](cWorld &, cCamera &c) {
         // A square image, top half red, bottom half green, stretched over a
         // 4:3 view (its aspect ratio not kept).
         auto *bg = new cBackground;
         std::string path = artefactPath("input-halves");
         // The picture goes through a file so that loading a background from disk is covered as
         // well as drawing it.
         halves(cColorB(255, 0, 0), cColorB(0, 255, 0))->saveToFile(path);
         EXPECT_TRUE(bg->loadFromFile(path));
         bg->setFixedAspectRatio(false);
         c.m_backLayer->addChild(bg);
       },
       {{2, 2, {255, 0, 0}, 1, "top-left corner: top half of the image"},
        {157, 117, {0, 255, 0}, 1, "bottom-right corner: bottom half"}}},
      {"background-image-kept-in-proportion",
       [](cWorld &w, cCamera &c) {
         // The same square image with its aspect ratio kept: centred, with
         // the world's background colour beside it.
         w.setBackgroundColor(0, 0, 1);
         auto *bg = new cBackground;
         std::string path = artefactPath("input-halves");
         halves(cColorB(255, 0, 0), cColorB(0, 255, 0))->saveToFile(path);
         EXPECT_TRUE(bg->loadFromFile(path));
         // Scaled to the view's height, the square is 120 pixels wide and covers columns 20 to
         // 139. The probes at columns 2 and 157 lie outside it and must show blue.
         c.m_backLayer->addChild(bg);
       },
       {{2, 60, {0, 0, 255}, 1, "left of the image: background"},
        {157, 60, {0, 0, 255}, 1, "right of the image: background"},
        {80, 2, {255, 0, 0}, 1, "image fills the height: top half"},
        {80, 117, {0, 255, 0}, 1, "bottom half"}}},
      {"disabled-light",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         auto *l = new cDirectionalLight(&w);
         l->setDir(-1, 0, 0);
         // The light exists and points at the sphere, so being switched off is what keeps the
         // sphere dark.
         l->setEnabled(false);
         w.addChild(new cSphereShape(0.2, plain(1, 0, 0)));
       },
       {{80, 60, {0, 0, 0}, 2, "no light, no ambient: black"}}},
      {"sphere-map-decal",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         headLight(w);
         auto *s = new cSphereShape(0.2, plain(1, 1, 1));
         s->m_texture = cTexture::create();
         // Both halves have the same colour, so the probes do not depend on which texture
         // coordinates the sphere mapping produces.
         s->m_texture->setImage(halves(cColorB(0, 200, 0), cColorB(0, 200, 0)));
         s->m_texture->setSphericalMappingEnabled(true);
         s->m_texture->setEnvironmentMode(C_TEXTURE_DECAL);
         s->setUseTexture(true);
         w.addChild(s);
       },
       {{80, 60, {0, 200, 0}, 3, "opaque decal replaces the lit colour"},
        {80, 45, {0, 200, 0}, 3, "everywhere on the sphere"}}},
      {"shapes-lit-from-outside",
       [](cWorld &w, cCamera &c) {
         // Every shape's outside faces the light; a face wound the wrong
         // way round would be lit from inside and stay black.
         orthoFrom(c, cVec3(3, 0, 0), cVec3(0, 0, 1));
         lightAlong(w, cVec3(-1, 0, 0));
         // A cylinder stands on its local origin. Lowering it by half its height centres it on row
         // 60, and y = -0.6 puts it at column 80 - 48 = 32.
         auto *cyl = new cCylinderShape(0.15, 0.15, 0.5, plain(1, 0, 0));
         cyl->setLocalPos(0, -0.6, -0.25);
         w.addChild(cyl);
         // A top radius of 0 makes a cone. Its side leans back by 0.15 over 0.5, so the cosine to
         // the light is 0.5 / 0.522 = 0.958 and the red about 244, which is why this probe expects
         // less than full red.
         auto *cone = new cCylinderShape(0.15, 0, 0.5, plain(1, 0, 0));
         cone->setLocalPos(0, -0.2, -0.25);
         w.addChild(cone);
         auto *box = new cBoxShape(0.3, 0.3, 0.3, plain(1, 0, 0));
         box->setLocalPos(0, 0.2, 0);
         w.addChild(box);
         auto *ball = new cSphereShape(0.15, plain(1, 0, 0));
         ball->setLocalPos(0, 0.6, 0);
         w.addChild(ball);
       },
       {{32, 60, {255, 0, 0}, 8, "cylinder side"},
        {64, 60, {245, 0, 0}, 12, "cone side, leaning back a little"},
        {96, 60, {255, 0, 0}, 8, "box face"},
        {128, 60, {255, 0, 0}, 8, "sphere"}}},
      {"cylinder-caps",
       [](cWorld &w, cCamera &c) {
         // Top cap seen from above (left, image x < 80), base seen from
         // below through a second cylinder turned upside down (right).
         orthoFrom(c, cVec3(0, 0, 3), cVec3(1, 0, 0));
         lightAlong(w, cVec3(0, 0, -1));
         auto *upright = new cCylinderShape(0.3, 0.3, 0.5, plain(1, 0, 0));
         upright->setLocalPos(0, 0.5, -0.5);
         w.addChild(upright);
         auto *flipped = new cCylinderShape(0.3, 0.3, 0.5, plain(0, 1, 0));
         // Half a turn about x makes the cylinder run downward from its origin, so its base is at
         // z = 0.5, facing the camera and the light.
         flipped->setLocalRot(cRot3::axisAngle(cVec3(1, 0, 0), C_PI));
         flipped->setLocalPos(0, -0.5, 0.5);
         w.addChild(flipped);
       },
       {{40, 60, {255, 0, 0}, 8, "top cap of the upright cylinder"},
        {120, 60, {0, 255, 0}, 8, "base of the cylinder turned over"}}},
      {"frame-display",
       [](cWorld &w, cCamera &c) {
         c.set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
         auto *o = new cSceneObject;
         o->setShowFrame(true);
         o->setFrameSize(0.3);
         w.addChild(o);
       },
       {{80, 40, {0, 0, 255}, 60, "z axis drawn upward in blue", 1},
        {100, 60, {0, 255, 0}, 60, "y axis drawn to the right in green", 1},
        {60, 60, {0, 0, 0}, 0, "nothing to the left"}}},
      {"bounding-box-display",
       [](cWorld &w, cCamera &c) {
         // 80 px per metre: the sphere's box of +-0.3 m spans 48 px.
         c.set(cVec3(3, 0, 0), cVec3(), cVec3(0, 0, 1));
         c.setClippingPlanes(0.1, 10);
         c.setOrthographicView(2.0);
         auto *s = new cSphereShape(0.3);
         s->setUseMaterial(false);
         // The box has to be computed before it is shown. It spans 24 pixels to each side of the
         // centre, which gives the corners (56, 36) and (104, 84). The probe at (61, 41) is 19
         // pixels off on both axes, about 27 from the centre: inside the box but outside the
         // sphere.
         s->computeBoundaryBox();
         s->setShowBoundaryBox(true);
         w.addChild(s);
       },
       {{56, 36, {128, 128, 128}, 3, "top-left corner of the box in grey", 1},
        {104, 84, {128, 128, 128}, 3, "bottom-right corner", 1},
        {61, 41, {0, 0, 0}, 0, "inside the box, beside the sphere"},
        {80, 60, {255, 255, 255}, 1, "the sphere itself"},
        {50, 30, {0, 0, 0}, 0, "outside the box"}}},
  };
  return scenes;
}

class KitRender : public ::testing::Test {
 protected:
  void SetUp() override {
    GlContext &gl = GlContext::Get();
    // A fatal failure in SetUp makes the framework skip the test body, so the tests make no GL
    // calls without a working context.
    ASSERT_TRUE(gl.Ok()) << gl.Error();
  }
};

TEST_F(KitRender, ProbeScenes) {
  // Without this check the forced run could pass on a newer GL if the overrides had no effect. A
  // match found at position 0 means the version string starts with the wanted number.
  if (std::getenv("KIT_EXPECT_GL21")) {
    std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    std::string glsl = reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    ASSERT_EQ(version.rfind("2.1", 0), 0u) << version;
    ASSERT_EQ(glsl.rfind("1.20", 0), 0u) << glsl;
  }
  for (const SceneCase &s : Scenes()) {
    // A new target and world per scene keep lights, layers and leftover pixels of one scene out of
    // the next.
    Offscreen target(kW, kH);
    ASSERT_TRUE(target.Complete());
    cWorld world;
    auto *camera = new cCamera(&world);
    s.build(world, *camera);
    camera->renderView(kW, kH);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << s.name;
    cImage shot = target.Read();
    // The picture is saved before the probes are checked, so a failing scene leaves something to
    // look at.
    shot.saveToFile(artefactPath(s.name));
    for (const Probe &p : s.probes) {
      bool match = false;
      cColorB got;
      // With a reach of 1 the search covers the 3 x 3 block around the probe and stops at the
      // first match. Thin lines need this because they may be rasterised one pixel to either side.
      for (int dy = -p.reach; dy <= p.reach && !match; ++dy)
        for (int dx = -p.reach; dx <= p.reach && !match; ++dx) {
          cColorB c;
          // A neighbour outside the image is passed over, so a probe may lie at the very edge.
          if (!shot.getPixelColor(p.x + dx, p.y + dy, c)) continue;
          // The failure message reports the colour at the probe point itself, not that of the last
          // neighbour tried.
          if (dx == 0 && dy == 0) got = c;
          match = std::abs(c.r - p.want.r) <= p.tolerance && std::abs(c.g - p.want.g) <= p.tolerance &&
                  std::abs(c.b - p.want.b) <= p.tolerance;
        }
      EXPECT_TRUE(match) << s.name << ": " << p.what << " at (" << p.x << ", " << p.y << "): got (" << int(got.r)
                         << ", " << int(got.g) << ", " << int(got.b) << "), want (" << int(p.want.r) << ", "
                         << int(p.want.g) << ", " << int(p.want.b) << ") +- " << p.tolerance;
    }
    if (std::string(s.name) == "lit-sphere") {
      // Lambert shading: the rim, turned away from the light, is darker than
      // the centre but still red.
      cColorB centre, rim;
      shot.getPixelColor(80, 60, centre);
      shot.getPixelColor(80, 34, rim);
      EXPECT_LT(rim.r, centre.r - 40);
      EXPECT_GT(rim.r, 20);
      EXPECT_LT(rim.g, 10);
    }
  }
}

TEST_F(KitRender, TheCallersFramebufferAndViewportAreRestored) {
  Offscreen target(kW, kH);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(0, 0, 2), cVec3(), cVec3(1, 0, 0));
  auto *spot = new cSpotLight(&world);  // a shadow pass binds its own framebuffer
  spot->setLocalPos(0, 0, 1);
  spot->setDir(0, 0, -1);
  spot->setShadowMapEnabled(true);
  world.addChild(new cSphereShape(0.1));
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target.Name());
  // The odd viewport differs from the one needed to draw a 160 x 120 view, so finding it again
  // afterwards shows that renderView put it back.
  glViewport(3, 4, 50, 60);
  camera->renderView(kW, kH);
  GLint fbo = 0, vp[4];
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(GLuint(fbo), target.Name());
  EXPECT_EQ(vp[0], 3);
  EXPECT_EQ(vp[1], 4);
  EXPECT_EQ(vp[2], 50);
  EXPECT_EQ(vp[3], 60);
}

TEST_F(KitRender, TexturesUploadAgainWhenMarkedAndHiddenObjectsAreNotDrawn) {
  Offscreen target(kW, kH);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
  cTriMesh *p = facingPlane(world, 1.0, 0, cColorF());
  auto tex = cTexture::create();
  tex->setImage(halves(cColorB(255, 0, 0), cColorB(255, 0, 0)));
  p->setTexture(tex);
  p->setUseTexture(true);
  p->setUseMaterial(false);
  cColorB c;
  camera->renderView(kW, kH);
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(255, 0, 0));
  // The program paints into the image, then asks for an upload.
  tex->m_image->clear(cColorB(0, 0, 255));
  // The image was changed in place behind the same pointer, so the texture has to be told that its
  // GL copy is out of date.
  tex->markForUpdate();
  camera->renderView(kW, kH);
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(0, 0, 255));
  // An image of another size and kind replaces the texture's storage.
  auto grey = std::make_shared<cImage>(3, 5, 1);
  // Equal red, green and blue in the result show that the single channel is spread over all three
  // and not read as red alone.
  grey->clear(cColorB(90, 90, 90));
  tex->setImage(grey);
  camera->renderView(kW, kH);
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(90, 90, 90));
  // Hidden: not drawn (but still in the tree, still touchable).
  p->setShowEnabled(false);
  camera->renderView(kW, kH);
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(0, 0, 0));
  EXPECT_TRUE(p->getHapticEnabled());
  // An object deleted while the world is drawn goes at the next frame.
  world.deleteChild(p);
  // The pointer p must not be used from here on. The plane has left the count, and the child that
  // remains is the camera.
  camera->renderView(kW, kH);
  EXPECT_EQ(world.getNumChildren(), 1u);
}

TEST_F(KitRender, PublishedPosesAreDrawnNotTheLiveOnes) {
  Offscreen target(kW, kH);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
  auto *s = new cSphereShape(0.1);
  s->setUseMaterial(false);
  world.addChild(s);
  world.publishPoses();
  // Moved after the last publication: the frame still shows it centred.
  s->setLocalPos(0, 0.3, 0);
  // The sphere's radius is 0.1, so a move of 0.3 takes it clear of the centre pixel. White there
  // means the published pose was drawn, black the live one.
  camera->renderView(kW, kH);
  cColorB c;
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(255, 255, 255));
  world.publishPoses();
  camera->renderView(kW, kH);
  target.Read().getPixelColor(80, 60, c);
  EXPECT_EQ(c, cColorB(0, 0, 0));
}

// The probe table once more with Mesa held to OpenGL 2.1 and GLSL 1.20: the
// kit must not need anything newer.
TEST(KitRenderForced, ProbeScenesUnderGl21AndGlsl120) {
  // The child process carries this variable, so it cannot start a further child of its own.
  if (std::getenv("KIT_EXPECT_GL21")) GTEST_SKIP() << "already the forced run";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set after the fork, the variables change the child's environment and leave the parent's
    // later tests alone.
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
    setenv("KIT_EXPECT_GL21", "1", 1);
    // The program is started afresh instead of going on after the fork, so that the child opens
    // its own GL context with the overrides already in place.
    execl("/proc/self/exe", "test_kit_scene", "--gtest_filter=KitRender.ProbeScenes", static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers it
    // inherited from the parent.
    _exit(127);
  }
  // Bounded wait for the child.
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  pid_t done = 0;
  // waitpid returns 0 while the child is still running. Its process id, or -1 on an error, ends
  // the loop early.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(pid, SIGKILL);
    // The killed child still has to be collected, or it would stay behind as a zombie.
    waitpid(pid, &status, 0);
    FAIL() << "forced GL 2.1 run did not finish";
  }
  // A child ended by a signal has no exit status to compare, so a crash is caught here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// The desk draws several views, each in its own GL context: a texture (or
// a font's atlas) drawn in two contexts has a GL texture in each, and a
// marked update reaches both.
TEST_F(KitRender, ObjectsDrawnInTwoContextsUpdateInBoth) {
  GLFWwindow *first = glfwGetCurrentContext();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The last argument asks for no sharing, so a texture name from one context means nothing in the
  // other.
  GLFWwindow *second = glfwCreateWindow(64, 64, "second view", nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  cWorld world;
  auto *camera = new cCamera(&world);
  camera->set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
  cTriMesh *p = facingPlane(world, 1.0, 0, cColorF());
  auto tex = cTexture::create();
  tex->setImage(halves(cColorB(255, 0, 0), cColorB(255, 0, 0)));
  p->setTexture(tex);
  p->setUseTexture(true);
  p->setUseMaterial(false);
  auto *label = new cLabel(dotFont());
  label->setText("I");
  label->setFontScale(3);
  camera->m_frontLayer->addChild(label);

  // The target is held by pointer because it has to be created and destroyed while its own
  // window's context is current.
  struct View {
    GLFWwindow *window;
    std::unique_ptr<Offscreen> target;
  } views[2] = {{first, nullptr}, {second, nullptr}};
  for (View &v : views) {
    glfwMakeContextCurrent(v.window);
    v.target.reset(new Offscreen(kW, kH));
  }
  // Makes the view's context current, binds its target, draws a frame and returns the pixel at (x,
  // y). The context stays current afterwards, and the steps below rely on that.
  auto centre = [&](View &v, int x, int y) {
    glfwMakeContextCurrent(v.window);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, v.target->Name());
    camera->renderView(kW, kH);
    cColorB c;
    v.target->Read().getPixelColor(x, y, c);
    return c;
  };
  // The first round makes the textures in both contexts. The second shows that drawing in one did
  // not spoil what the other holds.
  for (int round = 0; round < 2; ++round)
    for (View &v : views) {
      EXPECT_EQ(centre(v, 80, 60), cColorB(255, 0, 0)) << round;
      // The label's stem (dot font, scale 3) is white in every context.
      EXPECT_EQ(centre(v, 22, 69), cColorB(255, 255, 255)) << round;
    }
  tex->m_image->clear(cColorB(0, 0, 255));
  // A single mark has to serve both contexts. If the first upload cleared it for good, the second
  // view would still show red.
  tex->markForUpdate();
  for (View &v : views) EXPECT_EQ(centre(v, 80, 60), cColorB(0, 0, 255));
  // Each context's texture is freed there: drop the texture while the
  // second context is current, then draw in both.
  p->setTexture(nullptr);
  // With the mesh's reference already gone, this drops the test's own. The last draw was in the
  // second view, so that context is the current one.
  tex.reset();
  for (View &v : views) EXPECT_EQ(centre(v, 80, 60), cColorB(255, 255, 255));
  for (View &v : views) {
    glfwMakeContextCurrent(v.window);
    // Each target's GL objects belong to the context they were made in, so that context is made
    // current before they are freed.
    v.target.reset();
  }
  // The shared context is made current again before the second window goes, because the tests that
  // follow draw in it.
  glfwMakeContextCurrent(first);
  glfwDestroyWindow(second);
}

}  // namespace

namespace {

// A view too narrow to split between two eyes is still drawn, mono.
TEST_F(KitRender, PassiveStereoOneColumnWideIsDrawnMono) {
  Offscreen target(1, kH);
  glClearColor(0, 0, 0, 1);
  // The target starts out black, so the blue expected at the top must come from the camera's own
  // drawing.
  glClear(GL_COLOR_BUFFER_BIT);
  cWorld world;
  world.setBackgroundColor(0, 0, 1);
  auto *camera = new cCamera(&world);
  camera->set(cVec3(1, 0, 0), cVec3(), cVec3(0, 0, 1));
  camera->setStereoMode(C_STEREO_PASSIVE_LEFT_RIGHT);
  auto *s = new cSphereShape(0.2);
  s->setUseMaterial(false);
  world.addChild(s);
  // Halving one column would give the left eye a view 0 pixels wide, hence the check for GL errors
  // after the frame.
  camera->renderView(1, kH);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  cColorB c;
  cImage shot = target.Read();
  shot.getPixelColor(0, 2, c);
  EXPECT_EQ(c, cColorB(0, 0, 255)) << "the background at the top";
  shot.getPixelColor(0, kH / 2, c);
  EXPECT_EQ(c, cColorB(255, 255, 255)) << "the sphere on the axis";
}

}  // namespace
