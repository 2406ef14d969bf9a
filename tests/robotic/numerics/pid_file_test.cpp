// The encoder PID controller's "Control" section of the robotic settings
// file: what is written for equal and differing axes, and what a load of
// full, partial and hostile sections gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qxxml.h"
#include "support/TempFiles.h"
#include "tkrControllerPID.h"

namespace {

using quorvex::controllerPID;
using quorvex::XML::manager;

// Takes a PID controller's parameters through files in a temporary directory: saved text is
// compared with expected fragments, and hand-written or saved text is loaded into another
// controller. Save and Load put the XML cursor on a Quorvex element, let the controller write or
// read its Control section below it, and check that the cursor is back on Quorvex afterwards. The
// ids listed here hold one value per axis; id 15, the derivative window, is shared by the axes and
// so is set and compared separately.
const int kIds[] = {0, 1, 2, 3, 11, 12, 13, 14};

// Saves the controller below a "Quorvex" element and returns the file.
std::string Save(controllerPID &pid, const TempDir &dir) {
  const std::string path = dir.Path("pid.xml");
  manager xml;
  xml.open(path);
  xml.clear();
  xml.gotoChild("Quorvex", 0, true);
  EXPECT_EQ(pid.saveParam(&xml), 0);
  std::string name;
  xml.getName(&name);
  EXPECT_EQ(name, "Quorvex") << "the cursor comes back where it was";
  EXPECT_EQ(xml.close(), 0);
  return ReadBytes(path);
}

// Loads a document text into a fresh controller.
void Load(controllerPID &pid, const TempDir &dir, const std::string &text) {
  const std::string path = dir.Path("in.xml");
  WriteBytes(path, text);
  manager xml;
  xml.open(path);
  xml.release();
  // ASSERT leaves only this function, so without a Quorvex element the calling test would go on
  // with a controller that was never loaded.
  ASSERT_EQ(xml.gotoChild("Quorvex", 0, false), 0);
  EXPECT_EQ(pid.loadParam(&xml), 0);
  std::string name;
  xml.getName(&name);
  EXPECT_EQ(name, "Quorvex") << "the cursor comes back where it was";
}

TEST(ControllerFile, EqualAxesWriteOneDefaultAndEightEmptyAxes) {
  TempDir dir;
  controllerPID pid;
  const std::string text = Save(pid, dir);
  // A fragment, so whatever stands before the Quorvex element is not pinned.
  const std::string want =
      "<Quorvex>\n\t<Control>\n\t\t<Default>\n"
      "\t\t\t<MotorZeroVal>2048</MotorZeroVal>\n\t\t\t<MotorValMax>2047</MotorValMax>\n"
      "\t\t\t<MotorRatioMax>1</MotorRatioMax>\n\t\t\t<MotorRatio>1</MotorRatio>\n"
      "\t\t\t<Kp>4</Kp>\n\t\t\t<Ki>2</Ki>\n\t\t\t<Kd>0.05</Kd>\n\t\t\t<MaxI>500</MaxI>\n"
      "\t\t\t<VelDt>0.015</VelDt>\n\t\t</Default>\n"
      "\t\t<AXIS0 />\n\t\t<AXIS1 />\n\t\t<AXIS2 />\n\t\t<AXIS3 />\n"
      "\t\t<AXIS4 />\n\t\t<AXIS5 />\n\t\t<AXIS6 />\n\t\t<AXIS7 />\n"
      "\t</Control>\n</Quorvex>\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
}

TEST(ControllerFile, OnlyTheAxisThatDiffersGetsAnElement) {
  TempDir dir;
  controllerPID pid;
  // Axis 0 supplies the Default values, so 9.5 against its Kp of 4 is written below AXIS2, and
  // 2000 against 2048 below AXIS5.
  pid.setParam(11, 9.5, 2);
  pid.setParam(0, 2000, 5);
  const std::string text = Save(pid, dir);
  EXPECT_NE(text.find("<AXIS2>\n\t\t\t<Kp>9.5</Kp>\n\t\t</AXIS2>"), std::string::npos) << text;
  EXPECT_NE(text.find("<AXIS5>\n\t\t\t<MotorZeroVal>2000</MotorZeroVal>\n\t\t</AXIS5>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<AXIS1 />"), std::string::npos);

  // Set back to axis 0's value, the next save leaves no trace of it.
  pid.setParam(11, 4, 2);
  EXPECT_EQ(Save(pid, dir).find("<AXIS2>"), std::string::npos);
}

TEST(ControllerFile, SaveThenLoadRestoresEveryAxis) {
  TempDir dir;
  controllerPID a;
  // Every axis gets its own values, such as Kp 100 + 20 + 2.75 = 122.75 on axis 2. Ids 0 and 1
  // keep whole numbers, so 100.25 is stored as 100; the check below therefore compares with what a
  // holds, not with this formula.
  for (int i = 0; i < 8; ++i)
    for (int id : kIds) a.setParam(id, 100 + 10 * i + id * 0.25, i);
  a.setParam(15, 0.02, -1);
  const std::string text = Save(a, dir);
  controllerPID b;
  // 77 is no Kp in the file, so a gain that the load skipped would show.
  b.setParam(11, 77, -1);
  Load(b, dir, text);
  for (int i = 0; i < 8; ++i)
    for (int id : kIds) EXPECT_DOUBLE_EQ(b.getParam(id, i), a.getParam(id, i)) << id << " " << i;
  EXPECT_DOUBLE_EQ(b.getParam(15, 0), 0.02);
  // Integrator limits follow the loaded gains.
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(b.integratorLimit[i], std::fabs(b.MaxI[i] / b.Ki[i]));
}

struct LoadCase {
  const char *what;
  const char *control;  // body of the Quorvex element
  // Axis 0 has no element of its own in these cases, so kp0 shows the Default value and kp3
  // whether AXIS3 overrides it.
  double kp0, kp3, zero3, window;
};

TEST(ControllerFile, PartialAndHostileSectionsLoadTheRestOverDefaults) {
  const LoadCase cases[] = {
      {"no section", "", 4, 4, 2048, 0.015},
      {"empty section", "<Control/>", 4, 4, 2048, 0.015},
      {"default only", "<Control><Default><Kp>7</Kp><VelDt>0.03</VelDt></Default></Control>", 7,
       7, 2048, 0.03},
      {"axis override", "<Control><Default><Kp>7</Kp></Default><AXIS3><Kp>1.5</Kp>"
                        "<MotorZeroVal>2100</MotorZeroVal></AXIS3></Control>",
       7, 1.5, 2100, 0.015},
      {"empty element", "<Control><Default><Kp></Kp></Default><AXIS3><Kp/></AXIS3></Control>", 4,
       4, 2048, 0.015},
      {"motor value not a number",
       "<Control><Default><MotorZeroVal>nan</MotorZeroVal></Default>"
       "<AXIS3><MotorZeroVal>inf</MotorZeroVal></AXIS3></Control>",
       4, 4, 2048, 0.015},
      {"negative window", "<Control><Default><VelDt>-1</VelDt></Default></Control>", 4, 4, 2048,
       0.015},
  };
  for (const LoadCase &c : cases) {
    TempDir dir;
    controllerPID pid;
    for (int id : kIds) pid.setParam(id, 3, -1);  // anything but the defaults
    pid.setParam(15, 0.5, -1);
    Load(pid, dir, std::string("<Quorvex>") + c.control + "</Quorvex>");
    EXPECT_DOUBLE_EQ(pid.getParam(11, 0), c.kp0) << c.what;
    EXPECT_DOUBLE_EQ(pid.getParam(11, 3), c.kp3) << c.what;
    EXPECT_DOUBLE_EQ(pid.getParam(0, 3), c.zero3) << c.what;
    // No case names these two parameters, so their defaults show that a load resets what the
    // section leaves out instead of keeping the 3 set above.
    EXPECT_DOUBLE_EQ(pid.getParam(1, 6), 2047) << c.what;
    EXPECT_DOUBLE_EQ(pid.getParam(14, 6), 500) << c.what;
    EXPECT_DOUBLE_EQ(pid.getParam(15, 0), c.window) << c.what;
  }
}

}  // namespace
