// Every public operation of the robotic layer on a device whose regulation
// runs: a table with a row per operation of TKR and per tkr function, each
// a call with valid arguments, run while the device holds, moves, tracks,
// follows a constraint and acts as a joystick, with a second thread reading
// status, positions and encoders all the while. After each call regulation
// either still runs or ended with a recorded reason, the device answers a
// following Start and a move, and nothing is left behind (object, thread,
// claim). Rows that must be refused while regulation runs check the code.
//
// A second table does the same while a procedure owns the device: each
// procedure (initialisation, sequential initialisation, locks, the DAC
// calibration) runs on one thread while another stops, closes or destroys
// the device, closes its haptic device, rebinds it, starts a second
// procedure, reads and sets priorities or waits for a target. Calls that
// end regulation end the procedure with error 22, at moments spread over
// its whole run, and nothing it touches goes before it has left; the
// others are refused or answered, and the procedure runs to its end.
//
// The haptic operations that replace a device's configuration or its
// mechanism and memory objects are refused while a robotic regulation
// thread drives the device, and work again once it has let go.
//
// A guard reads the public headers and fails when an operation or function
// has no row (or a row names one that is gone).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "haptic/core/tklError.h"
#include "qxosa.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/procedures/tkrProcedure.h"
#include "support/SimPlant.h"
#include "support/SteppedClock.h"
#include "support/TempFiles.h"
#include "tkr.h"
#include "tkrConstraint.h"
#include "tkrJoystick.h"

namespace {

// ====================================================================== the headers' declarations

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Comments and preprocessor lines out; the default-argument macro of the C
// header too.
std::string Code(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else {
      out += text[i++];
    }
  }
  std::stringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') continue;
    kept += line + '\n';
  }
  for (size_t p; (p = kept.find("TKL_CURRENT")) != std::string::npos;) kept.replace(p, 11, " ");
  return kept;
}

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits at the commas outside brackets.
std::vector<std::string> SplitTop(const std::string &s) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The type of one parameter: no name, no default, no const, no spaces;
// each array extent becomes [].
std::string ParamType(std::string p) {
  int depth = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '<' || p[i] == '(' || p[i] == '[') ++depth;
    if (p[i] == '>' || p[i] == ')' || p[i] == ']') --depth;
    if (p[i] == '=' && depth == 0) {
      p.erase(i);
      break;
    }
  }
  std::string extents;
  for (size_t open; (open = p.find('[')) != std::string::npos;) {
    const size_t close = p.find(']', open);
    p.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    extents += "[]";
  }
  // Trailing identifier: the parameter's name, when something stands before it.
  size_t end = p.find_last_not_of(" \t\n");
  if (end == std::string::npos) return "";
  size_t start = end + 1;
  while (start > 0 && IdentChar(p[start - 1])) --start;
  const std::string before = p.substr(0, start);
  if (start <= end && before.find_first_not_of(" \t\n") != std::string::npos &&
      before.find_last_not_of(" \t\n") != std::string::npos &&
      before[before.find_last_not_of(" \t\n")] != ':')
    p = before;
  std::string type;
  std::stringstream words(p);
  for (std::string w; words >> w;) {
    if (w == "const") continue;
    type += w;
  }
  for (size_t c; (c = type.find("const")) != std::string::npos &&
                 (c == 0 || !IdentChar(type[c - 1])) &&
                 (c + 5 >= type.size() || !IdentChar(type[c + 5]));)
    type.erase(c, 5);
  if (type == "void") return "";
  return type + extents;
}

struct Decl {
  std::string name;
  std::string types;  // comma-separated parameter types
};

// A declaration "... name(params) ..." read from one statement; false when
// the statement declares no function.
bool ParseDecl(const std::string &stmt, Decl *d) {
  const size_t open = stmt.find('(');
  if (open == std::string::npos) return false;
  size_t end = open;
  while (end > 0 && std::isspace(static_cast<unsigned char>(stmt[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && (IdentChar(stmt[start - 1]) || stmt[start - 1] == '~' || stmt[start - 1] == '='))
    --start;
  d->name = stmt.substr(start, end - start);
  if (d->name.compare(0, 8, "operator") == 0) return false;
  int depth = 0;
  size_t close = open;
  for (; close < stmt.size(); ++close) {
    if (stmt[close] == '(') ++depth;
    if (stmt[close] == ')' && --depth == 0) break;
  }
  d->types.clear();
  for (const std::string &p : SplitTop(stmt.substr(open + 1, close - open - 1))) {
    const std::string t = ParamType(p);
    if (t.empty()) continue;
    if (!d->types.empty()) d->types += ',';
    d->types += t;
  }
  return !d->name.empty();
}

// Row keys: the name, or name(types) for a name declared more than once.
std::set<std::string> Keys(const std::vector<Decl> &decls, const std::string &prefix) {
  std::map<std::string, int> count;
  for (const Decl &d : decls) ++count[d.name];
  std::set<std::string> keys;
  for (const Decl &d : decls)
    keys.insert(prefix + (count[d.name] > 1 ? d.name + "(" + d.types + ")" : d.name));
  return keys;
}

// The statements of a stretch of code, split at semicolons and braces.
std::vector<std::string> Statements(const std::string &code) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : code) {
    if (c == ';' || c == '{' || c == '}') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// The tkr functions of both headers (exported declarations of names that
// start with tkr).
std::vector<Decl> TkrFunctions(const std::string &dir) {
  std::vector<Decl> decls;
  for (const char *file : {"/tkrc.h", "/tkr.h"}) {
    for (const std::string &stmt : Statements(Code(ReadFile(dir + file)))) {
      if (stmt.find("TKL_API") == std::string::npos) continue;
      Decl d;
      if (ParseDecl(stmt, &d) && d.name.compare(0, 3, "tkr") == 0) decls.push_back(d);
    }
  }
  return decls;
}

// The public member functions of class TKR (constructors, the destructor
// and assignment are not operations).
std::vector<Decl> TKRMembers(const std::string &dir) {
  const std::string code = Code(ReadFile(dir + "/tkr.h"));
  std::vector<Decl> decls;
  const size_t head = code.find("class TKL_API TKR {");
  if (head == std::string::npos) return decls;
  const size_t body = code.find('{', head) + 1;
  int depth = 1;
  size_t end = body;
  for (; end < code.size() && depth > 0; ++end) {
    if (code[end] == '{') ++depth;
    if (code[end] == '}') --depth;
  }
  std::string section = "private";
  std::string text = code.substr(body, end - body - 1);
  // Access labels become statements of their own.
  for (const char *label : {"public", "private", "protected"}) {
    const std::string colon = std::string(label) + ":";
    for (size_t p; (p = text.find(colon)) != std::string::npos;)
      text.replace(p, colon.size(), std::string(";@") + label + ";");
  }
  for (const std::string &stmt : Statements(text)) {
    const size_t at = stmt.find('@');
    if (at != std::string::npos) {
      section = stmt.substr(at + 1);
      section.erase(section.find_last_not_of(" \t\n") + 1);
      continue;
    }
    if (section != "public") continue;
    Decl d;
    if (!ParseDecl(stmt, &d)) continue;
    if (d.name == "TKR" || d.name == "~TKR") continue;
    decls.push_back(d);
  }
  return decls;
}

// ====================================================================== the device under test

constexpr int kType = 108;         // base, active wrist, active gripper, locks
// s of device time per regulation cycle: long, so that the procedures need
// few cycles, and still short of a slow cycle (2 ms) and above the lowest
// loop rate (500 Hz).
constexpr double kStep = 0.0015;

enum class State { Holding, Moving, Tracking, Constrained, Joystick };

const char *StateName(State s) {
  switch (s) {
    case State::Holding: return "Holding";
    case State::Moving: return "Moving";
    case State::Tracking: return "Tracking";
    case State::Constrained: return "Constrained";
    case State::Joystick: return "Joystick";
  }
  return "?";
}

struct Ctx {
  signed char id = -1;
  TKR *r = nullptr;
  TKL *h = nullptr;
  State state = State::Holding;
  TempDir *files = nullptr;
  double pose[8] = {};   // measured when the row is called
  int32_t enc[8] = {};   // measured
  int32_t reg[8] = {};   // regulated targets
  SimPlant *plant = nullptr;
  // The robotic object is the application's own, over a device of the
  // haptic table (id is then the haptic slot alone).
  bool appMade = false;
  // True while a procedure running beside the row is under way and has not
  // got past the fraction of its usual run (more than 1: to its end).
  std::function<bool(double)> procedureBefore;
};

struct Outcome {
  int rc;
  int error;
};

Outcome Int(int rc) { return {rc, rc < 0 ? tklErrorGetLast() : 0}; }
Outcome Bool(bool b) { return {b ? 1 : 0, b ? 0 : tklErrorGetLast()}; }
Outcome Done() { return {0, 0}; }

// A sequential initialisation of every axis, all in one direction at one
// speed, undamped.
Outcome SequentialInit(Ctx &c) {
  bool direction[8];
  int32_t velocity[8];
  double damping[8];
  for (int i = 0; i < 8; ++i) {
    direction[i] = true;
    velocity[i] = 400000;
    damping[i] = 0.0;
  }
  return Int(c.r->SequentialInit(direction, velocity, damping, nullptr, false));
}

using Expect = std::function<::testing::AssertionResult(const Outcome &, const Ctx &)>;

::testing::AssertionResult Describe(bool ok, const Outcome &o) {
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "returned " << o.rc << " with error " << o.error << " ("
                                       << tklErrorGetStr(o.error) << ")";
}

const Expect kAny = [](const Outcome &, const Ctx &) { return ::testing::AssertionSuccess(); };
const Expect kOk = [](const Outcome &o, const Ctx &) { return Describe(o.rc >= 0, o); };
Expect Is(int v) {
  return [v](const Outcome &o, const Ctx &) { return Describe(o.rc == v, o) << ", expected " << v; };
}
Expect Fails(int error) {
  return [error](const Outcome &o, const Ctx &) {
    return Describe(o.rc == -1 && o.error == error, o) << ", expected error " << error;
  };
}
// Succeeds where a constraint is installed (constraint mode, the plane
// joystick), else "feature is not enabled".
const Expect kWithConstraint = [](const Outcome &o, const Ctx &c) {
  if (c.state == State::Constrained || c.state == State::Joystick) return Describe(o.rc == 0, o);
  return Describe(o.rc == -1 && o.error == TKL_NOT_ENABLED, o);
};
const Expect kWithJoystick = [](const Outcome &o, const Ctx &c) {
  if (c.state == State::Joystick) return Describe(o.rc == 0, o);
  return Describe(o.rc == -1 && o.error == TKL_NOT_ENABLED, o);
};

// Parameter 130 goes to the installed constraint, which (a curve apart)
// knows none and refuses it without an error code; without one it is
// ignored.
const Expect kConstraintParam = [](const Outcome &o, const Ctx &c) {
  if (c.state == State::Constrained || c.state == State::Joystick) return Describe(o.rc == -1, o);
  return Describe(o.rc == 0, o);
};

// What regulation does after the row.
enum class After {
  Runs,     // still runs
  Stopped,  // ended, with its reason recorded
  Gone,     // the robotic object no longer exists
};

enum class Group { Device, Motion, Procedures, Calibrations, C, CProcedures };

const char *GroupName(Group g) {
  switch (g) {
    case Group::Device: return "Device";
    case Group::Motion: return "Motion";
    case Group::Procedures: return "Procedures";
    case Group::Calibrations: return "Calibrations";
    case Group::C: return "C";
    case Group::CProcedures: return "CProcedures";
  }
  return "?";
}

struct Row {
  std::string decl;  // "TKR::Name", "TKR::Name(types)" or "tkrName"
  std::string label;
  Group group;
  std::function<Outcome(Ctx &)> call;
  Expect expect;
  After after;
  // Before regulation starts (a test plant, a file).
  std::function<void(Ctx &)> prepare;
  // Makes a device the row left unbound usable again before the follow-up.
  std::function<void(Ctx &)> rebind;
};

// A point near the present position, inside the workspace box.
void Near(const Ctx &c, double out[3], double dx, double dy, double dz) {
  out[0] = c.pose[0] + dx;
  out[1] = c.pose[1] + dy;
  out[2] = c.pose[2] + dz;
}

std::vector<std::array<double, 3>> Points(const Ctx &c) {
  return {{c.pose[0] - 0.004, c.pose[1], c.pose[2]},
          {c.pose[0], c.pose[1] + 0.004, c.pose[2]},
          {c.pose[0] + 0.004, c.pose[1], c.pose[2]}};
}

// ====================================================================== rows: the class

std::vector<Row> ClassRows() {
  using G = Group;
  std::vector<Row> rows;
  auto add = [&rows](std::string decl, std::string label, G g, std::function<Outcome(Ctx &)> call,
                     Expect expect, After after) {
    rows.push_back({std::move(decl), std::move(label), g, std::move(call), std::move(expect), after,
                    nullptr, nullptr});
  };

  // ---- binding and opening
  add("TKR::GetVersion", "", G::Device, [](Ctx &) {
    int v[4];
    TKR::GetVersion(&v[0], &v[1], &v[2], &v[3]);
    return Outcome{v[0], 0};
  }, Is(3), After::Runs);
  add("TKR::GetDevice", "", G::Device, [](Ctx &c) { return Bool(c.r->GetDevice() == c.h); }, Is(1),
      After::Runs);
  add("TKR::SetDevice", "the same device", G::Device, [](Ctx &c) { return Int(c.r->SetDevice(c.h)); },
      Is(0), After::Runs);
  rows.push_back({"TKR::SetDevice", "none", G::Device, [](Ctx &c) { return Int(c.r->SetDevice(nullptr)); },
                  Is(0), After::Stopped, nullptr, [](Ctx &c) {
                    ASSERT_EQ(c.r->SetDevice(c.h), 0);
                    ASSERT_EQ(c.r->Open(), 0);
                  }});
  add("TKR::IsConnected", "", G::Device, [](Ctx &c) { return Bool(c.r->IsConnected()); }, Is(1),
      After::Runs);
  add("TKR::Open()", "", G::Device, [](Ctx &c) { return Int(c.r->Open()); }, Is(0), After::Runs);
  add("TKR::Open(int)", "", G::Device, [](Ctx &c) { return Int(c.r->Open(c.h->GetID())); }, Is(0),
      After::Runs);
  add("TKR::OpenLAN", "", G::Device, [](Ctx &c) { return Int(c.r->OpenLAN()); },
      Fails(TKL_NOT_IMPLEMENTED), After::Runs);
  add("TKR::OpenLANSerial", "", G::Device, [](Ctx &c) { return Int(c.r->OpenLANSerial(1)); },
      Fails(TKL_NOT_IMPLEMENTED), After::Runs);
  add("TKR::OpenLANType", "", G::Device, [](Ctx &c) { return Int(c.r->OpenLANType(kType)); },
      Fails(TKL_NOT_IMPLEMENTED), After::Runs);
  add("TKR::OpenNet", "", G::Device, [](Ctx &c) { return Int(c.r->OpenNet("127.0.0.1", 1)); },
      Fails(TKL_NOT_IMPLEMENTED), After::Runs);
  add("TKR::OpenNetSerial", "", G::Device,
      [](Ctx &c) { return Int(c.r->OpenNetSerial("127.0.0.1", 1, 1)); }, Fails(TKL_NOT_IMPLEMENTED),
      After::Runs);
  add("TKR::OpenNetType", "", G::Device,
      [](Ctx &c) { return Int(c.r->OpenNetType("127.0.0.1", 1, kType)); },
      Fails(TKL_NOT_IMPLEMENTED), After::Runs);
  add("TKR::Configure", "", G::Device, [](Ctx &c) { return Int(c.r->Configure()); }, Is(0),
      After::Runs);

  // ---- regulation
  add("TKR::Start", "in place", G::Device, [](Ctx &c) { return Int(c.r->Start(true, false)); }, Is(0),
      After::Runs);
  add("TKR::Start", "into the box", G::Device, [](Ctx &c) { return Int(c.r->Start(false, false)); },
      Is(0), After::Runs);
  add("TKR::Stop", "brakes", G::Device, [](Ctx &c) { return Int(c.r->Stop(false)); }, Is(0),
      After::Stopped);
  add("TKR::Stop", "keeping forces", G::Device, [](Ctx &c) { return Int(c.r->Stop(true)); }, Is(0),
      After::Stopped);
  add("TKR::Close", "", G::Device, [](Ctx &c) { return Int(c.r->Close(false)); }, Is(0),
      After::Stopped);
  add("TKR::Close", "leaving the device", G::Device, [](Ctx &c) { return Int(c.r->Close(true)); },
      Is(0), After::Stopped);
  add("TKR::Idle", "", G::Device, [](Ctx &c) { return Int(c.r->Idle()); }, Is(0), After::Runs);
  add("TKR::WaitForTick", "", G::Device, [](Ctx &c) { return Int(c.r->WaitForTick()); }, Is(0),
      After::Runs);
  add("TKR::GetStopReason", "", G::Device, [](Ctx &c) { return Int(c.r->GetStopReason()); },
      Is(TKR_STOP_NONE), After::Runs);

  // ---- status
  add("TKR::IsRunning", "", G::Device, [](Ctx &c) { return Bool(c.r->IsRunning()); }, Is(1), After::Runs);
  add("TKR::IsMoving", "", G::Device, [](Ctx &c) { return Bool(c.r->IsMoving()); }, kAny, After::Runs);
  add("TKR::IsFiltering", "", G::Device, [](Ctx &c) { return Bool(c.r->IsFiltering()); }, kAny,
      After::Runs);
  add("TKR::IsUnstable", "", G::Device, [](Ctx &c) { return Bool(c.r->IsUnstable()); }, Is(0),
      After::Runs);
  add("TKR::IsVanta", "", G::Device, [](Ctx &c) { return Bool(c.r->IsVanta()); }, Is(1), After::Runs);
  add("TKR::IsPreconfigured", "", G::Device, [](Ctx &c) { return Bool(c.r->IsPreconfigured()); }, Is(1),
      After::Runs);
  add("TKR::IsInitialized", "", G::Device, [](Ctx &c) { return Bool(c.r->IsInitialized()); }, Is(1),
      After::Runs);

  // ---- measured and regulated quantities
  add("TKR::GetPose", "", G::Device, [](Ctx &c) {
    double p[8], f[3][3];
    return Int(c.r->GetPose(p, f));
  }, Is(0), After::Runs);
  add("TKR::GetVelocity", "", G::Device, [](Ctx &c) {
    double v[8];
    return Int(c.r->GetVelocity(v));
  }, Is(0), After::Runs);
  add("TKR::GetEncoders", "", G::Device, [](Ctx &c) {
    int32_t e[8];
    return Int(c.r->GetEncoders(e));
  }, Is(0), After::Runs);
  add("TKR::GetMotors", "", G::Device, [](Ctx &c) {
    uint16_t m[8];
    return Int(c.r->GetMotors(m));
  }, Is(0), After::Runs);
  add("TKR::GetPoseRegulated", "", G::Device, [](Ctx &c) {
    double p[8], f[3][3];
    return Int(c.r->GetPoseRegulated(p, f));
  }, Is(0), After::Runs);
  add("TKR::GetEncodersRegulated", "", G::Device, [](Ctx &c) {
    int32_t e[8];
    return Int(c.r->GetEncodersRegulated(e));
  }, Is(0), After::Runs);
  add("TKR::GetDeviceTime", "", G::Device, [](Ctx &c) { return Bool(c.r->GetDeviceTime() > 0); }, Is(1),
      After::Runs);
  add("TKR::GetParkPose", "", G::Device, [](Ctx &c) {
    double p[8];
    return Int(c.r->GetParkPose(p));
  }, Is(0), After::Runs);
  add("TKR::GetCenterPose", "", G::Device, [](Ctx &c) {
    double p[8];
    return Int(c.r->GetCenterPose(p));
  }, Is(0), After::Runs);
  add("TKR::GetConstrainedPose", "", G::Device, [](Ctx &c) {
    double p[3];
    return Int(c.r->GetConstrainedPose(p));
  }, kWithConstraint, After::Runs);

  // ---- masks and model
  add("TKR::GetPoseMask", "", G::Device, [](Ctx &c) { return Int(c.r->GetPoseMask()); }, kOk, After::Runs);
  add("TKR::GetEncMask", "", G::Device, [](Ctx &c) { return Int(c.r->GetEncMask()); }, kOk, After::Runs);
  add("TKR::GetMotMask", "", G::Device, [](Ctx &c) { return Int(c.r->GetMotMask()); }, kOk, After::Runs);
  add("TKR::GetPresetMask", "", G::Device, [](Ctx &c) { return Int(c.r->GetPresetMask()); }, kOk,
      After::Runs);
  add("TKR::GetRegMask", "", G::Device, [](Ctx &c) { return Int(c.r->GetRegMask()); }, kOk, After::Runs);
  add("TKR::SetPoseMask", "", G::Device, [](Ctx &c) {
    c.r->SetPoseMask(c.r->GetPoseMask());
    return Done();
  }, Is(0), After::Runs);
  add("TKR::SetRegMask", "", G::Device, [](Ctx &c) {
    c.r->SetRegMask(c.r->GetRegMask());
    return Done();
  }, Is(0), After::Runs);
  add("TKR::GetPoseMin", "", G::Device, [](Ctx &c) { return Bool(c.r->GetPoseMin(0) < 0); }, Is(1),
      After::Runs);
  add("TKR::GetPoseMax", "", G::Device, [](Ctx &c) { return Bool(c.r->GetPoseMax(0) > 0); }, Is(1),
      After::Runs);
  add("TKR::GetEncMin", "", G::Device, [](Ctx &c) { return Bool(c.r->GetEncMin(0) < c.enc[0]); }, Is(1),
      After::Runs);
  add("TKR::GetEncMax", "", G::Device, [](Ctx &c) { return Bool(c.r->GetEncMax(0) > c.enc[0]); }, Is(1),
      After::Runs);
  add("TKR::SetModel", "the family model", G::Device, [](Ctx &c) { return Int(c.r->SetModel(nullptr)); },
      Fails(TKL_DEVICE_NOT_READY), After::Runs);
  add("TKR::SetModel", "a plain model", G::Device, [](Ctx &c) { return Int(c.r->SetModel(new Model)); },
      Fails(TKL_DEVICE_NOT_READY), After::Runs);
  add("TKR::GetInitParams", "", G::Device, [](Ctx &c) {
    TKRInitParams p;
    return Int(c.r->GetInitParams(&p));
  }, Is(0), After::Runs);

  // ---- loop-rate counters
  add("TKR::GetFreq()", "", G::Device, [](Ctx &c) { return Bool(c.r->GetFreq() >= 0); }, Is(1),
      After::Runs);
  add("TKR::GetFreq(double*,double*,double*,double*,int*,int*)", "", G::Device, [](Ctx &c) {
    double f[4];
    int n[2];
    c.r->GetFreq(&f[0], &f[1], &f[2], &f[3], &n[0], &n[1]);
    return Done();
  }, Is(0), After::Runs);
  add("TKR::ResetFreq", "", G::Device, [](Ctx &c) {
    c.r->ResetFreq();
    return Done();
  }, Is(0), After::Runs);

  // ---- holding and presetting
  add("TKR::Hold(int32_t[],bool)", "", G::Device, [](Ctx &c) { return Int(c.r->Hold(c.reg, false)); },
      Is(0), After::Runs);
  add("TKR::Hold(bool)", "", G::Device, [](Ctx &c) { return Int(c.r->Hold(false)); }, Is(0), After::Runs);
  add("TKR::Preset", "", G::Device, [](Ctx &c) { return Int(c.r->Preset(c.enc, 0x07, false)); }, Is(0),
      After::Runs);

  // ---- direct commands
  add("TKR::SetForce", "", G::Device, [](Ctx &c) {
    double f[8] = {};
    return Int(c.r->SetForce(f));
  }, Is(0), After::Runs);
  add("TKR::SetMot", "", G::Device, [](Ctx &c) {
    uint16_t m[8];
    for (auto &v : m) v = static_cast<uint16_t>(c.h->GetParam(74));
    return Int(c.r->SetMot(m, 0x80));
  }, Is(0), After::Runs);

  // ---- gravity, priority, simulation
  add("TKR::SetGravityCompensation", "", G::Device, [](Ctx &c) {
    c.r->SetGravityCompensation(c.r->GetGravityCompensation());
    return Done();
  }, Is(0), After::Runs);
  add("TKR::GetGravityCompensation", "", G::Device,
      [](Ctx &c) { return Bool(c.r->GetGravityCompensation()); }, kAny, After::Runs);
  add("TKR::SetThreadPriority", "", G::Device, [](Ctx &c) { return Int(c.r->SetThreadPriority(-1)); },
      Is(0), After::Runs);
  add("TKR::GetThreadPriority", "", G::Device, [](Ctx &c) {
    c.r->GetThreadPriority();
    return Done();
  }, Is(0), After::Runs);
  add("TKR::GetTime", "", G::Device, [](Ctx &) { return Bool(TKR::GetTime() > 0); }, Is(1), After::Runs);
  add("TKR::Sleep", "", G::Device, [](Ctx &) {
    TKR::Sleep(0.001);
    return Done();
  }, Is(0), After::Runs);
  add("TKR::GetSimulatedTimeStep", "", G::Device,
      [](Ctx &c) { return Bool(c.r->GetSimulatedTimeStep() == kStep); }, Is(1), After::Runs);
  add("TKR::SetSimulatedTimeStep", "", G::Device, [](Ctx &c) {
    c.r->SetSimulatedTimeStep(kStep);
    return Done();
  }, Is(0), After::Runs);
  add("TKR::GetDefaultParam", "", G::Device, [](Ctx &c) { return Bool(c.r->GetDefaultParam(41, 0) > 0); },
      Is(1), After::Runs);

  // ---- parameters: one of each group, set to what it holds
  for (int id : {2, 11, 40, 50, 80, 90, 110, 120, 124, 130, 140, 150, 156, 163, 167}) {
    add("TKR::SetParam", "id " + std::to_string(id), G::Device, [id](Ctx &c) {
      const double v = c.r->GetParam(id, 0);
      // An absent constraint or joystick reads as an error: setting is
      // then ignored.
      return Int(c.r->SetParam(id, std::isfinite(v) && v != -1.0 ? v : 1.0, id < 40 || id >= 156 ? 0 : -1));
    }, id == 130 ? kConstraintParam : Is(0), After::Runs);
    add("TKR::GetParam", "id " + std::to_string(id), G::Device, [id](Ctx &c) {
      c.r->GetParam(id, 0);
      return Done();
    }, Is(0), After::Runs);
  }

  // ---- moves and tracking
  add("TKR::MoveTo(double[],bool,bool)", "", G::Motion,
      [](Ctx &c) { return Int(c.r->MoveTo(c.pose, true, false)); }, Is(0), After::Runs);
  add("TKR::MoveTo(double[],bool,bool)", "without waiting", G::Motion,
      [](Ctx &c) { return Int(c.r->MoveTo(c.pose, false, false)); }, Is(0), After::Runs);
  add("TKR::MoveTo(int32_t[],bool,bool)", "", G::Motion,
      [](Ctx &c) { return Int(c.r->MoveTo(c.enc, true, false)); }, Is(0), After::Runs);
  add("TKR::Park", "", G::Motion, [](Ctx &c) { return Int(c.r->Park(true)); }, Is(0), After::Runs);
  add("TKR::Track(double[],bool)", "", G::Motion, [](Ctx &c) { return Int(c.r->Track(c.pose, false)); },
      kOk, After::Runs);
  add("TKR::Track(int32_t[],bool)", "", G::Motion, [](Ctx &c) { return Int(c.r->Track(c.enc, false)); },
      Is(0), After::Runs);
  add("TKR::EnableFilter", "on", G::Motion, [](Ctx &c) { return Int(c.r->EnableFilter(true)); }, Is(0),
      After::Runs);
  add("TKR::EnableFilter", "off", G::Motion, [](Ctx &c) { return Int(c.r->EnableFilter(false)); }, Is(0),
      After::Runs);

  // ---- constraints, all through the present position
  add("TKR::EnableConstrain", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->EnableConstrain(new ConstraintPoint(p)));
  }, Is(0), After::Runs);
  add("TKR::ConstrainPoint", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0.002, 0, 0);
    return Int(c.r->ConstrainPoint(p));
  }, Is(0), After::Runs);
  add("TKR::ConstrainPlane(double,double,double,double)", "", G::Motion,
      [](Ctx &c) { return Int(c.r->ConstrainPlane(0, 0, 1, -c.pose[2])); }, Is(0), After::Runs);
  add("TKR::ConstrainPlane(double[],double[])", "", G::Motion, [](Ctx &c) {
    double p[3], n[3] = {1, 0, 0};
    Near(c, p, 0, 0, 0);
    return Int(c.r->ConstrainPlane(p, n));
  }, Is(0), After::Runs);
  add("TKR::ConstrainPlane(double[],double[],double[])", "", G::Motion, [](Ctx &c) {
    auto q = Points(c);
    return Int(c.r->ConstrainPlane(q[0].data(), q[1].data(), q[2].data()));
  }, Is(0), After::Runs);
  add("TKR::ConstrainSphere(double[],double)", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->ConstrainSphere(p, 0.005));
  }, Is(0), After::Runs);
  add("TKR::ConstrainSphere(double[],double[])", "", G::Motion, [](Ctx &c) {
    double p[3], s[3];
    Near(c, p, 0, 0, 0);
    Near(c, s, 0.005, 0, 0);
    return Int(c.r->ConstrainSphere(p, s));
  }, Is(0), After::Runs);
  add("TKR::ConstrainSphereSurface(double[],double)", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, -0.003, 0, 0);
    return Int(c.r->ConstrainSphereSurface(p, 0.003));
  }, Is(0), After::Runs);
  add("TKR::ConstrainSphereSurface(double[],double[])", "", G::Motion, [](Ctx &c) {
    double p[3], s[3];
    Near(c, p, -0.003, 0, 0);
    Near(c, s, 0, 0, 0);
    return Int(c.r->ConstrainSphereSurface(p, s));
  }, Is(0), After::Runs);
  add("TKR::ConstrainLine(double[],double,double,double)", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->ConstrainLine(p, 1, 0, 0));
  }, Is(0), After::Runs);
  add("TKR::ConstrainLine(double[],double[])", "", G::Motion, [](Ctx &c) {
    double a[3], b[3];
    Near(c, a, 0, 0, 0);
    Near(c, b, 0, 0.01, 0);
    return Int(c.r->ConstrainLine(a, b));
  }, Is(0), After::Runs);
  add("TKR::ConstrainSegment", "", G::Motion, [](Ctx &c) {
    double a[3], b[3];
    Near(c, a, 0, 0, -0.004);
    Near(c, b, 0, 0, 0.004);
    return Int(c.r->ConstrainSegment(a, b));
  }, Is(0), After::Runs);
  add("TKR::ConstrainCircle(double[],double[],double)", "", G::Motion, [](Ctx &c) {
    double p[3], n[3] = {0, 0, 1};
    Near(c, p, -0.003, 0, 0);
    return Int(c.r->ConstrainCircle(p, n, 0.003));
  }, Is(0), After::Runs);
  add("TKR::ConstrainCircle(double[],double[],double[])", "", G::Motion, [](Ctx &c) {
    auto q = Points(c);
    return Int(c.r->ConstrainCircle(q[0].data(), q[1].data(), q[2].data()));
  }, Is(0), After::Runs);
  add("TKR::ConstrainPolyline", "", G::Motion, [](Ctx &c) { return Int(c.r->ConstrainPolyline(Points(c))); },
      Is(0), After::Runs);
  add("TKR::ConstrainCurve(std::vector<std::array<double,3>>&,std::vector<double>&)", "", G::Motion,
      [](Ctx &c) { return Int(c.r->ConstrainCurve(Points(c), std::vector<double>{0.5, 0.5, 0.5})); },
      Is(0), After::Runs);
  add("TKR::ConstrainCurve(std::vector<std::array<double,3>>&,double)", "", G::Motion,
      [](Ctx &c) { return Int(c.r->ConstrainCurve(Points(c), 0.5)); }, Is(0), After::Runs);

  // ---- joysticks
  add("TKR::EnableJoystick", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->EnableJoystick(new Joystick3(p)));
  }, Is(0), After::Runs);
  add("TKR::Joystick3D", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->Joystick3D(p));
  }, Is(0), After::Runs);
  add("TKR::Joystick2D", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->Joystick2D(p));
  }, Is(0), After::Runs);
  add("TKR::Joystick1D(double,double,double,double[])", "", G::Motion, [](Ctx &c) {
    double p[3];
    Near(c, p, 0, 0, 0);
    return Int(c.r->Joystick1D(0, 1, 0, p));
  }, Is(0), After::Runs);
  add("TKR::Joystick1D(double[],double[])", "", G::Motion, [](Ctx &c) {
    double a[3], b[3];
    Near(c, a, 0, 0.004, 0);
    Near(c, b, 0, 0, 0);
    return Int(c.r->Joystick1D(a, b));
  }, Is(0), After::Runs);
  add("TKR::JoystickSetGain", "", G::Motion, [](Ctx &c) {
    double g[3] = {1, 1, 1};
    return Int(c.r->JoystickSetGain(g));
  }, kWithJoystick, After::Runs);
  add("TKR::JoystickSetTrim", "", G::Motion, [](Ctx &c) {
    double t[3] = {0, 0, 0};
    return Int(c.r->JoystickSetTrim(t));
  }, kWithJoystick, After::Runs);
  add("TKR::GetJoystick", "", G::Motion, [](Ctx &c) {
    double v[3];
    return Int(c.r->GetJoystick(v));
  }, kWithJoystick, After::Runs);

  // ---- settings file
  add("TKR::SaveParam", "", G::Motion,
      [](Ctx &c) { return Int(c.r->SaveParam(c.files->Path("settings.xml").c_str())); }, Is(0),
      After::Runs);
  rows.push_back({"TKR::LoadParam", "", G::Motion,
                  [](Ctx &c) { return Int(c.r->LoadParam(c.files->Path("settings.xml").c_str())); },
                  Fails(TKL_DEVICE_NOT_READY), After::Runs,
                  [](Ctx &c) { ASSERT_EQ(c.r->SaveParam(c.files->Path("settings.xml").c_str()), 0); },
                  nullptr});

  // ---- initialisation procedures
  add("TKR::Calvex(TKRInitParams*,double*,bool,bool,bool)", "", G::Procedures, [](Ctx &c) {
    TKRInitParams recipe;
    c.r->GetInitParams(&recipe);
    return Int(c.r->Calvex(&recipe, nullptr, true, false, false));
  }, Is(0), After::Runs);
  add("TKR::Calvex(double*,bool,bool,bool)", "", G::Procedures,
      [](Ctx &c) { return Int(c.r->Calvex(nullptr, true, false, false)); }, Is(0), After::Runs);
  add("TKR::SweepAxis(int32_t[],int32_t[],bool,bool,bool)", "", G::Procedures, [](Ctx &c) {
    int32_t lower[8], upper[8];
    return Int(c.r->SweepAxis(lower, upper, true, true, false));
  }, Is(0), After::Runs);
  add("TKR::SweepAxis(int32_t[],int32_t[],int32_t[],uint8_t,uint8_t,double,bool,bool)", "", G::Procedures,
      [](Ctx &c) {
        int32_t start[8], lower[8], upper[8];
        for (int i = 0; i < 8; ++i) {
          start[i] = c.enc[i];
          lower[i] = c.enc[i] - 400;
          upper[i] = c.enc[i] + 400;
        }
        return Int(c.r->SweepAxis(start, lower, upper, 0x01, 0x00, 1.0, false, false));
      },
      Is(0), After::Runs);
  add("TKR::SequentialInit", "", G::Procedures, SequentialInit, Is(0), After::Runs);

  // ---- locks and calibrations
  add("TKR::Lock", "engage", G::Calibrations, [](Ctx &c) { return Int(c.r->Lock(0x07, false, 0.2, false)); },
      Is(0), After::Runs);
  add("TKR::Lock", "release", G::Calibrations, [](Ctx &c) { return Int(c.r->Lock(0, false, 0.2, false)); },
      Is(0), After::Runs);
  add("TKR::CalibrateLocks", "", G::Calibrations, [](Ctx &c) {
    int32_t position[8] = {};
    return Int(c.r->CalibrateLocks(static_cast<uint8_t>(c.h->GetLockMask()), position, nullptr, 100, 1000));
  }, Is(0), After::Runs);
  add("TKR::AutoCalibrateLocks", "", G::Calibrations,
      [](Ctx &c) { return Int(c.r->AutoCalibrateLocks(nullptr, 100, 1000, nullptr, nullptr, nullptr)); },
      Is(0), After::Stopped);
  // The DAC search needs motors that move the axes: the test plant's.
  rows.push_back({"TKR::CalibrateDAC", "", G::Calibrations, [](Ctx &c) {
                    uint16_t offset[8], down[8], up[8];
                    return Int(c.r->CalibrateDAC(0x03, 5.0, 0.05, offset, down, up));
                  },
                  Is(0), After::Stopped, [](Ctx &c) {
                    c.plant = SimPlant::Install(c.h);
                    ASSERT_NE(c.plant, nullptr);
                    c.plant->MotorDriven = 0x07;
                    c.plant->Breakaway = -70000;
                    c.plant->Creep = 10;
                  },
                  nullptr});

  // ---- encoder waits
  add("TKR::WaitForEndstops", "", G::Procedures,
      [](Ctx &c) { return Bool(c.r->WaitForEndstops(1 << 30, 0.005, 0x07, 10.0)); }, Is(1), After::Runs);
  add("TKR::WaitForTargetReached", "", G::Procedures,
      [](Ctx &c) { return Bool(c.r->WaitForTargetReached(c.enc, 1 << 30, 0x07, 10.0)); }, Is(1),
      After::Runs);
  return rows;
}

// ====================================================================== rows: the C functions

std::vector<Row> FunctionRows() {
  using G = Group;
  std::vector<Row> rows;
  auto add = [&rows](std::string decl, G g, std::function<Outcome(Ctx &)> call, Expect expect,
                     After after) {
    rows.push_back({std::move(decl), "", g, std::move(call), std::move(expect), after, nullptr, nullptr});
  };
  // ---- selection, opening and closing
  add("tkrOpen", G::C, [](Ctx &c) {
    // No other device is there to open (a real one would be closed again).
    const int slot = tkrOpen();
    if (slot >= 0 && slot != c.id) tkrClose(static_cast<signed char>(slot));
    return Outcome{slot == c.id ? -2 : 0, 0};
  }, Is(0), After::Runs);
  add("tkrOpenID", G::C, [](Ctx &c) { return Int(tkrOpenID(static_cast<signed char>(c.h->GetID()))); },
      [](const Outcome &o, const Ctx &c) { return Describe(o.rc == c.id, o); }, After::Runs);
  add("tkrSetDevice", G::C, [](Ctx &c) { return Int(tkrSetDevice(c.id)); }, Is(0), After::Runs);
  add("tkrGetDeviceID", G::C, [](Ctx &c) {
    tkrSetDevice(c.id);
    return Int(tkrGetDeviceID());
  }, [](const Outcome &o, const Ctx &c) { return Describe(o.rc == c.id, o); }, After::Runs);
  add("tkrClose", G::C, [](Ctx &c) { return Int(tkrClose(c.id)); }, Is(0), After::Gone);
  add("tkrTestOpen", G::C, [](Ctx &c) {
    void *other = nullptr;
    const int slot = tkrTestOpen(kType, &other, nullptr, 0.0, kStep);
    if (slot < 0) return Int(slot);
    const bool distinct = slot != c.id && other != c.r;
    return Outcome{distinct && tkrClose(static_cast<signed char>(slot)) == 0 ? 0 : -2, 0};
  }, Is(0), After::Runs);

  // ---- queries and reads
  add("tkrIsSupported", G::C, [](Ctx &c) { return Bool(tkrIsSupported(c.id)); }, Is(1), After::Runs);
  add("tkrIsRunning", G::C, [](Ctx &c) { return Bool(tkrIsRunning(c.id)); }, Is(1), After::Runs);
  add("tkrIsMoving", G::C, [](Ctx &c) { return Bool(tkrIsMoving(c.id)); }, kAny, After::Runs);
  add("tkrIsFiltering", G::C, [](Ctx &c) { return Bool(tkrIsFiltering(c.id)); }, kAny, After::Runs);
  add("tkrIsInitialized", G::C, [](Ctx &c) { return Bool(tkrIsInitialized(c.id)); }, Is(1), After::Runs);
  add("tkrGetTime", G::C, [](Ctx &) { return Bool(tkrGetTime() > 0); }, Is(1), After::Runs);
  add("tkrSleep", G::C, [](Ctx &) {
    tkrSleep(0.001);
    return Done();
  }, Is(0), After::Runs);
  add("tkrGetCtrlFreq", G::C, [](Ctx &c) { return Bool(tkrGetCtrlFreq(c.id) >= 0); }, Is(1), After::Runs);
  add("tkrGetPositionAndOrientation", G::C, [](Ctx &c) {
    double v[7], m[3][3];
    return Int(tkrGetPositionAndOrientation(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], m, c.id));
  }, Is(0), After::Runs);
  add("tkrGetVelocity", G::C, [](Ctx &c) {
    double v[7];
    return Int(tkrGetVelocity(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], c.id));
  }, Is(0), After::Runs);
  add("tkrGetEnc", G::C, [](Ctx &c) {
    int e[3];
    return Int(tkrGetEnc(&e[0], &e[1], &e[2], c.id));
  }, Is(0), After::Runs);
  add("tkrWaitForTick", G::C, [](Ctx &c) {
    tkrWaitForTick(c.id);
    return Done();
  }, Is(0), After::Runs);

  // ---- initialisation and regulation
  add("tkrCalvex", G::CProcedures, [](Ctx &c) { return Int(tkrCalvex(c.id)); }, Is(0), After::Runs);
  add("tkrCheckInit", G::CProcedures, [](Ctx &c) { return Int(tkrCheckInit(c.id)); }, Is(0), After::Runs);
  add("tkrSequentialInit", G::CProcedures, [](Ctx &c) {
    bool direction[8];
    int velocity[8];
    double damping[8];
    for (int i = 0; i < 8; ++i) {
      direction[i] = true;
      velocity[i] = 400000;
      damping[i] = 0.0;
    }
    return Int(tkrSequentialInit(direction, velocity, damping, nullptr, c.id));
  }, Is(0), After::Runs);
  add("tkrCustomInit", G::CProcedures, [](Ctx &c) {
    bool direction[8];
    for (bool &d : direction) d = true;
    return Int(tkrCustomInit(direction, 0, nullptr, nullptr, nullptr, c.id));
  }, Is(0), After::Runs);
  add("tkrStart", G::C, [](Ctx &c) { return Int(tkrStart(c.id)); }, Is(0), After::Runs);
  add("tkrStop", G::C, [](Ctx &c) { return Int(tkrStop(false, c.id)); }, Is(0), After::Stopped);
  add("tkrHold", G::C, [](Ctx &c) { return Int(tkrHold(c.id)); }, Is(0), After::Runs);
  add("tkrLock", G::CProcedures, [](Ctx &c) { return Int(tkrLock(0x07, false, c.id)); }, Is(0),
      After::Runs);
  add("tkrEnableFilter", G::C, [](Ctx &c) { return Int(tkrEnableFilter(true, c.id)); }, Is(0), After::Runs);
  add("tkrRegulatePos", G::C, [](Ctx &c) { return Int(tkrRegulatePos(true, c.id)); }, Is(0), After::Runs);
  add("tkrRegulateRot", G::C, [](Ctx &c) { return Int(tkrRegulateRot(true, c.id)); }, Is(0), After::Runs);
  add("tkrRegulateGrip", G::C, [](Ctx &c) { return Int(tkrRegulateGrip(true, c.id)); }, Is(0),
      After::Runs);

  // ---- forces
  add("tkrSetForceAndTorqueAndGripperForce", G::C,
      [](Ctx &c) { return Int(tkrSetForceAndTorqueAndGripperForce(0, 0, 0, 0, 0, 0, 0, c.id)); }, kOk,
      After::Runs);
  add("tkrSetForceAndWristJointTorquesAndGripperForce", G::C,
      [](Ctx &c) { return Int(tkrSetForceAndWristJointTorquesAndGripperForce(0, 0, 0, 0, 0, 0, 0, c.id)); },
      kOk, After::Runs);

  // ---- moves and tracking, to where the device is
  add("tkrMoveToPos", G::C,
      [](Ctx &c) { return Int(tkrMoveToPos(c.pose[0], c.pose[1], c.pose[2], true, c.id)); },
      Is(0), After::Runs);
  add("tkrMoveToRot", G::C,
      [](Ctx &c) { return Int(tkrMoveToRot(c.pose[3], c.pose[4], c.pose[5], true, c.id)); },
      Is(0), After::Runs);
  add("tkrMoveToGrip", G::C, [](Ctx &c) { return Int(tkrMoveToGrip(c.pose[6], true, c.id)); }, Is(0),
      After::Runs);
  add("tkrMoveTo", G::C, [](Ctx &c) { return Int(tkrMoveTo(c.pose, true, c.id)); }, Is(0), After::Runs);
  add("tkrMoveToEnc", G::C,
      [](Ctx &c) { return Int(tkrMoveToEnc(c.enc[0], c.enc[1], c.enc[2], true, c.id)); },
      Is(0), After::Runs);
  add("tkrMoveToAllEnc", G::C, [](Ctx &c) {
    int e[8];
    for (int i = 0; i < 8; ++i) e[i] = c.enc[i];
    return Int(tkrMoveToAllEnc(e, true, c.id));
  }, Is(0), After::Runs);
  add("tkrTrackPos", G::C,
      [](Ctx &c) { return Int(tkrTrackPos(c.pose[0], c.pose[1], c.pose[2], c.id)); }, kOk,
      After::Runs);
  add("tkrTrackRot", G::C,
      [](Ctx &c) { return Int(tkrTrackRot(c.pose[3], c.pose[4], c.pose[5], c.id)); }, kOk,
      After::Runs);
  add("tkrTrackGrip", G::C, [](Ctx &c) { return Int(tkrTrackGrip(c.pose[6], c.id)); }, kOk, After::Runs);
  add("tkrTrack", G::C, [](Ctx &c) { return Int(tkrTrack(c.pose, c.id)); }, kOk, After::Runs);
  add("tkrTrackEnc", G::C, [](Ctx &c) { return Int(tkrTrackEnc(c.enc[0], c.enc[1], c.enc[2], c.id)); }, kOk,
      After::Runs);
  add("tkrTrackAllEnc", G::C, [](Ctx &c) {
    int e[8];
    for (int i = 0; i < 8; ++i) e[i] = c.enc[i];
    return Int(tkrTrackAllEnc(e, c.id));
  }, kOk, After::Runs);

  // ---- gains and limits, set to what they hold
  add("tkrSetEncPGain", G::C, [](Ctx &c) { return Int(tkrSetEncPGain(tkrGetEncPGain(c.id), c.id)); }, Is(0),
      After::Runs);
  add("tkrSetEncIGain", G::C, [](Ctx &c) { return Int(tkrSetEncIGain(tkrGetEncIGain(c.id), c.id)); }, Is(0),
      After::Runs);
  add("tkrSetEncDGain", G::C, [](Ctx &c) { return Int(tkrSetEncDGain(tkrGetEncDGain(c.id), c.id)); }, Is(0),
      After::Runs);
  add("tkrGetEncPGain", G::C, [](Ctx &c) { return Bool(tkrGetEncPGain(c.id) > 0); }, Is(1), After::Runs);
  add("tkrGetEncIGain", G::C, [](Ctx &c) { return Bool(tkrGetEncIGain(c.id) >= 0); }, Is(1), After::Runs);
  add("tkrGetEncDGain", G::C, [](Ctx &c) { return Bool(tkrGetEncDGain(c.id) >= 0); }, Is(1), After::Runs);
  add("tkrSetMotRatioMax", G::C, [](Ctx &c) { return Int(tkrSetMotRatioMax(tkrGetMotRatioMax(c.id), c.id)); },
      Is(0), After::Runs);
  add("tkrGetMotRatioMax", G::C, [](Ctx &c) { return Bool(tkrGetMotRatioMax(c.id) > 0); }, Is(1),
      After::Runs);
  const struct {
    const char *set, *get;
    int (*setter)(double, double, double, signed char);
    int (*getter)(double *, double *, double *, signed char);
  } limits[] = {{"tkrSetEncMoveParam", "tkrGetEncMoveParam", tkrSetEncMoveParam, tkrGetEncMoveParam},
                {"tkrSetEncTrackParam", "tkrGetEncTrackParam", tkrSetEncTrackParam, tkrGetEncTrackParam},
                {"tkrSetPosMoveParam", "tkrGetPosMoveParam", tkrSetPosMoveParam, tkrGetPosMoveParam},
                {"tkrSetPosTrackParam", "tkrGetPosTrackParam", tkrSetPosTrackParam, tkrGetPosTrackParam}};
  for (const auto &l : limits) {
    auto setter = l.setter;
    auto getter = l.getter;
    add(l.set, G::C, [setter, getter](Ctx &c) {
      double a, v, j;
      getter(&a, &v, &j, c.id);
      return Int(setter(a, v, j, c.id));
    }, Is(0), After::Runs);
    add(l.get, G::C, [getter](Ctx &c) {
      double a, v, j;
      return Int(getter(&a, &v, &j, c.id));
    }, Is(0), After::Runs);
  }

  // ---- priorities
  add("tkrSetPriorities", G::C,
      [](Ctx &c) { return Int(tkrSetPriorities(qxoThreadGetPriority(nullptr), -1, c.id)); }, Is(0),
      After::Runs);
  add("tkrGetPriorities", G::C, [](Ctx &c) {
    int p, q;
    return Int(tkrGetPriorities(&p, &q, c.id));
  }, Is(0), After::Runs);
  return rows;
}

std::vector<Row> AllRows() {
  std::vector<Row> rows = ClassRows();
  for (Row &r : FunctionRows()) rows.push_back(std::move(r));
  return rows;
}

// ====================================================================== running a row

int ThreadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

bool Eventually(const std::function<bool()> &cond) {
  // A bound for a broken build, not a timing assumption.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads status, positions and encoders in a loop until told to stop.
class Reader {
 public:
  explicit Reader(TKR *r) : thread_([this, r] {
    double pose[8], frame[3][3], v[8];
    int32_t enc[8];
    while (!stop_) {
      r->IsRunning();
      r->IsMoving();
      r->GetStopReason();
      r->IsInitialized();
      r->GetPose(pose, frame);
      r->GetEncoders(enc);
      r->GetVelocity(v);
      r->GetPoseRegulated(pose, nullptr);
      r->GetEncodersRegulated(enc);
      r->GetDeviceTime();
      ++loops_;
      // Room for the regulation thread on a machine with few cores.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }) {
    while (loops_ == 0) std::this_thread::yield();
  }
  ~Reader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> loops_{0};
  std::thread thread_;
};

// The procedures' stepped clock with a gate: once armed, the first pause a
// procedure makes past the armed point waits there until the gate opens.
// A call then lands while the procedure is under way however busy the
// machine is, also in a stretch that needs no state lock (a run of pauses
// and direct commands with regulation off).
class GatedClock : public SteppedClock {
 public:
  void Pause(double seconds) override {
    Gate();
    SteppedClock::Pause(seconds);
  }
  // `past` says whether the procedure has got past the point (it is asked
  // on the procedure's thread, outside the gate's lock).
  void Arm(std::function<bool()> past) {
    std::lock_guard<std::mutex> hold(lock_);
    past_ = std::move(past);
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      past_ = nullptr;
    }
    opened_.notify_all();
  }
  bool Parked() const { return parked_; }

 private:
  void Gate() {
    std::function<bool()> past;
    {
      std::lock_guard<std::mutex> hold(lock_);
      past = past_;
    }
    if (!past || !past()) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!past_) return;
    parked_ = true;
    opened_.wait(hold, [this] { return !past_; });
    parked_ = false;
  }

  std::mutex lock_;
  std::condition_variable opened_;
  std::function<bool()> past_;
  std::atomic<bool> parked_{false};
};

class Operations : public ::testing::Test {
 protected:
  // One for the process: a device a failed row leaves open may use it to
  // the end.
  static GatedClock &Clock() {
    static GatedClock *clock = new GatedClock;
    return *clock;
  }
  static void SetUpTestSuite() {
    // Threads the process keeps once a device has been used (the
    // sanitizer's own among them) are there before the first row counts.
    void *rv = nullptr;
    const int id = tkrTestOpen(kType, &rv, nullptr, 0.0, kStep);
    if (id < 0) return;
    Reader reader(static_cast<TKR *>(rv));
    reader.Stop();
    tkrClose(static_cast<signed char>(id));
  }

  // Opens the device, starts regulation and brings it into the state.
  void Enter(Ctx &c, State state, const Row *row) {
    Enter(c, state, row ? row->prepare : nullptr, false);
  }
  // The same with the robotic object made by the application over a device
  // of the haptic table when appMade.
  void Enter(Ctx &c, State state, const std::function<void(Ctx &)> &prepare, bool appMade) {
    void *rv = nullptr, *hv = nullptr;
    const int id = appMade ? tklTestOpen(kType, &hv, 0.0) : tkrTestOpen(kType, &rv, &hv, 0.0, kStep);
    ASSERT_GE(id, 0);
    c.id = static_cast<signed char>(id);
    c.h = static_cast<TKL *>(hv);
    c.appMade = appMade;
    if (appMade) {
      c.r = new TKR(c.h);
      c.r->SetSimulatedTimeStep(kStep);
      ASSERT_EQ(c.r->Open(), 0);
    } else {
      c.r = static_cast<TKR *>(rv);
    }
    c.state = state;
    c.r->SetThreadPriority(-1);
    // The procedures' settling pauses step the clock instead of sleeping.
    Clock().On(*c.r);
    int32_t middle[8];
    for (int i = 0; i < 8; ++i)
      middle[i] = static_cast<int32_t>((static_cast<int64_t>(c.h->GetParam(42 + i)) +
                                        static_cast<int64_t>(c.h->GetParam(50 + i))) / 2);
    ASSERT_EQ(c.h->Preset(middle, 0xFF), 0);
    // A short recipe: the initialisation, the sweeps and the lock
    // procedures drive the axes eight times as fast as the type's own.
    for (int id : {40, 41, 42, 152, 153, 154})
      ASSERT_EQ(c.r->SetParam(id, 8 * c.r->GetParam(id, 0), -1), 0) << id;
    if (prepare) {
      prepare(c);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(c.r->Start(true, false), 0) << tklErrorGetLastStr();
    double p[8];
    ASSERT_EQ(c.r->GetPose(p, nullptr), 0);
    switch (state) {
      case State::Holding:
        break;
      case State::Moving: {
        // A slow move that outlasts the row; the limits go back at once
        // (the move keeps its plan).
        double saved[3];
        for (int k = 0; k < 3; ++k) saved[k] = c.r->GetParam(40 + k, 0);
        ASSERT_EQ(c.r->SetParam(40, 200, -1), 0);
        ASSERT_EQ(c.r->SetParam(41, 100, -1), 0);
        ASSERT_EQ(c.r->SetParam(42, -1, -1), 0);
        int32_t target[8];
        ASSERT_EQ(c.r->GetEncodersRegulated(target), 0);
        target[0] += 3000;
        target[1] -= 3000;
        ASSERT_EQ(c.r->MoveTo(target, false, false), 0);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(c.r->SetParam(40 + k, saved[k], -1), 0);
        ASSERT_TRUE(c.r->IsMoving());
        break;
      }
      case State::Tracking: {
        ASSERT_EQ(c.r->EnableFilter(true), 0);
        p[0] += 0.002;
        ASSERT_GE(c.r->Track(p, false), 0);
        break;
      }
      case State::Constrained:
        ASSERT_EQ(c.r->ConstrainSphere(p, 0.005), 0) << tklErrorGetLastStr();
        break;
      case State::Joystick:
        ASSERT_EQ(c.r->Joystick2D(p), 0) << tklErrorGetLastStr();
        break;
    }
    const int32_t modes[] = {TKR_MODE_HOLD, TKR_MODE_ENC_MOVE, TKR_MODE_CART_TRACK, TKR_MODE_CONSTRAINT,
                             TKR_MODE_JOYSTICK};
    ASSERT_EQ(tkrAccess::Impl(*c.r).flags.mode.load(), modes[static_cast<int>(state)]);
  }

  // The device time the regulation published moves on.
  static bool Ticking(TKR *r) {
    const double t0 = r->GetDeviceTime();
    for (int i = 0; i < 5; ++i) r->WaitForTick();
    return r->GetDeviceTime() > t0;
  }

  void RunRow(const Row &row, State state, TempDir &files) {
    SCOPED_TRACE(row.decl + (row.label.empty() ? "" : " (" + row.label + ")") + " while " +
                 StateName(state));
    const int threads = ThreadCount();
    Ctx c;
    c.files = &files;
    Enter(c, state, &row);
    if (HasFatalFailure()) {
      if (c.id >= 0) tkrClose(c.id);
      return;
    }
    c.r->GetPose(c.pose, nullptr);
    c.r->GetEncoders(c.enc);
    c.r->GetEncodersRegulated(c.reg);

    Outcome outcome{};
    {
      Reader reader(c.r);
      // Destroying the object under a thread that still uses it is the
      // application's error: the reader ends first.
      if (row.after == After::Gone) reader.Stop();
      tklSetError(TKL_NO_ERROR);
      outcome = row.call(c);
      EXPECT_TRUE(row.expect(outcome, c));
    }
    if (row.after == After::Gone) {
      EXPECT_EQ(_tkr(static_cast<unsigned>(c.id)), nullptr);
      EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }))
          << ThreadCount() << " threads, " << threads << " before";
      return;
    }

    TKR::ITKR &s = tkrAccess::Impl(*c.r);
    EXPECT_FALSE(s.flags.inUse.load());
    EXPECT_EQ(s.flags.directCalls.load(), 0);
    const bool running = c.r->IsRunning();
    if (row.after == After::Runs)
      EXPECT_TRUE(running) << "regulation ended: reason " << c.r->GetStopReason();
    else
      EXPECT_FALSE(running);
    if (running) {
      EXPECT_TRUE(Ticking(c.r)) << "regulation runs but does not cycle";
    } else {
      EXPECT_NE(c.r->GetStopReason(), TKR_STOP_NONE) << "regulation ended without a reason";
    }

    // The device answers a following start and a move.
    if (row.rebind) row.rebind(c);
    EXPECT_EQ(c.r->Start(true, false), 0) << tklErrorGetLastStr();
    int32_t target[8];
    if (c.r->GetEncodersRegulated(target) == 0) {
      target[2] += 200;
      EXPECT_EQ(c.r->MoveTo(target, true, false), 0) << tklErrorGetLastStr();
    } else {
      ADD_FAILURE() << "no regulated targets: " << tklErrorGetLastStr();
    }
    EXPECT_TRUE(c.r->IsRunning());
    EXPECT_EQ(tkrClose(c.id), 0) << tklErrorGetLastStr();
    EXPECT_EQ(_tkr(static_cast<unsigned>(c.id)), nullptr);
    EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
  }
};

struct Case {
  State state;
  Group group;
};

class OperationsWhileRunning : public Operations, public ::testing::WithParamInterface<Case> {};

TEST_P(OperationsWhileRunning, EachRow) {
  const Case k = GetParam();
  TempDir files;
  int ran = 0;
  for (const Row &row : AllRows()) {
    if (row.group != k.group) continue;
    RunRow(row, k.state, files);
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (State s : {State::Holding, State::Moving, State::Tracking, State::Constrained, State::Joystick})
    for (Group g : {Group::Device, Group::Motion, Group::Procedures, Group::Calibrations, Group::C,
                    Group::CProcedures})
      cases.push_back({s, g});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, OperationsWhileRunning, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(StateName(info.param.state)) + GroupName(info.param.group);
                         });

// ====================================================================== the guard

TEST(OperationsTable, HasARowForEveryOperationAndFunction) {
  const std::string dir = TKR_PUBLIC_HEADERS;
  const std::vector<Decl> functions = TkrFunctions(dir);
  const std::vector<Decl> members = TKRMembers(dir);
  // A reader that finds next to nothing has lost its way in the headers.
  ASSERT_GE(functions.size(), 60u) << "tkr functions read from " << dir;
  ASSERT_GE(members.size(), 100u) << "TKR operations read from " << dir;
  std::set<std::string> declared = Keys(functions, "");
  for (const std::string &k : Keys(members, "TKR::")) declared.insert(k);

  std::set<std::string> covered;
  for (const Row &r : AllRows()) covered.insert(r.decl);
  for (const std::string &d : declared)
    EXPECT_TRUE(covered.count(d)) << d << " is declared in the public headers but has no row";
  for (const std::string &c : covered)
    EXPECT_TRUE(declared.count(c)) << c << " has a row but is not declared in the public headers";
  // The layer's own count of its functions.
  EXPECT_EQ(Keys(functions, "").size(), 62u);
}

// The reader of the guard itself: overloads, defaults, arrays, macros.
TEST(OperationsTable, ReadsDeclarationsAsTheCompilerWould) {
  Decl d;
  ASSERT_TRUE(ParseDecl("  int GetPose(double pose[8], double frame[3][3] = nullptr)", &d));
  EXPECT_EQ(d.name, "GetPose");
  EXPECT_EQ(d.types, "double[],double[][]");
  ASSERT_TRUE(
      ParseDecl("int ConstrainCurve(const std::vector<std::array<double, 3>> &points, double t)", &d));
  EXPECT_EQ(d.types, "std::vector<std::array<double,3>>&,double");
  ASSERT_TRUE(ParseDecl(Code("TKL_API int tkrStop(bool keepForces, signed char ID TKL_CURRENT)"), &d));
  EXPECT_EQ(d.name, "tkrStop");
  EXPECT_EQ(d.types, "bool,signedchar");
  ASSERT_TRUE(ParseDecl("TKL_API TKR *_tkr(unsigned int index)", &d));
  EXPECT_EQ(d.name, "_tkr");
  ASSERT_TRUE(ParseDecl("static double GetTime()", &d));
  EXPECT_EQ(d.types, "");
  EXPECT_FALSE(ParseDecl("TKR &operator=(const TKR &) = delete", &d));
  ASSERT_TRUE(ParseDecl("int Open(std::string address, uint16_t port, int type)", &d));
  EXPECT_EQ(d.types, "std::string,uint16_t,int");
  std::vector<Decl> two = {{"Hold", "int32_t[],bool"}, {"Hold", "bool"}, {"Idle", ""}};
  EXPECT_EQ(Keys(two, "TKR::"),
            (std::set<std::string>{"TKR::Hold(int32_t[],bool)", "TKR::Hold(bool)", "TKR::Idle"}));
}

// ====================================================================== the haptic layer's configuration

struct HapticRow {
  const char *name;
  std::function<int(Ctx &)> call;
};

std::vector<HapticRow> HapticRows() {
  return {
      {"SetDefaultConfig", [](Ctx &c) { return c.h->SetDefaultConfig(kType); }},
      {"SetConfig",
       [](Ctx &c) {
         std::vector<double> config(static_cast<size_t>(c.h->GetConfigSize()));
         c.h->GetConfig(config.data());
         return c.h->SetConfig(config.data());
       }},
      {"ReloadConfig", [](Ctx &c) { return c.h->ReloadConfig(false); }},
      {"ReloadConfig reconfiguring", [](Ctx &c) { return c.h->ReloadConfig(true); }},
      {"ReadConfig", [](Ctx &c) { return c.h->ReadConfig(); }},
      {"ReadConfigFromFile",
       [](Ctx &c) { return c.h->ReadConfigFromFile(c.files->Path("config.xml")); }},
      {"SetMemoryModel", [](Ctx &c) { return c.h->SetMemoryModel(2); }},
      {"ControllerSetDevice", [](Ctx &c) { return c.h->ControllerSetDevice(kType); }},
      {"Close", [](Ctx &c) { return c.h->Close(); }},
      {"tklReadConfigFromFile",
       [](Ctx &c) {
         tklEnableExpertMode();
         const int result = tklReadConfigFromFile(c.files->Path("config.xml").c_str(), c.id);
         const int error = tklErrorGetLast();
         tklDisableExpertMode();
         tklSetError(error);
         return result;
       }},
  };
}

class HapticConfiguration : public Operations, public ::testing::WithParamInterface<State> {};

// Refused while the regulation thread drives the device: nothing of the
// configuration changes and regulation goes on.
TEST_P(HapticConfiguration, IsRefusedWhileRegulationRuns) {
  TempDir files;
  for (const HapticRow &row : HapticRows()) {
    SCOPED_TRACE(row.name);
    Ctx c;
    c.files = &files;
    Enter(c, GetParam(), nullptr);
    if (HasFatalFailure()) {
      if (c.id >= 0) tkrClose(c.id);
      return;
    }
    ASSERT_EQ(c.h->WriteConfigToFile(files.Path("config.xml")), 0);
    const int size = c.h->GetConfigSize();
    std::vector<double> before(static_cast<size_t>(size)), after(static_cast<size_t>(size));
    ASSERT_GE(c.h->GetConfig(before.data()), 0);
    void *base = c.h->GetHandle(1);
    void *memory = c.h->GetHandle(5);
    {
      Reader reader(c.r);
      tklSetError(TKL_NO_ERROR);
      EXPECT_EQ(row.call(c), -1);
      EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
    }
    EXPECT_TRUE(c.r->IsRunning());
    EXPECT_TRUE(Ticking(c.r));
    EXPECT_EQ(c.h->GetHandle(1), base);
    EXPECT_EQ(c.h->GetHandle(5), memory);
    ASSERT_EQ(c.h->GetConfigSize(), size);
    ASSERT_GE(c.h->GetConfig(after.data()), 0);
    EXPECT_EQ(before, after);
    EXPECT_EQ(tkrClose(c.id), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HapticConfiguration,
                         ::testing::Values(State::Holding, State::Moving, State::Tracking,
                                           State::Constrained, State::Joystick),
                         [](const ::testing::TestParamInfo<State> &info) { return StateName(info.param); });

// Once regulation has let go of the device the same operations work, and a
// following start regulates the new configuration.
TEST_F(Operations, HapticConfigurationWorksOnceRegulationLetsGo) {
  TempDir files;
  for (const HapticRow &row : HapticRows()) {
    SCOPED_TRACE(row.name);
    Ctx c;
    c.files = &files;
    Enter(c, State::Holding, nullptr);
    if (HasFatalFailure()) {
      if (c.id >= 0) tkrClose(c.id);
      return;
    }
    ASSERT_EQ(c.h->WriteConfigToFile(files.Path("config.xml")), 0);
    ASSERT_EQ(c.r->Stop(true), 0);
    EXPECT_GE(row.call(c), 0) << tklErrorGetLastStr();
    if (c.h->IsOpen()) {
      int32_t middle[8];
      for (int i = 0; i < 8; ++i)
        middle[i] = static_cast<int32_t>((static_cast<int64_t>(c.h->GetParam(42 + i)) +
                                          static_cast<int64_t>(c.h->GetParam(50 + i))) / 2);
      c.h->Preset(middle, 0xFF);
      EXPECT_EQ(c.r->Start(true, false), 0) << tklErrorGetLastStr();
      EXPECT_TRUE(Ticking(c.r));
    }
    EXPECT_EQ(tkrClose(c.id), 0);
  }
}

// A robotic device the application made itself over a device of the
// haptic table: closing that device through the table while its regulation
// runs is refused, and goes through once regulation has ended.
TEST_F(Operations, ClosingADeviceUnderARegulationOutsideTheTableIsRefused) {
  void *hv = nullptr;
  const int id = tklTestOpen(kType, &hv, 0.0);
  ASSERT_GE(id, 0);
  TKL *h = static_cast<TKL *>(hv);
  int32_t middle[8];
  for (int i = 0; i < 8; ++i)
    middle[i] = static_cast<int32_t>((static_cast<int64_t>(h->GetParam(42 + i)) +
                                      static_cast<int64_t>(h->GetParam(50 + i))) / 2);
  ASSERT_EQ(h->Preset(middle, 0xFF), 0);
  {
    TKR r(h);
    r.SetThreadPriority(-1);
    r.SetSimulatedTimeStep(kStep);
    ASSERT_EQ(r.Open(), 0);
    ASSERT_EQ(r.Start(true, false), 0) << tklErrorGetLastStr();
    {
      Reader reader(&r);
      tklSetError(TKL_NO_ERROR);
      EXPECT_EQ(tklClose(static_cast<signed char>(id)), -1);
      EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
    }
    EXPECT_TRUE(r.IsRunning());
    EXPECT_TRUE(Ticking(&r));
    EXPECT_EQ(r.Stop(false), 0);
    r.SetDevice(nullptr);
  }
  EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
}

// ====================================================================== a procedure owns the device

// The procedures, each run on a thread of its own on a device whose
// regulation holds, as an application runs one while its other threads go
// on calling. Each returns what the procedure returned and the error it
// left on its thread.
struct ProcedureKind {
  const char *name;
  std::function<Outcome(Ctx &)> run;
  std::function<void(Ctx &)> prepare;  // before regulation starts
  bool runsAfter;                       // regulation still runs after it ended by itself
};

std::vector<ProcedureKind> ProcedureKinds() {
  return {
      {"Calvex",
       [](Ctx &c) { return Int(c.appMade ? c.r->Calvex(nullptr, true, false, false) : tkrCalvex(c.id)); },
       nullptr, true},
      {"SequentialInit", SequentialInit, nullptr, true},
      {"Lock", [](Ctx &c) { return Int(c.r->Lock(0x07, false, 0.2, false)); }, nullptr, true},
      // The DAC search needs motors that move the axes: the test plant's,
      // whose axes break away some steps into each search (regulation is
      // stopped meanwhile).
      {"CalibrateDAC",
       [](Ctx &c) {
         uint16_t offset[8], down[8], up[8];
         return Int(c.r->CalibrateDAC(0x03, 5.0, 0.05, offset, down, up));
       },
       [](Ctx &c) {
         c.plant = SimPlant::Install(c.h);
         ASSERT_NE(c.plant, nullptr);
         c.plant->MotorDriven = 0x07;
         c.plant->Breakaway = 40;
         c.plant->Creep = 10;
       },
       false},
  };
}

// What the device is left in after the row and the procedure.
enum class Then {
  AsAlone,  // as the procedure leaves it when nothing interferes
  Stopped,  // regulation stopped
  Gone,     // the robotic object no longer exists
};

// How a row's call meets the procedure. At the chosen moment the test
// takes the state lock, which stands the regulation (and with it the
// procedure's moves and waits) still, makes sure the procedure is still
// under way and lets the call go.
enum class Meets {
  Ending,      // the call ends regulation and may wait for the procedure:
               // the lock is let go once the call has reached it
  AtOnce,      // the call returns at once: the lock is let go after it
  Throughout,  // the call repeats while the procedure goes on (no lock)
};

// A call on another thread while the procedure owns the device.
struct OwnedRow {
  std::string label;
  std::function<Outcome(Ctx &)> call;
  Expect expect;
  Meets meets;
  int procedureError;  // 0: the procedure returns 0; else -1 with this error
  Then then;
  int moments;         // runs, each calling at another moment of the procedure
  bool appMade;        // on a robotic object the application made
  // The call is refused because the procedure owns the device: a run
  // counts only when the procedure still owned it once the call returned
  // (it may let go through a stretch that needs no state lock, on a busy
  // machine before the moment the test chose).
  bool needsOwner = false;
};

std::vector<OwnedRow> OwnedRows() {
  const int spread = 20;  // the calls that end the procedure, at varied moments
  return {
      // Ending regulation ends the procedure: it returns at once with
      // "regulation is not running", and the device is usable.
      {"TKR::Stop", [](Ctx &c) { return Int(c.r->Stop(false)); }, Is(0), Meets::Ending, TKL_NO_REGULATION,
       Then::Stopped, spread, false},
      {"tkrStop", [](Ctx &c) { return Int(tkrStop(false, c.id)); }, Is(0), Meets::Ending,
       TKL_NO_REGULATION, Then::Stopped, 3, false},
      {"TKR::Close", [](Ctx &c) { return Int(c.r->Close(false)); }, Is(0), Meets::Ending,
       TKL_NO_REGULATION, Then::Stopped, 3, false},
      // Closing or destroying the object ends the procedure the same way,
      // and nothing it touches goes before it has left.
      {"tkrClose", [](Ctx &c) { return Int(tkrClose(c.id)); }, Is(0), Meets::Ending, TKL_NO_REGULATION,
       Then::Gone, spread, false},
      {"delete",
       [](Ctx &c) {
         delete c.r;
         return Done();
       },
       Is(0), Meets::Ending, TKL_NO_REGULATION, Then::Gone, spread, true},
      // The haptic device stays while a procedure uses it.
      {"tklClose", [](Ctx &c) { return Int(tklClose(c.id)); }, Fails(TKL_DEVICE_NOT_READY), Meets::AtOnce,
       0, Then::AsAlone, 1, false, true},
      {"TKL::Close", [](Ctx &c) { return Int(c.h->Close()); }, Fails(TKL_DEVICE_NOT_READY),
       Meets::AtOnce, 0, Then::AsAlone, 3, false, true},
      {"tklClose under an object of the application", [](Ctx &c) { return Int(tklClose(c.id)); },
       Fails(TKL_DEVICE_NOT_READY), Meets::AtOnce, 0, Then::AsAlone, 3, true, true},
      // So does the robotic object's binding.
      // One that came too late and was taken binds the device back.
      {"TKR::SetDevice none",
       [](Ctx &c) {
         const Outcome o = Int(c.r->SetDevice(nullptr));
         if (o.rc == 0) c.r->SetDevice(c.h);
         return o;
       },
       Fails(TKL_DEVICE_IN_USE), Meets::AtOnce, 0, Then::AsAlone, 1, false, true},
      {"TKR::SetDevice another",
       [](Ctx &c) {
         TKL other;
         if (other.Simulate(kType, -1) < 0) return Outcome{-2, tklErrorGetLast()};
         const Outcome o = Int(c.r->SetDevice(&other));
         if (o.rc == 0) c.r->SetDevice(c.h);
         return o;
       },
       Fails(TKL_DEVICE_IN_USE), Meets::AtOnce, 0, Then::AsAlone, 1, false, true},
      // A second procedure is refused before it touches anything; the
      // priorities are read and set all the while the procedure runs (and
      // starts and stops regulation).
      {"tkrCalvex",
       [](Ctx &c) {
         // Again and again, clear of the procedure's end (which may come
         // abruptly after a long pause): a call after it would start a
         // procedure indeed.
         Outcome o{};
         do {
           o = Int(tkrCalvex(c.id));
         } while (o.rc == -1 && o.error == TKL_DEVICE_IN_USE && c.procedureBefore(0.5));
         return o;
       },
       Fails(TKL_DEVICE_IN_USE), Meets::Throughout, 0, Then::AsAlone, 1, false, true},
      {"tkrGetPriorities",
       [](Ctx &c) {
         Outcome o{};
         do {
           int p, q;
           o = Int(tkrGetPriorities(&p, &q, c.id));
         } while (o.rc == 0 && c.procedureBefore(2.0));
         return o;
       },
       Is(0), Meets::Throughout, 0, Then::AsAlone, 1, false},
      {"tkrSetPriorities",
       [](Ctx &c) {
         const int mine = qxoThreadGetPriority(nullptr);
         // Real-time priorities are refused here: applying one fails, the
         // point is what the call touches meanwhile.
         do {
           tkrSetPriorities(mine, QXO_THREAD_PRIORITY_DEFAULT, c.id);
         } while (c.procedureBefore(2.0));
         return Int(tkrSetPriorities(mine, -1, c.id));
       },
       Is(0), Meets::Throughout, 0, Then::AsAlone, 1, false},
      // A wait that can never time out is refused at once.
      {"TKR::WaitForTargetReached with a time-out that is not a number",
       [](Ctx &c) {
         int32_t far[8];
         for (int i = 0; i < 8; ++i) far[i] = c.enc[i] + (i == 0 ? 1000000 : 0);
         const bool reached = c.r->WaitForTargetReached(far, 0, 0x01, std::nan(""));
         return Outcome{reached ? 0 : -1, reached ? 0 : tklErrorGetLast()};
       },
       Fails(TKL_INVALID), Meets::AtOnce, 0, Then::AsAlone, 1, false},
  };
}

class WhileAProcedureRuns : public Operations, public ::testing::WithParamInterface<int> {
 protected:
  // How far a procedure has got: the device time regulation published plus
  // the procedures' clock, both of which only it moves on.
  static double Progress(const Ctx &c) { return c.r->GetDeviceTime() + Clock().Elapsed(); }

  // The progress a procedure of the kind makes from start to end when
  // nothing interferes, 0 when it fails. It varies from run to run with the
  // cycles regulation runs while the procedure waits (a busy machine runs
  // more): the shortest of a few runs.
  double Span(const ProcedureKind &kind, TempDir &files) {
    static std::map<std::string, double> spans;
    auto known = spans.find(kind.name);
    if (known != spans.end()) return known->second;
    double shortest = 0.0;
    for (int run = 0; run < 3; ++run) {
      Ctx c;
      c.files = &files;
      Enter(c, State::Holding, kind.prepare, false);
      if (HasFatalFailure()) {
        if (c.id >= 0) tkrClose(c.id);
        return 0.0;
      }
      c.r->GetEncoders(c.enc);
      const double start = Progress(c);
      Outcome o;
      {
        Reader reader(c.r);
        o = kind.run(c);
      }
      EXPECT_EQ(o.rc, 0) << kind.name << " alone: error " << o.error << " (" << tklErrorGetStr(o.error)
                         << ")";
      const double span = Progress(c) - start;
      EXPECT_EQ(tkrClose(c.id), 0);
      if (o.rc != 0) return 0.0;
      if (run == 0 || span < shortest) shortest = span;
    }
    spans[kind.name] = shortest;
    return shortest;
  }

  // The row called once, at `fraction` of the procedure's progress; false
  // when the procedure had ended before (the run counts for nothing).
  bool RunOwned(const OwnedRow &row, const ProcedureKind &kind, double span, double fraction,
                TempDir &files) {
    SCOPED_TRACE(row.label + " while " + kind.name + " runs, at " + std::to_string(fraction));
    const int threads = ThreadCount();
    Ctx c;
    c.files = &files;
    Enter(c, State::Holding, kind.prepare, row.appMade);
    auto discard = [&c] {
      if (c.appMade) {
        delete c.r;
        if (c.id >= 0) tklClose(c.id);
      } else if (c.id >= 0) {
        tkrClose(c.id);
      }
    };
    if (HasFatalFailure()) {
      discard();
      return true;
    }
    c.r->GetPose(c.pose, nullptr);
    c.r->GetEncoders(c.enc);
    c.r->GetEncodersRegulated(c.reg);
    TKR::ITKR &s = tkrAccess::Impl(*c.r);

    std::atomic<bool> done{false};
    Outcome procedure{};
    Outcome outcome{};
    bool during = false;
    // The procedure was seen interrupted (the flag lasts until it ends).
    bool sawInterrupt = false;
    // The procedure still owned the device once the row's call returned.
    bool ownedAfter = false;
    std::thread::id ownerThread;
    auto procedureOwns = [&s, &ownerThread] {
      std::lock_guard<std::mutex> hold(s.claimLock);
      return s.flags.inUse && s.claimOwner == ownerThread;
    };
    {
      auto reader = std::make_unique<Reader>(c.r);
      const double start = Progress(c);
      c.procedureBefore = [&](double f) { return !done && Progress(c) < start + f * span; };
      const double moment = start + fraction * span;
      // A call made once waits for the procedure at the moment: at the
      // first pause past it, should it get there first.
      if (row.meets != Meets::Throughout) Clock().Arm([&c, moment] { return Progress(c) >= moment; });
      std::thread owner([&] {
        procedure = kind.run(c);
        done = true;
      });
      ownerThread = owner.get_id();
      // The procedure owns the device, then has got as far as asked.
      while (!s.flags.inUse && !done) std::this_thread::yield();
      while (!done && !Clock().Parked() && Progress(c) < moment)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      // Destroying the object under a thread that still reads it is the
      // application's error: the reader ends first.
      if (row.then == Then::Gone) reader.reset();
      tklSetError(TKL_NO_ERROR);
      if (row.meets == Meets::Throughout) {
        during = !done;
        if (during) {
          outcome = row.call(c);
          ownedAfter = procedureOwns();
        }
      } else {
        // The call is made on a thread of its own, so that this one takes
        // no other lock while it holds the state lock.
        void *const state = s.stateLock;
        qxoLockAcquire(state);
        during = !done;
        if (during) {
          std::atomic<bool> returned{false};
          std::thread caller([&] {
            outcome = row.call(c);
            returned = true;
          });
          // The object is not freed while the state lock is held here.
          for (;;) {
            if (s.flags.interrupted) sawInterrupt = true;
            if (returned || (row.meets == Meets::Ending && (sawInterrupt || done))) break;
            std::this_thread::yield();
          }
          ownedAfter = returned && procedureOwns();
          qxoLockRelease(state);
          Clock().Open();
          caller.join();
        } else {
          qxoLockRelease(state);
        }
      }
      Clock().Open();
      owner.join();
    }
    // A procedure that ended without being interrupted, through a stretch
    // that needs no state lock (a pause, a direct command with regulation
    // off), had left before the call came: too late as well.
    // A call refused for the owner is too late when the owner had let go by
    // the time it returned: it may have been taken.
    const bool tooLate = (row.meets == Meets::Ending && !sawInterrupt && procedure.rc == 0) ||
                         (row.needsOwner && !ownedAfter);
    if (!during || tooLate) {
      if (row.then != Then::Gone || !during) {
        discard();
      } else if (c.appMade && c.id >= 0) {
        tklClose(c.id);  // the object went; its haptic device stays
      }
      return false;
    }
    EXPECT_TRUE(row.expect(outcome, c));
    if (row.procedureError == 0) {
      EXPECT_EQ(procedure.rc, 0) << "the procedure failed with error " << procedure.error << " ("
                                 << tklErrorGetStr(procedure.error) << ")";
    } else {
      EXPECT_EQ(procedure.rc, -1);
      EXPECT_EQ(procedure.error, row.procedureError) << tklErrorGetStr(procedure.error);
    }

    if (row.then == Then::Gone) {
      if (c.appMade) {
        EXPECT_EQ(tklClose(c.id), 0) << tklErrorGetLastStr();
      } else {
        EXPECT_EQ(_tkr(static_cast<unsigned>(c.id)), nullptr);
      }
      EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }))
          << ThreadCount() << " threads, " << threads << " before";
      return true;
    }

    EXPECT_FALSE(s.flags.inUse.load());
    EXPECT_EQ(s.flags.directCalls.load(), 0);
    const bool running = c.r->IsRunning();
    if (row.then == Then::AsAlone && kind.runsAfter) {
      EXPECT_TRUE(running) << "regulation ended: reason " << c.r->GetStopReason();
      EXPECT_TRUE(Ticking(c.r)) << "regulation runs but does not cycle";
    } else {
      EXPECT_FALSE(running);
      EXPECT_NE(c.r->GetStopReason(), TKR_STOP_NONE) << "regulation ended without a reason";
    }
    // The device is usable: an ended procedure runs again to its end (an
    // initialisation cut short leaves the device uninitialised); then it
    // answers a start and a move, and closes.
    if (row.procedureError != 0) {
      const Outcome again = kind.run(c);
      EXPECT_EQ(again.rc, 0) << kind.name << " again: error " << again.error << " ("
                             << tklErrorGetStr(again.error) << ")";
    }
    EXPECT_EQ(c.r->Start(true, false), 0) << tklErrorGetLastStr();
    int32_t target[8];
    if (c.r->GetEncodersRegulated(target) == 0) {
      target[2] += 200;
      EXPECT_EQ(c.r->MoveTo(target, true, false), 0) << tklErrorGetLastStr();
    } else {
      ADD_FAILURE() << "no regulated targets: " << tklErrorGetLastStr();
    }
    if (c.appMade) {
      delete c.r;
      EXPECT_EQ(tklClose(c.id), 0) << tklErrorGetLastStr();
    } else {
      EXPECT_EQ(tkrClose(c.id), 0) << tklErrorGetLastStr();
      EXPECT_EQ(_tkr(static_cast<unsigned>(c.id)), nullptr);
    }
    EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
    return true;
  }
};

// Each row while each procedure runs; the rows that end the procedure at
// moments spread over the whole initialisation (a few moments for the
// other procedures).
TEST_P(WhileAProcedureRuns, EachRow) {
  const ProcedureKind kind = ProcedureKinds()[static_cast<size_t>(GetParam())];
  TempDir files;
  const double span = Span(kind, files);
  ASSERT_GT(span, 0.0) << kind.name << " does not run alone";
  const bool initialisation = std::string(kind.name) == "Calvex";
  for (const OwnedRow &row : OwnedRows()) {
    const int n = initialisation ? row.moments : std::min(row.moments, 3);
    for (int k = 0; k < n; ++k) {
      // Spread over the first 85 %, clear of the procedure's end. A run
      // that came too late is made again a little earlier: a procedure's
      // progress varies with the machine's load (the cycles regulation runs
      // while it waits), and one may end short of a moment the span
      // measured before put near its end.
      bool during = false;
      for (int attempt = 0; attempt < 5 && !during; ++attempt)
        during = RunOwned(row, kind, span, 0.85 * (k + 0.5) / n * (1.0 - 0.2 * attempt), files);
      EXPECT_TRUE(during) << row.label << " while " << kind.name
                          << ": the procedure always ended before the moment";
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WhileAProcedureRuns, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(ProcedureKinds()[static_cast<size_t>(info.param)].name);
                         });

}  // namespace
