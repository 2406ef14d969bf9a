/*
 * Checks the text form of the 8-bit memory: which lines each device type writes, how numbers are
 * formatted, and that reading restores a device or fails without changing it. Most tests write a
 * configured device to a temporary file, perhaps edit the text, read it into a fresh device and
 * compare snapshots. Reading goes by section and position, not by key name. Numbers carry six
 * significant digits, so successful round trips are compared with a tolerance, while failed reads
 * must leave the snapshot exactly equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemoryC8051.h"
#include "support/TempFiles.h"

namespace {

// Ids the file holds on a device with every section.
std::vector<int> FileIds() {
  std::vector<int> ids;
  for (int id = 120; id <= 167; ++id) ids.push_back(id);
  for (int id = 300; id <= 356; ++id) ids.push_back(id);
  for (int id = 400; id <= 426; ++id) ids.push_back(id);
  return ids;
}

// A configured device of a type on the 8-bit layout (no transport: the text
// file never touches the controller).
struct Device {
  TKL tkl;
  explicit Device(int type) {
    EXPECT_TRUE(tklAccess::Impl(&tkl)->NewMemory(2));
    EXPECT_EQ(tklAccess::Impl(&tkl)->SetDefaultConfig(type), 0);
  }
  tklMemory &Memory() { return *tklAccess::Impl(&tkl)->Memory; }
  // Header ids 101 to 104 are read from the memory object and the rest from the device, so a
  // difference shows whether a read got through to the mechanisms. Id 100 is left out because the
  // version in a file is ignored.
  std::map<int, double> Snapshot() {
    std::map<int, double> s;
    for (int id : {101, 102, 103, 104}) s[id] = Memory().GetParam(id);
    for (int id : FileIds()) s[id] = tkl.GetParam(id);
    return s;
  }
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Relative above magnitude 1 and absolute below it. 1234567 is written as 1.23457e+06 and comes
// back 3 too large, well inside the 12.3 allowed.
bool Close6(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(a)); }

}  // namespace

TEST(C8051Text, LinesPerDeviceType) {
  // The header takes 6 lines, its title and five keys. Each section adds a blank line, a title and
  // its keys, so the arm takes 50. Type 104 has 6 + 50 + 59 + 29 = 144; type 35 has 9 wrist and 22
  // gripper keys. Types 81 and 999 write the header alone.
  struct {
    int type;
    size_t lines;
  } rows[] = {{104, 144}, {35, 6 + 50 + 11 + 24}, {33, 6 + 50}, {81, 6}, {999, 6}};
  TempDir dir;
  for (const auto &row : rows) {
    Device d(row.type);
    const std::string path = dir.Path("c" + std::to_string(row.type) + ".txt");
    ASSERT_EQ(d.tkl.WriteConfigToFile(path), 0) << row.type;
    const std::string text = ReadBytes(path);
    EXPECT_EQ(Lines(text).size(), row.lines) << row.type;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(Lines(text)[0], "[header]");
  }
}

TEST(C8051Text, ValueFormatsAndHeaderIntegers) {
  tklMemoryC8051 m(nullptr);  // type from id 0, passive wrist
  // With no device attached, id 0 decides the sections; 33 gives the arm section only.
  m.SetParam(0, 33);
  // Header values are written as integers cut toward zero: 3.7 becomes 3 and -12.9 becomes -12.
  m.SetParam(101, 3.7);
  m.SetParam(104, -12.9);
  const double values[] = {4000, 0.0452, 1.25549, 0.000001, 1234567.0, -0.5};
  const char *texts[] = {"4000", "0.0452", "1.25549", "1e-06", "1.23457e+06", "-0.5"};
  for (int i = 0; i < 6; ++i) m.SetParam(120 + i, values[i]);
  TempDir dir;
  const std::string path = dir.Path("f.txt");
  ASSERT_EQ(m.WriteToFile(path), 0);
  auto lines = Lines(ReadBytes(path));
  EXPECT_EQ(lines[1], "EEPROM_VERSION=272");
  EXPECT_EQ(lines[2], "EEPROM_TKC_VERSION=3");
  EXPECT_EQ(lines[5], "EEPROM_SERIAL_NUMBER=-12");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "[pyrix]");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[8 + i], m.GetParamName(120 + i) + "=" + texts[i]);

  tklMemoryC8051 back(nullptr);
  back.SetParam(0, 33);
  ASSERT_EQ(back.ReadFromFile(path), 0);
  // The digits beyond the sixth are gone for good: 1234567 went out as 1.23457e+06 and reads as
  // 1234570.
  EXPECT_EQ(back.GetParam(124), 1234570.0);
  EXPECT_EQ(back.GetParam(123), 1e-06);
  EXPECT_EQ(back.GetParam(101), 3.0);
  EXPECT_EQ(back.GetParam(100), 272.0) << "the version in the file is ignored";
}

TEST(C8051Text, RoundTripRestoresTheDevice) {
  TempDir dir;
  const std::string path = dir.Path("rt.txt");
  Device d(104);
  // Set on the memory object, because that is where the snapshot takes the header ids from.
  d.Memory().SetParam(104, 4242);
  d.Memory().SetParam(102, 17);
  // Move every value the mechanisms accept away from its default.
  int changed = 0;
  for (int id : FileIds()) {
    const double v = d.tkl.GetParam(id);
    // The 0.5 moves zero values too, and a value of 100 becomes 101.5. The new value is read back
    // because a setter may return 0 without storing it, and because -50 maps onto itself.
    if (d.tkl.HasParam(id) && !TKL::IsParamDeprecated(id) && d.tkl.SetParam(id, v * 1.01 + 0.5) == 0 &&
        d.tkl.GetParam(id) != v)
      ++changed;
  }
  // Guards against a hollow pass: if few values had moved, a fresh device with defaults would
  // match the snapshot without reading anything.
  ASSERT_GT(changed, 50);
  const auto before = d.Snapshot();
  ASSERT_EQ(d.tkl.WriteConfigToFile(path), 0);
  const std::string bytes = ReadBytes(path);

  Device other(104);
  ASSERT_EQ(other.Memory().ReadFromFile(path), 0);
  const auto after = other.Snapshot();
  for (const auto &e : before) EXPECT_TRUE(Close6(e.second, after.at(e.first))) << e.first << " " << e.second << " " << after.at(e.first);
  EXPECT_EQ(ReadBytes(path), bytes) << "reading leaves the file alone";

  // Keys are not compared: renamed keys in the same order read the same.
  std::string renamed;
  for (const auto &l : Lines(bytes)) {
    auto eq = l.find('=');
    // Everything before the equals sign becomes K; titles and blank lines have none and are kept,
    // since sections are still recognised by title.
    renamed += (eq == std::string::npos ? l : "K" + l.substr(eq)) + "\n";
  }
  WriteBytes(path, renamed);
  Device third(104);
  ASSERT_EQ(third.Memory().ReadFromFile(path), 0);
  const auto renamedBack = third.Snapshot();
  for (const auto &e : before) EXPECT_TRUE(Close6(e.second, renamedBack.at(e.first))) << e.first;
}

TEST(C8051Text, StylusIsAcceptedForTheWristSectionOnly) {
  TempDir dir;
  Device d(104);
  const std::string path = dir.Path("s.txt");
  ASSERT_EQ(d.tkl.WriteConfigToFile(path), 0);
  std::string text = ReadBytes(path);
  // Both titles are 8 characters long, so the replacement leaves the rest of the text in place.
  text.replace(text.find("[gyrato]"), 8, "[stylus]");
  WriteBytes(path, text);
  EXPECT_EQ(d.Memory().ReadFromFile(path), 0);
}

// Every damaged file fails as a whole: nothing of it reaches the device and
// the file stays as it was.
TEST(C8051Text, BadFilesChangeNothing) {
  TempDir dir;
  std::string good;
  {
    Device w(35);
    // Puts the easily found text "=999" in the header for the rows that damage a number.
    w.Memory().SetParam(104, 999);
    ASSERT_EQ(w.tkl.WriteConfigToFile(dir.Path("good.txt")), 0);
    good = ReadBytes(dir.Path("good.txt"));
  }
  std::string active;
  {
    Device w(104);
    ASSERT_EQ(w.tkl.WriteConfigToFile(dir.Path("active.txt")), 0);
    active = ReadBytes(dir.Path("active.txt"));
  }
  // Replaces the first occurrence. The text must be present, because std::string::replace throws
  // when find() returns npos.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Cutting 200 characters before the last equals sign loses whole lines of the final section;
  // cutting just after it leaves the last key with an empty value.
  const size_t lastEq = good.rfind('=');
  struct {
    const char *name;
    bool present;
    std::string text;
    int error;
  } rows[] = {
      {"missing", false, "", TKL_FILE_NOT_FOUND},
      {"empty", true, "", TKL_CONFIGURATION},
      {"stylus first", true, replaced("[header]", "[stylus]"), TKL_CONFIGURATION},
      {"wrist of an active device", true, active, TKL_CONFIGURATION},
      {"cut in the last section", true, good.substr(0, lastEq - 200), TKL_CONFIGURATION},
      {"cut after the last key", true, good.substr(0, lastEq + 1), TKL_CONFIGURATION},
      {"malformed number", true, replaced("=999", "=9x9"), TKL_CONFIGURATION},
      {"comma decimal", true, good.substr(0, good.find("0.")) + "0," + good.substr(good.find("0.") + 2),
       TKL_CONFIGURATION},
      {"not a number", true, replaced("=999", "=nan"), TKL_CONFIGURATION},
      {"no equals sign", true, replaced("EEPROM_TKL_VERSION=", "EEPROM_TKL_VERSION "), TKL_CONFIGURATION},
  };
  for (const auto &row : rows) {
    Device d(35);
    const auto before = d.Snapshot();
    const std::string path = dir.Path("bad.txt");
    // Removes the previous row's file, so a row marked as not present really has none.
    std::remove(path.c_str());
    if (row.present) WriteBytes(path, row.text);
    // Most rows expect the same code, so a leftover from an earlier failure must not satisfy the
    // check.
    tklSetError(TKL_NO_ERROR);
    EXPECT_EQ(d.Memory().ReadFromFile(path), -1) << row.name;
    EXPECT_EQ(tklErrorGetLast(), row.error) << row.name;
    // Compared exactly, without Close6(): a rejected file must not alter a single value, even
    // where the damage comes after many good lines.
    EXPECT_EQ(d.Snapshot(), before) << row.name;
    EXPECT_EQ(Exists(path), row.present) << row.name;
    if (row.present) {
      EXPECT_EQ(ReadBytes(path), row.text) << row.name;
    }
  }
  // The control case: the same text undamaged is accepted, so the failures above come from the
  // edits.
  Device d(35);
  WriteBytes(dir.Path("bad.txt"), good);
  EXPECT_EQ(d.Memory().ReadFromFile(dir.Path("bad.txt")), 0) << "the good file itself reads";
  EXPECT_EQ(d.Memory().GetParam(104), 999.0);
}

TEST(C8051Text, UnwritablePathFailsWithError13) {
  Device d(104);
  EXPECT_EQ(d.tkl.WriteConfigToFile("/nonexistent-dir/x.txt"), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  // On Linux this device opens normally but reports no space when data is written out, so a
  // successful open is not enough for success. Systems without it skip the check.
  if (Exists("/dev/full")) {
    EXPECT_EQ(d.tkl.WriteConfigToFile("/dev/full"), -1) << "a full disk is a failure";
  }
}

TEST(C8051Text, RoundTripUnderACommaDecimalLocale) {
  // A null locale means the machine cannot supply one, and the test is skipped rather than failed.
  locale_t comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale can be made on this machine";
  TempDir dir;
  const std::string path = dir.Path("l.txt");
  Device d(104);
  const auto before = d.Snapshot();
  {
    // In force until the end of the block, so both the write and the read run under it. The
    // assertion that follows proves the comma is active; without it the test could pass under an
    // ordinary locale.
    ThreadLocale in(comma);
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    ASSERT_EQ(d.tkl.WriteConfigToFile(path), 0);
    EXPECT_EQ(ReadBytes(path).find(','), std::string::npos);
    Device other(104);
    ASSERT_EQ(other.Memory().ReadFromFile(path), 0);
    const auto after = other.Snapshot();
    for (const auto &e : before) EXPECT_TRUE(Close6(e.second, after.at(e.first))) << e.first << " " << e.second << " " << after.at(e.first);
  }
}
