// The scene program's sources, and its build and uniform look-up per GL
// context.
#include "scene/SceneShader.h"

#include <deque>
#include <mutex>

#include "scene/GlUtil.h"

namespace kitgl {

// The sphere-map branch turns the eye-space reflection into texture coordinates: a reflection
// straight back at the viewer, (0, 0, 1), gives m = 4 and lands on the centre (0.5, 0.5). The
// shadow coordinates start from the eye position because the modelview matrix already contains the
// view, so uShadowMatrix has to undo that view first.
const char *const kSceneVertexShader = R"(#version 120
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

const char *const kSceneFragmentShader = R"(#version 120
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

namespace {

// Returns 0 on a compile error, with the shader object already deleted, so the caller has nothing
// to release.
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

// The program built from the two sources; 0 when it cannot be.
GLuint link() {
  // GLEW's entry points are function pointers that stay null when the context lacks them, so
  // glCreateShader is tested before it is called. A failed vertex shader also skips the fragment
  // shader.
  GLuint vs = glCreateShader ? compile(GL_VERTEX_SHADER, kSceneVertexShader) : 0;
  GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kSceneFragmentShader) : 0;
  GLuint id = 0;
  if (vs && fs) {
    id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    GLint ok = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(id);
      id = 0;
    }
  }
  // After a successful link the shaders are still attached, so GL only marks them and frees them
  // along with the program. On failure this releases whatever was compiled.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return id;
}

// Pairs each uniform's name in the sources with the field that keeps its location. A new uniform
// needs a row here as well as a field; a name the linked program does not use yields -1, which
// glUniform calls ignore.
const struct {
  const char *name;
  GLint SceneProgram::*location;
} kUniforms[] = {
    {"uNumLights", &SceneProgram::numLights},
    {"uLighting", &SceneProgram::lighting},
    {"uVertexColor", &SceneProgram::vertexColor},
    {"uTexMode", &SceneProgram::texMode},
    {"uTex", &SceneProgram::tex},
    {"uShadowMap", &SceneProgram::shadowMap},
    {"uShadowLight", &SceneProgram::shadowLight},
    {"uShadowIntensity", &SceneProgram::shadowIntensity},
    {"uSphereMap", &SceneProgram::sphereMap},
    {"uShadowMatrix", &SceneProgram::shadowMatrix},
};

}  // namespace

// Builds the program on the first call in a context and returns the stored one afterwards. The
// context must be current, since both the look-up key and the GL calls depend on it. Null tells
// the caller to use the fixed pipeline.
const SceneProgram *sceneProgram() {
  static std::mutex lock;
  // A deque: the programs handed out stay where they are as others join.
  static std::deque<SceneProgram> programs;
  const void *ctx = currentContext();
  // Held through the build too, so a second thread waits while the first compiles and the list is
  // never changed during a search.
  std::lock_guard<std::mutex> hold(lock);
  for (const SceneProgram &p : programs)
    if (p.context == ctx) return p.failed ? nullptr : &p;
  SceneProgram p;
  p.context = ctx;
  p.id = link();
  // A failure is stored like a success, so a context that cannot build the program does not try
  // again on each call.
  p.failed = p.id == 0;
  if (!p.failed)
    for (const auto &u : kUniforms) p.*u.location = glGetUniformLocation(p.id, u.name);
  // The list keeps a copy, so the address returned is that of the stored element, not of the local
  // p.
  programs.push_back(p);
  return p.failed ? nullptr : &programs.back();
}

}  // namespace kitgl
