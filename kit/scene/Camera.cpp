// The camera and the renderer behind renderView.
//
// A frame: copy what is drawn under the world's scene mutex (the objects,
// their poses and the lights) into the camera's frame list, release the
// mutex, then draw from the copy. Shadow maps of spot lights are rendered
// into framebuffer objects of their own; the caller's framebuffer and
// viewport are restored at the end. Lighting, textures and shadows use one
// GLSL 1.20 program (the fixed pipeline when it cannot be built).
#include "scene/Camera.h"

#include <mutex>
#include <vector>

#include "scene/GlUtil.h"
#include "scene/Lights.h"
#include "scene/Render.h"

namespace {

// 4 x 4 matrix, column-major as GL takes it.
struct M4 {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double &at(int r, int c) { return m[c * 4 + r]; }
  double at(int r, int c) const { return m[c * 4 + r]; }
  M4 operator*(const M4 &b) const {
    M4 o;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
        o.at(r, c) = s;
      }
    return o;
  }
};

M4 fromPose(const cVec3 &p, const cRot3 &r) {
  M4 o;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) o.at(i, j) = r(i, j);
    o.at(i, 3) = p(i);
  }
  return o;
}

// Inverse of a rotation + translation.
M4 rigidInverse(const cVec3 &p, const cRot3 &r) {
  cRot3 t = r.transpose();
  return fromPose(-(t * p), t);
}

M4 rigidInverse(const M4 &a) {
  cRot3 r(a.at(0, 0), a.at(0, 1), a.at(0, 2), a.at(1, 0), a.at(1, 1), a.at(1, 2), a.at(2, 0), a.at(2, 1), a.at(2, 2));
  return rigidInverse(cVec3(a.at(0, 3), a.at(1, 3), a.at(2, 3)), r);
}

M4 frustum(double l, double r, double b, double t, double n, double f) {
  M4 o;
  o.at(0, 0) = 2 * n / (r - l);
  o.at(0, 2) = (r + l) / (r - l);
  o.at(1, 1) = 2 * n / (t - b);
  o.at(1, 2) = (t + b) / (t - b);
  o.at(2, 2) = -(f + n) / (f - n);
  o.at(2, 3) = -2 * f * n / (f - n);
  o.at(3, 2) = -1;
  o.at(3, 3) = 0;
  return o;
}

M4 ortho(double l, double r, double b, double t, double n, double f) {
  M4 o;
  o.at(0, 0) = 2 / (r - l);
  o.at(0, 3) = -(r + l) / (r - l);
  o.at(1, 1) = 2 / (t - b);
  o.at(1, 3) = -(t + b) / (t - b);
  o.at(2, 2) = -2 / (f - n);
  o.at(2, 3) = -(f + n) / (f - n);
  return o;
}

M4 translation(double x, double y, double z) {
  M4 o;
  o.at(0, 3) = x;
  o.at(1, 3) = y;
  o.at(2, 3) = z;
  return o;
}

// From the camera's frame (looking along -x, z up, y right) to GL's eye
// frame (looking along -z, y up, x right).
M4 cameraToEye() {
  M4 o;
  o.at(0, 0) = 0; o.at(0, 1) = 1; o.at(0, 2) = 0;
  o.at(1, 0) = 0; o.at(1, 1) = 0; o.at(1, 2) = 1;
  o.at(2, 0) = 1; o.at(2, 1) = 0; o.at(2, 2) = 0;
  return o;
}

const char *kVertexShader = R"(#version 120
uniform bool uSphereMap;
uniform mat4 uShadowMatrix;
varying vec3 vNormal;
varying vec3 vEyePos;
varying vec4 vShadow;
varying vec4 vColor;
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  vEyePos = eye.xyz;
  vNormal = gl_NormalMatrix * gl_Normal;
  if (uSphereMap) {
    vec3 u = normalize(eye.xyz);
    vec3 r = reflect(u, normalize(vNormal));
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
    gl_TexCoord[0] = vec4(r.x / m + 0.5, r.y / m + 0.5, 0.0, 1.0);
  } else {
    gl_TexCoord[0] = gl_MultiTexCoord0;
  }
  vShadow = uShadowMatrix * eye;
  vColor = gl_Color;
  gl_Position = ftransform();
}
)";

const char *kFragmentShader = R"(#version 120
uniform int uNumLights;
uniform bool uLighting;
uniform bool uVertexColor;
uniform int uTexMode;
uniform sampler2D uTex;
uniform sampler2DShadow uShadowMap;
uniform int uShadowLight;
uniform float uShadowIntensity;
varying vec3 vNormal;
varying vec3 vEyePos;
varying vec4 vShadow;
varying vec4 vColor;
float lit() {
  if (vShadow.w <= 0.0) return 1.0;
  vec3 s = vShadow.xyz / vShadow.w;
  if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0 || s.z > 1.0) return 1.0;
  return shadow2DProj(uShadowMap, vShadow).r;
}
void main() {
  vec4 diffuse = uVertexColor ? vColor : gl_FrontMaterial.diffuse;
  vec4 ambient = uVertexColor ? vec4(0.3 * vColor.rgb, vColor.a) : gl_FrontMaterial.ambient;
  vec4 tex = vec4(1.0);
  if (uTexMode != 0) tex = texture2D(uTex, gl_TexCoord[0].st);
  vec4 color;
  vec3 spec = vec3(0.0);
  if (uLighting) {
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 v = normalize(-vEyePos);
    vec3 sum = gl_LightModel.ambient.rgb * ambient.rgb + gl_FrontMaterial.emission.rgb;
    for (int i = 0; i < 4; ++i) {
      if (i >= uNumLights) break;
      vec3 L;
      float att = 1.0;
      if (gl_LightSource[i].position.w == 0.0) {
        L = normalize(gl_LightSource[i].position.xyz);
      } else {
        L = normalize(gl_LightSource[i].position.xyz - vEyePos);
        if (gl_LightSource[i].spotCutoff <= 90.0) {
          float c = dot(-L, normalize(gl_LightSource[i].spotDirection));
          att = c < gl_LightSource[i].spotCosCutoff ? 0.0 : pow(max(c, 0.0), gl_LightSource[i].spotExponent);
        }
      }
      float shade = 1.0;
      if (i == uShadowLight) shade = 1.0 - uShadowIntensity * (1.0 - lit());
      sum += gl_LightSource[i].ambient.rgb * ambient.rgb;
      float d = max(dot(n, L), 0.0);
      sum += att * shade * d * gl_LightSource[i].diffuse.rgb * diffuse.rgb;
      if (d > 0.0) {
        vec3 h = normalize(L + v);
        spec += att * shade * pow(max(dot(n, h), 0.0), max(gl_FrontMaterial.shininess, 1.0)) *
                gl_LightSource[i].specular.rgb * gl_FrontMaterial.specular.rgb;
      }
    }
    color = vec4(sum, diffuse.a);
  } else {
    color = uVertexColor ? vColor : vec4(1.0);
    if (!uVertexColor) color.a = gl_FrontMaterial.diffuse.a;
  }
  if (uTexMode == 1) color *= tex;
  else if (uTexMode == 2) color.rgb = mix(color.rgb, tex.rgb, tex.a);
  else if (uTexMode == 3) color = tex;
  color.rgb += spec;
  gl_FragColor = color;
}
)";

struct Program {
  const void *context = nullptr;
  GLuint id = 0;
  bool failed = false;
  GLint numLights, lighting, vertexColor, texMode, tex, shadowMap, shadowLight, shadowIntensity, sphereMap,
      shadowMatrix;
};

GLuint compile(GLenum kind, const char *src) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The scene program of the current context (built on first use).
Program *sceneProgram() {
  static std::mutex lock;
  static std::vector<Program> programs;
  const void *ctx = kitgl::currentContext();
  std::lock_guard<std::mutex> hold(lock);
  for (Program &p : programs)
    if (p.context == ctx) return p.failed ? nullptr : &p;
  Program p;
  p.context = ctx;
  GLuint vs = glCreateShader ? compile(GL_VERTEX_SHADER, kVertexShader) : 0;
  GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kFragmentShader) : 0;
  if (vs && fs) {
    p.id = glCreateProgram();
    glAttachShader(p.id, vs);
    glAttachShader(p.id, fs);
    glLinkProgram(p.id);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(p.id);
      p.id = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  p.failed = p.id == 0;
  if (!p.failed) {
    p.numLights = glGetUniformLocation(p.id, "uNumLights");
    p.lighting = glGetUniformLocation(p.id, "uLighting");
    p.vertexColor = glGetUniformLocation(p.id, "uVertexColor");
    p.texMode = glGetUniformLocation(p.id, "uTexMode");
    p.tex = glGetUniformLocation(p.id, "uTex");
    p.shadowMap = glGetUniformLocation(p.id, "uShadowMap");
    p.shadowLight = glGetUniformLocation(p.id, "uShadowLight");
    p.shadowIntensity = glGetUniformLocation(p.id, "uShadowIntensity");
    p.sphereMap = glGetUniformLocation(p.id, "uSphereMap");
    p.shadowMatrix = glGetUniformLocation(p.id, "uShadowMatrix");
  }
  programs.push_back(p);
  return p.failed ? nullptr : &programs.back();
}

void setColor(GLenum face, GLenum what, const cColorF &c) {
  GLfloat v[4] = {c.r, c.g, c.b, c.a};
  glMaterialfv(face, what, v);
}

}  // namespace

namespace {

struct LightUse {
  cLightBase *light;
  cVec3 pos;
  cVec3 dir;
};

struct Frame {
  std::vector<cFrameItem> items, back, front;
  std::vector<LightUse> lights;
  cSpotLight *shadowLight = nullptr;
  int shadowIndex = -1;
};

// One frame list per rendering thread: renderView never allocates once the
// lists have grown to the scene's size.
Frame &frameLists() {
  thread_local Frame f;
  return f;
}

void drawLines(const cSceneObject *o) {
  if (o->getShowFrame()) {
    double s = o->getFrameSize();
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
  if (o->getShowBoundaryBox() && !o->getBoundaryBoxEmpty()) {
    const cVec3 &a = o->getBoundaryMin(), &b = o->getBoundaryMax();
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
    for (int k = 0; k < 4; ++k) {
      double x = (k & 1) ? b.x : a.x, y = (k & 2) ? b.y : a.y;
      glVertex3d(x, y, a.z);
      glVertex3d(x, y, b.z);
    }
    glEnd();
  }
}

bool ensureShadowTarget(cSpotLight &l) {
  const void *ctx = kitgl::currentContext();
  if (!GLEW_EXT_framebuffer_object && !glGenFramebuffersEXT) return false;
  GLint maxTex = 0, maxRb = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &maxRb);
  int limit = std::max(16, std::min(maxTex, maxRb > 0 ? maxRb : maxTex));
  int w = std::min(l.getShadowMapWidth(), limit), h = std::min(l.getShadowMapHeight(), limit);
  auto &g = l.m_gl;
  if (g.fbo && (g.context != ctx || g.w != w || g.h != h)) {
    kitgl::queueDelete(kitgl::Kind::Framebuffer, g.fbo, g.context);
    kitgl::queueDelete(kitgl::Kind::Texture, g.depth, g.context);
    g.fbo = g.depth = 0;
    g.valid = false;
    kitgl::collectGarbage();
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
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  glGenFramebuffersEXT(1, &g.fbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g.fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, g.depth, 0);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  bool ok = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
  if (!ok) {
    glDeleteFramebuffersEXT(1, &g.fbo);
    glDeleteTextures(1, &g.depth);
    g.fbo = g.depth = 0;
  }
  return ok;
}

// Renders the light's depth map; returns false when it could not.
bool renderShadowMap(cSpotLight &l, const LightUse &use, const Frame &f, GLint callerFbo) {
  if (!ensureShadowTarget(l)) return false;
  auto &g = l.m_gl;
  // The light's view: from its position along its direction.
  cVec3 fwd = use.dir.normalized();
  cVec3 helper = std::fabs(fwd.z) < 0.9 ? cVec3(0, 0, 1) : cVec3(1, 0, 0);
  cVec3 right = fwd.cross(helper).normalized();
  cVec3 up = right.cross(fwd);
  // Columns: eye x = right, eye y = up, eye z = -forward.
  cRot3 eyeRot = cRot3::fromColumns(right, up, -fwd);
  M4 view = rigidInverse(use.pos, eyeRot);
  double n = l.getShadowMapNear(), fa = l.getShadowMapFar();
  double half = cDegToRad(std::min(std::max(l.getCutOffAngleDeg(), 1.0), 85.0));
  double t = n * std::tan(half), r = t * g.w / double(g.h);
  M4 proj = frustum(-r, r, -t, t, n, fa);
  M4 bias;
  for (int i = 0; i < 3; ++i) {
    bias.at(i, i) = 0.5;
    bias.at(i, 3) = 0.5;
  }
  M4 worldToShadow = bias * proj * view;
  std::copy(worldToShadow.m, worldToShadow.m + 16, g.matrix);

  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, g.fbo);
  glViewport(0, 0, g.w, g.h);
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(2.0f, 4.0f);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(proj.m);
  glMatrixMode(GL_MODELVIEW);
  cRenderOptions opts;
  opts.pass = cRenderOptions::kShadow;
  for (const cFrameItem &it : f.items) {
    const cSceneObject *o = it.object;
    if (!o->getShowEnabled() || o->getUseTransparency()) continue;
    M4 mv = view * fromPose(it.pos, it.rot);
    glLoadMatrixd(mv.m);
    it.object->render(opts);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(callerFbo));
  g.valid = true;
  return true;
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
  M4 p = ortho(0, w, 0, h, -1, 1);
  glLoadMatrixd(p.m);
  glMatrixMode(GL_MODELVIEW);
  cRenderOptions opts;
  opts.pass = cRenderOptions::kLayer;
  opts.width = w;
  opts.height = h;
  for (const cFrameItem &it : items) {
    if (!it.object->getShowEnabled()) continue;
    M4 mv = translation(std::floor(it.pos.x), std::floor(it.pos.y), 0);
    glLoadMatrixd(mv.m);
    it.object->render(opts);
  }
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
    m_near = nearPlane;
    m_far = farPlane;
  }
}

void cCamera::setFieldViewAngleDeg(double deg) {
  if (std::isfinite(deg)) m_fov = cClamp(deg, 1.0, 179.0);
  m_perspective = true;
}

void cCamera::setOrthographicView(double width) {
  if (width > 0 && std::isfinite(width)) m_orthoWidth = width;
  m_perspective = false;
}

void cCamera::setStereoMode(int mode) {
  if (mode == C_STEREO_DISABLED || mode == C_STEREO_ACTIVE || mode == C_STEREO_PASSIVE_LEFT_RIGHT) m_stereo = mode;
}

void cCamera::renderView(int width, int height) {
  if (width <= 0 || height <= 0 || !kitgl::ensureGlew()) return;
  kitgl::collectGarbage();

  GLint callerFbo = 0, viewport[4], callerProgram = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &callerFbo);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_CURRENT_PROGRAM, &callerProgram);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();

  // ---- copy the frame under the scene mutexes
  Frame &f = frameLists();
  cWorld *world = getWorld();
  if (world)
    world->copyFrame(f.items);
  else
    f.items.clear();
  m_backLayer->copyFrame(f.back);
  m_frontLayer->copyFrame(f.front);
  cVec3 camPos = getLocalPos();
  cRot3 camRot = getLocalRot();
  for (const cFrameItem &it : f.items)
    if (it.object == this) {
      camPos = it.pos;
      camRot = it.rot;
    }
  f.lights.clear();
  f.shadowLight = nullptr;
  f.shadowIndex = -1;
  for (const cFrameItem &it : f.items) {
    auto *l = dynamic_cast<cLightBase *>(it.object);
    if (!l || !l->getEnabled() || f.lights.size() >= 4) continue;
    f.lights.push_back({l, it.pos, it.rot * l->getDir()});
    auto *spot = dynamic_cast<cSpotLight *>(l);
    if (spot && spot->getShadowMapEnabled() && !f.shadowLight && world && world->getUseShadowCasting()) {
      f.shadowLight = spot;
      f.shadowIndex = static_cast<int>(f.lights.size() - 1);
    }
  }

  // ---- shadow map
  bool shadowRequest = world && world->takeShadowMapRequest();
  if (f.shadowLight) {
    auto &g = f.shadowLight->m_gl;
    bool ok = g.valid && g.context == kitgl::currentContext() && g.fbo;
    if (shadowRequest || !ok) ok = renderShadowMap(*f.shadowLight, f.lights[f.shadowIndex], f, callerFbo);
    if (!ok) {
      f.shadowLight = nullptr;
      f.shadowIndex = -1;
    }
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(callerFbo));

  // ---- eyes
  struct Eye {
    int x, w;
    double offset;
    GLenum buffer;
  } eyes[2];
  int numEyes = 1;
  eyes[0] = {0, width, 0.0, GL_NONE};
  if (m_stereo == C_STEREO_PASSIVE_LEFT_RIGHT) {
    int half = width / 2;
    eyes[0] = {0, half, -m_eyeSep / 2, GL_NONE};
    eyes[1] = {half, width - half, m_eyeSep / 2, GL_NONE};
    numEyes = half > 0 ? 2 : 1;
  } else if (m_stereo == C_STEREO_ACTIVE && callerFbo == 0) {
    GLboolean stereo = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereo);
    if (stereo) {
      eyes[0] = {0, width, -m_eyeSep / 2, GL_BACK_LEFT};
      eyes[1] = {0, width, m_eyeSep / 2, GL_BACK_RIGHT};
      numEyes = 2;
    }
  }

  Program *prog = sceneProgram();
  cColorF bg = world ? world->getBackgroundColor() : cColorF(0, 0, 0, 1);
  M4 camInv = rigidInverse(camPos, camRot);
  for (int e = 0; e < numEyes; ++e) {
    const Eye &eye = eyes[e];
    if (eye.buffer != GL_NONE) glDrawBuffer(eye.buffer);
    glViewport(eye.x, 0, eye.w, height);
    glScissor(eye.x, 0, eye.w, height);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(bg.r, bg.g, bg.b, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    drawLayer(f.back, eye.w, height);

    // Projection, with the stereo eyes converging at the focal length.
    double aspect = double(eye.w) / height;
    M4 proj;
    if (m_perspective) {
      double t = m_near * std::tan(cDegToRad(m_fov) / 2), r = t * aspect;
      double shift = -eye.offset * m_near / m_focal;
      proj = frustum(-r + shift, r + shift, -t, t, m_near, m_far);
    } else {
      double hw = m_orthoWidth / 2, hh = hw / aspect;
      proj = ortho(-hw, hw, -hh, hh, m_near, m_far);
    }
    M4 view = translation(-eye.offset, 0, 0) * cameraToEye() * camInv;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(proj.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view.m);

    // Lights, in eye space through the view matrix.
    for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
    for (size_t i = 0; i < f.lights.size(); ++i) {
      const LightUse &u = f.lights[i];
      GLenum L = GL_LIGHT0 + static_cast<GLenum>(i);
      glEnable(L);
      GLfloat amb[4] = {u.light->m_ambient.r, u.light->m_ambient.g, u.light->m_ambient.b, 1};
      GLfloat dif[4] = {u.light->m_diffuse.r, u.light->m_diffuse.g, u.light->m_diffuse.b, 1};
      GLfloat spc[4] = {u.light->m_specular.r, u.light->m_specular.g, u.light->m_specular.b, 1};
      glLightfv(L, GL_AMBIENT, amb);
      glLightfv(L, GL_DIFFUSE, dif);
      glLightfv(L, GL_SPECULAR, spc);
      if (auto *spot = dynamic_cast<cSpotLight *>(u.light)) {
        GLfloat p[4] = {float(u.pos.x), float(u.pos.y), float(u.pos.z), 1};
        GLfloat d[3] = {float(u.dir.x), float(u.dir.y), float(u.dir.z)};
        glLightfv(L, GL_POSITION, p);
        glLightfv(L, GL_SPOT_DIRECTION, d);
        glLightf(L, GL_SPOT_CUTOFF, float(spot->getCutOffAngleDeg()));
        glLightf(L, GL_SPOT_EXPONENT, float(spot->getSpotExponent()));
      } else {
        GLfloat p[4] = {float(-u.dir.x), float(-u.dir.y), float(-u.dir.z), 0};
        glLightfv(L, GL_POSITION, p);
        glLightf(L, GL_SPOT_CUTOFF, 180.0f);
      }
    }

    cRenderOptions opts;
    opts.width = eye.w;
    opts.height = height;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_NORMALIZE);
    glEnable(GL_MULTISAMPLE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (prog) {
      glUseProgram(prog->id);
      opts.program = prog->id;
      opts.locVertexColor = prog->vertexColor;
      glUniform1i(prog->numLights, static_cast<GLint>(f.lights.size()));
      glUniform1i(prog->tex, 0);
      glUniform1i(prog->shadowMap, 1);
      glUniform1i(prog->shadowLight, f.shadowIndex);
      glUniform1f(prog->shadowIntensity, world ? float(world->getShadowIntensity()) : 0.0f);
      glUniform1i(prog->vertexColor, 0);
      M4 eyeToShadow;
      if (f.shadowLight) {
        M4 w2s;
        std::copy(f.shadowLight->m_gl.matrix, f.shadowLight->m_gl.matrix + 16, w2s.m);
        eyeToShadow = w2s * rigidInverse(view);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, f.shadowLight->m_gl.depth);
        glActiveTexture(GL_TEXTURE0);
      }
      GLfloat sm[16];
      for (int i = 0; i < 16; ++i) sm[i] = float(eyeToShadow.m[i]);
      glUniformMatrix4fv(prog->shadowMatrix, 1, GL_FALSE, sm);
    } else {
      glEnable(GL_LIGHTING);
    }

    // Opaque objects first, then the transparent ones without depth writes.
    for (int pass = 0; pass < 2; ++pass) {
      bool transparent = pass == 1;
      opts.pass = transparent ? cRenderOptions::kTransparent : cRenderOptions::kOpaque;
      if (transparent) {
        glEnable(GL_BLEND);
        glDepthMask(GL_FALSE);
      } else {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
      }
      for (const cFrameItem &it : f.items) {
        cSceneObject *o = it.object;
        if (!o->getShowEnabled() || o->getUseTransparency() != transparent) continue;
        M4 mv = view * fromPose(it.pos, it.rot);
        glLoadMatrixd(mv.m);
        // Material.
        bool lit = o->getUseMaterial();
        cMaterial fallback;
        const cMaterial &m = o->m_material ? *o->m_material : fallback;
        setColor(GL_FRONT_AND_BACK, GL_AMBIENT, m.m_ambient);
        setColor(GL_FRONT_AND_BACK, GL_DIFFUSE, m.m_diffuse);
        setColor(GL_FRONT_AND_BACK, GL_SPECULAR, m.m_specular);
        setColor(GL_FRONT_AND_BACK, GL_EMISSION, m.m_emission);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, float(m.getShininess()));
        glColor4f(1, 1, 1, 1);
        // Texture.
        int texMode = 0;
        bool sphere = false;
        glActiveTexture(GL_TEXTURE0);
        if (o->getUseTexture() && o->m_texture && o->m_texture->bind()) {
          int env = o->m_texture->getEnvironmentMode();
          texMode = env == C_TEXTURE_DECAL ? 2 : (env == C_TEXTURE_REPLACE ? 3 : 1);
          sphere = o->m_texture->getSphericalMappingEnabled();
        }
        if (prog) {
          glUniform1i(prog->lighting, lit ? 1 : 0);
          glUniform1i(prog->texMode, texMode);
          glUniform1i(prog->sphereMap, sphere ? 1 : 0);
        } else {
          if (lit) glEnable(GL_LIGHTING); else glDisable(GL_LIGHTING);
          if (texMode) glEnable(GL_TEXTURE_2D); else glDisable(GL_TEXTURE_2D);
        }
        if (o->getUseCulling()) {
          glEnable(GL_CULL_FACE);
          glCullFace(GL_BACK);
        } else {
          glDisable(GL_CULL_FACE);
        }
        if (transparent && m_multipass) {
          glEnable(GL_CULL_FACE);
          glCullFace(GL_FRONT);
          o->render(opts);
          glCullFace(GL_BACK);
          o->render(opts);
        } else {
          o->render(opts);
        }
      }
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);

    // Frames and boxes, unlit.
    glUseProgram(0);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    for (const cFrameItem &it : f.items) {
      const cSceneObject *o = it.object;
      if (!o->getShowFrame() && !o->getShowBoundaryBox()) continue;
      M4 mv = view * fromPose(it.pos, it.rot);
      glLoadMatrixd(mv.m);
      drawLines(o);
    }

    glClear(GL_DEPTH_BUFFER_BIT);
    drawLayer(f.front, eye.w, height);
  }

  // ---- restore the caller's state
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  glUseProgram(static_cast<GLuint>(callerProgram));
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(callerFbo));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
