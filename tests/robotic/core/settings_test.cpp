// The robotic settings file: the document a configured device writes, a
// load and save that reproduce it, and what loads of partial, foreign,
// missing and unreadable files do to the device and to the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "haptic/core/tklError.h"
#include "robotic/numerics/tkrMotion.h"
#include "support/TempFiles.h"
#include "tests/robotic/support.h"
#include "tkrConstraint.h"
#include "tkrControllerPID.h"

namespace {

// Robotic settings are saved and loaded as XML and compared byte for byte with a golden document
// kept in a data directory beside this source. State() saves the device to a scratch file, so
// equal results before and after a load show that nothing the file holds has changed. Edit() and
// Cut() turn the golden text into partial or foreign variants for a table of loads. A refused load
// must leave the device as it was, and no load may write its input. Paths are built from __FILE__,
// so the source tree must still be in place when the tests run.
std::string DataPath(const char *name) {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/')) + "/data/" + name;
}

// Holds what a device made with Make(33) writes, so a change to the format or to those values
// shows up as a difference.
const char kGolden[] = "settings_type33.xml";

class Settings : public SimRobot {
 protected:
  // Everything the file holds, as a fresh save of the device writes it.
  std::string State() {
    // Each call overwrites this one file; the tests keep their inputs under other names.
    const std::string path = dir_.Path("state.xml");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r_->SaveParam(path.c_str()), 0);
    return ReadBytes(path);
  }
  TempDir dir_;
};

TEST_F(Settings, AConfiguredDeviceWritesTheGoldenDocument) {
  Make(33);
  const std::string golden = ReadBytes(DataPath(kGolden));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(State(), golden);
}

TEST_F(Settings, LoadThenSaveReproducesTheFile) {
  Make(104);  // another device, other values
  const std::string golden = ReadBytes(DataPath(kGolden));
  const std::string path = dir_.Path("in.xml");
  WriteBytes(path, golden);
  ASSERT_EQ(r_->LoadParam(path.c_str()), 0);
  EXPECT_EQ(State(), golden);
  EXPECT_EQ(ReadBytes(path), golden) << "loading never writes the file";
  TKRInitParams recipe;
  ASSERT_EQ(r_->GetInitParams(&recipe), 0);
  EXPECT_EQ(recipe.Valid, 1);
  // Loading puts a new controller in place, which must take over the axis mask the device already
  // had.
  EXPECT_EQ(S().pid->mask, r_->GetRegMask()) << "the new controller regulates the device's axes";
}

TEST_F(Settings, SavingReportsAFailedWriteAndReplacesTheFileWhole) {
  Make(33);
  const std::string nowhere = dir_.Path("missing/dir/settings.xml");
  tklSetError(0);
  EXPECT_EQ(r_->SaveParam(nowhere.c_str()), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  EXPECT_EQ(r_->SaveParam(dir_.dir.c_str()), -1) << "a directory is not replaced";

  // A file with an old per-axis exception and foreign elements is replaced
  // by exactly the present values.
  const std::string path = dir_.Path("old.xml");
  WriteBytes(path, "<Quorvex><Control><AXIS2><Kp>99</Kp></AXIS2></Control><Extra/></Quorvex>");
  ASSERT_EQ(r_->SaveParam(path.c_str()), 0);
  // Saved straight to the path instead of through State(), whose state.xml would be a second entry
  // in the count below.
  EXPECT_EQ(ReadBytes(path), ReadBytes(DataPath(kGolden)));
  EXPECT_EQ(dir_.Entries().size(), 1u) << "no temporary file is left behind";
}

// Edits the golden document's text: the first occurrence of from -> to.
std::string Edit(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  // A tag missing from the golden text fails the test here, so a row cannot quietly load an
  // unedited document.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The golden document without the element that starts with open (from its
// indentation to the end of its line of close).
std::string Cut(const std::string &g, const std::string &open, const std::string &close) {
  // The closing tag is searched for from the opening one onward, so an earlier match is not taken.
  const size_t a = g.find(open), b = g.find(close, a);
  EXPECT_NE(a, std::string::npos) << open;
  EXPECT_NE(b, std::string::npos) << close;
  // Whole lines go: from the line start before open to just past the newline after close. If open
  // is on the first line, rfind gives npos, and adding 1 wraps to 0, the start of the text.
  const size_t from = g.rfind('\n', a) + 1, to = g.find('\n', b) + 1;
  return g.substr(0, from) + g.substr(to);
}

// One load. The error is compared only when result is negative, and a null file leaves the path
// absent.
struct LoadCase {
  const char *what;
  std::function<std::string(const std::string &golden)> file;  // null: no file
  int result, error;
  std::function<void(Settings &, TKR &, TKR::ITKR &)> check;  // after a load that succeeded
};

TEST_F(Settings, LoadsOfPartialForeignMissingAndUnreadableFiles) {
  // A wrong version, a missing header or broken XML refuses the whole load, while missing parts
  // further in are accepted. Renaming both tags of an element to X keeps the XML well formed, so
  // the load sees an unknown element and not a syntax error.
  const LoadCase cases[] = {
      {"missing path", nullptr, -1, TKL_FILE_NOT_FOUND, nullptr},
      {"another version",
       [](const std::string &g) { return Edit(g, "<ver>1.7</ver>", "<ver>1.6</ver>"); }, -1,
       TKL_INVALID, nullptr},
      {"no header",
       [](const std::string &g) { return Cut(g, "<header>", "</header>"); },
       -1, TKL_INVALID, nullptr},
      {"truncated", [](const std::string &g) { return g.substr(0, g.size() / 2); }, -1, TKL_INVALID,
       nullptr},
      {"not XML", [](const std::string &) { return std::string("Kp=4\n"); }, -1, TKL_INVALID,
       nullptr},
      {"empty", [](const std::string &) { return std::string(); }, -1, TKL_INVALID, nullptr},
      {"no EncSet in the recipe's default",
       [](const std::string &g) { return Edit(Edit(g, "<EncSet>", "<X>"), "</EncSet>", "</X>"); }, 0, 0,
       [](Settings &, TKR &r, TKR::ITKR &s) {
         TKRInitParams p;
         r.GetInitParams(&p);
         EXPECT_EQ(p.Valid, 0);
         EXPECT_EQ(s.constraintPID->Kp, 2500) << "the rest still loads";
       }},
      {"no Delay is still a valid recipe",
       [](const std::string &g) { return Edit(Edit(g, "<Delay>", "<X>"), "</Delay>", "</X>"); }, 0, 0,
       [](Settings &, TKR &r, TKR::ITKR &) {
         TKRInitParams p;
         r.GetInitParams(&p);
         EXPECT_EQ(p.Valid, 1);
       }},
      {"no Control section",
       [](const std::string &g) { return Cut(g, "<Control>", "</Control>"); },
       0, 0,
       [](Settings &, TKR &, TKR::ITKR &s) {
         // Without the section every axis must end with the same values; all eight are checked
         // because a file can carry exceptions for single axes.
         for (int i = 0; i < 8; ++i) {
           EXPECT_EQ(s.pid->Kp[i], 4);
           EXPECT_EQ(s.pid->MotorZeroVal[i], 2048);
         }
       }},
      {"derived jerk and hostile limits",
       [](const std::string &g) {
         // The original section is cut first, so the inserted one is the only MotionGenerators
         // element.
         return Edit(Cut(g, "<MotionGenerators>", "</MotionGenerators>"), "<MotionFilters>",
                     "<MotionGenerators><Encoders><Vmax>nan</Vmax></Encoders>"
                     "<Translation><Amax>2</Amax><Vmax>1</Vmax><Jerk>-1</Jerk></Translation>"
                     "<Rotation><Amax>-5</Amax></Rotation></MotionGenerators><MotionFilters>");
       },
       0, 0,
       [](Settings &, TKR &, TKR::ITKR &s) {
         // Derived from the loaded limits: 2 * 2 / 1 = 4.
         EXPECT_EQ(s.translationGenerator->profile.Jerk, 4);
         EXPECT_EQ(s.rotationGenerator->profile.Amax, 0) << "a negative limit is stored as 0";
         EXPECT_EQ(s.encoderGenerator->profile.Vmax, 0) << "a limit that is not a number is 0";
       }},
  };
  const std::string golden = ReadBytes(DataPath(kGolden));
  for (const LoadCase &c : cases) {
    Make(33);
    ASSERT_EQ(r_->SetParam(11, 7.25, 3), 0);  // something the golden file does not hold
    const std::string before = State();
    const std::string path = dir_.Path("load.xml");
    // Removes the file of the previous row, so that a row without a file finds nothing there.
    unlink(path.c_str());
    std::string bytes;
    if (c.file) {
      bytes = c.file(golden);
      WriteBytes(path, bytes);
    }
    tklSetError(0);
    EXPECT_EQ(r_->LoadParam(path.c_str()), c.result) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(tklErrorGetLast(), c.error) << c.what;
      // State() saves, so it comes after the error check and cannot disturb the code being
      // compared.
      EXPECT_EQ(State(), before) << c.what << ": nothing changes";
    }
    if (c.check) c.check(*this, *r_, S());
    if (c.file)
      EXPECT_EQ(ReadBytes(path), bytes) << c.what << ": the file is never written";
    else
      EXPECT_FALSE(Exists(path)) << c.what << ": nothing is created";
  }
}

TEST_F(Settings, UnreadablePathsAndARunningDeviceAreRefused) {
  Make(33);
  const std::string before = State();
  const std::string fifo = dir_.Path("pipe");
  // Opening a pipe for reading normally blocks until a writer appears, so a load that simply
  // opened the path would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *what;
    std::string path;
    int error;
  } cases[] = {
      {"a directory", dir_.dir, TKL_FILE_NOT_FOUND},
      {"a pipe", fifo, TKL_FILE_NOT_FOUND},
      {"empty path", "", TKL_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    tklSetError(0);
    EXPECT_EQ(r_->LoadParam(c.path.c_str()), -1) << c.what;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.what;
    EXPECT_EQ(State(), before) << c.what << ": nothing changes";
  }
  EXPECT_EQ(r_->LoadParam(nullptr), -1);
  // A regular file whose reading fails (the process's own memory at
  // address 0): refused as unreadable, however much access the test has.
  const char *unreadable = "/proc/self/mem";
  char byte;
  const int fd = open(unreadable, O_RDONLY);
  // Probes whether the read fails on this system; where the file is absent or readable, the check
  // below is left out.
  const bool fails = fd >= 0 && read(fd, &byte, 1) < 0;
  if (fd >= 0) close(fd);
  if (fails) {
    tklSetError(0);
    EXPECT_EQ(r_->LoadParam(unreadable), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
    EXPECT_EQ(State(), before);
  }

  const std::string path = dir_.Path("golden.xml");
  WriteBytes(path, ReadBytes(DataPath(kGolden)));
  EXPECT_EQ(State(), before);
  ASSERT_EQ(r_->Start(true), 0);
  // Taken after the start, so the comparison below does not depend on what starting may change.
  const std::string running = State();  // saving beside the regulation works
  // The file is the unchanged golden document, which loads on a stopped device, so the refusal
  // comes from the running regulation.
  EXPECT_EQ(r_->LoadParam(path.c_str()), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
  EXPECT_EQ(State(), running);
  r_->Stop();
}

}  // namespace
