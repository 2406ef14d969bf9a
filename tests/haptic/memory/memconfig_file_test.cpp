/*
 * Exercises saving the memory values to an XML file and reading them back, both directly on memory
 * objects and through TKL on simulated devices. The usual pattern takes a snapshot of the values,
 * writes the file, disturbs the values or the file, reads, and compares with the snapshot. Entries
 * are recognised by their index attribute and not by element name, and a refused file must leave
 * values, device and file as they were.
 */
#include <gtest/gtest.h>

#include <map>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "support/TempFiles.h"

namespace {

// Gives the memory object the device itself holds, so a SetParam through this reference changes
// what WriteConfigToFile saves.
tklMemory &Memory(TKL &t) { return *tklAccess::Impl(&t)->Memory; }

// Every value the memory object holds.
std::map<int, double> Values(tklMemory &m) {
  std::map<int, double> v;
  // The HasParam test matters because GetParam returns 0.0 for an absent id, which would hide the
  // difference between a missing entry and a stored zero. Ids above 2000 are not looked at.
  for (int id = 0; id <= 2000; ++id)
    if (m.HasParam(id)) v[id] = m.GetParam(id);
  return v;
}

}  // namespace

TEST(MemConfig, DateText) {
  struct tm t {};
  t.tm_mday = 1;
  // struct tm counts months from 0 and years from 1900, so 2 prints as 03 and 121 as 2021.
  t.tm_mon = 2;
  t.tm_year = 121;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  EXPECT_EQ(tklMemoryDateText(t), "01.03.2021 14:07:09 (GMT)");
}

// Write, change, read back on simulated devices: every entry comes back,
// the six unnamed lock ids of types 112 and 113 included.
TEST(MemConfig, RoundTripOnSimulatedDevices) {
  TempDir dir;
  for (int type : {104, 112, 33}) {
    TKL t;
    ASSERT_EQ(t.Simulate(type), 0) << type;
    tklMemory &m = Memory(t);
    if (type == 112) {
      for (int id = 1000; id <= 1005; ++id) {
        ASSERT_EQ(m.HasParam(id), 1) << id;
        ASSERT_EQ(t.GetParamName(id), "undefined");
      }
    }
    // The maps are compared with exact double equality, so the text in the file has to carry all
    // ten decimals.
    m.SetParam(1003, 0.1234567891);
    m.SetParam(104, 4242);
    m.SetParam(20, 1234);
    const auto before = Values(m);
    const std::string path = dir.Path("m" + std::to_string(type) + ".xml");
    ASSERT_EQ(t.WriteConfigToFile(path), 0) << type;
    const std::string bytes = ReadBytes(path);
    EXPECT_NE(bytes.find("<QX>"), std::string::npos);
    EXPECT_NE(bytes.find("index=\"1003\""), std::string::npos);

    // Adding 1.0 makes each held value differ from the file, so the match below can come from the
    // reader alone.
    for (const auto &e : before) m.SetParam(e.first, e.second + 1.0);
    ASSERT_EQ(t.ReadConfigFromFile(path), 0) << type;
    EXPECT_EQ(Values(m), before) << type;
    EXPECT_EQ(ReadBytes(path), bytes) << "the reader never writes the file";
  }
}

TEST(MemConfig, EveryUnnamedEntryHasItsOwnElement) {
  tklMemoryDynMM m(nullptr);
  for (int id = 1000; id <= 1005; ++id) m.SetParam(id, id * 0.5);
  TempDir dir;
  ASSERT_EQ(m.WriteToFile(dir.Path("u.xml")), 0);
  const std::string text = ReadBytes(dir.Path("u.xml"));
  size_t count = 0;
  // The trailing space matches opening tags that carry an attribute and leaves out closing tags.
  // The six elements share the name "undefined", so a writer that looked elements up by name would
  // fold them into one.
  for (size_t at = text.find("<undefined "); at != std::string::npos; at = text.find("<undefined ", at + 1)) ++count;
  EXPECT_EQ(count, 6u);
  tklMemoryDynMM back(nullptr);
  ASSERT_EQ(back.ReadFromFile(dir.Path("u.xml")), 0);
  for (int id = 1000; id <= 1005; ++id) EXPECT_EQ(back.GetParam(id), id * 0.5) << id;
}

TEST(MemConfig, ReaderKeysOnIndexAndSkipsUnreadableEntries) {
  TempDir dir;
  const std::string path = dir.Path("k.xml");
  // Covers one rule per element. B has no index, C no value, D a non-numeric index, E a negative
  // one, F a decimal comma and G a nan, and all six are skipped without failing the read. Names,
  // comments, loose text and blanks around a number do not matter. 65544 - 65536 = 8, so Z sets id
  // 8.
  WriteBytes(path,
             "<QX><memconfig>"
             "<header><TKL_EEPROM_TKC_VERSION>7</TKL_EEPROM_TKC_VERSION></header>"
             "<internal><A index=\"3\">11</A><B>12</B><C index=\"4\"></C><D index=\"x\">1</D>"
             "<E index=\"-2\">1</E><F index=\"6\">1,5</F><G index=\"7\">nan</G></internal>"
             "<parameters><WHATEVER index=\"5\">9</WHATEVER><Z index=\"65544\">8</Z>"
             "<!-- a comment -->text<Y index=\"1500\"> 2.5 </Y></parameters>"
             "</memconfig></QX>");
  tklMemoryDynMM m(nullptr);
  const auto before = Values(m);
  ASSERT_EQ(m.ReadFromFile(path), 0);
  auto after = Values(m);
  EXPECT_EQ(after[101], 7.0);
  EXPECT_EQ(after[3], 11.0);
  EXPECT_EQ(after[5], 9.0) << "a parameters element sets a fixed id by its index";
  EXPECT_EQ(after[8], 8.0) << "65544 taken as 16 bits";
  EXPECT_EQ(after[1500], 2.5);
  // Skipped entries keep the value the object had before the read, not zero.
  for (int id : {4, 6, 7}) EXPECT_EQ(after[id], before.at(id)) << id;
  EXPECT_EQ(after.count(65534), 0u);
  EXPECT_EQ(after[104], before.at(104)) << "a missing header entry keeps its id";
}

// Bad files: the result is right, nothing changes, and the file (or its
// absence) is exactly as before.
TEST(MemConfig, BadFilesChangeNothingAndStayAsTheyWere) {
  // The "partial" row holds a readable entry for id 3 before the text breaks off, so it shows that
  // nothing is applied until the whole document has parsed. The last row is valid though it has no
  // entries, and a read of it succeeds.
  struct {
    const char *name;
    bool present;
    const char *text;
    int result;
  } rows[] = {
      {"missing", false, "", -1},
      {"empty", true, "", -1},
      {"not XML", true, "[header]\nEEPROM_VERSION=272\n", -1},
      {"wrong root", true, "<Quorvex><memconfig/></Quorvex>", -1},
      {"no memconfig", true, "<QX><other/></QX>", -1},
      {"partial", true, "<QX><memconfig><internal><X index=\"3\">5</X>", -1},
      {"only internal, empty", true, "<QX><memconfig><internal/></memconfig></QX>", 0},
  };
  TempDir dir;
  for (const auto &row : rows) {
    TKL t;
    ASSERT_EQ(t.Simulate(104), 0);
    const auto before = Values(Memory(t));
    const std::string path = dir.Path("bad.xml");
    // The rows share one path, so the file of the previous row has to go before a "missing" row
    // means anything.
    std::remove(path.c_str());
    if (row.present) WriteBytes(path, row.text);
    EXPECT_EQ(Memory(t).ReadFromFile(path), row.result) << row.name;
    if (row.result < 0) {
      // The same file goes through the device call as well, which must refuse it with
      // TKL_CONFIGURATION.
      EXPECT_EQ(t.ReadConfigFromFile(path), -1) << row.name;
      EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << row.name;
    }
    EXPECT_EQ(Values(Memory(t)), before) << row.name;
    // For the missing file this checks that a failed read does not create one.
    EXPECT_EQ(Exists(path), row.present) << row.name;
    if (row.present) {
      EXPECT_EQ(ReadBytes(path), row.text) << row.name;
    }
  }
}

// Saving replaces whatever the path held: a damaged old file is no reason
// to refuse, and entries of an earlier save must not linger and come back.
TEST(MemConfig, WritingReplacesWhatThePathHeld) {
  TempDir dir;
  const std::string path = dir.Path("r.xml");
  // The second text is cut off inside an entry for id 1003, so it is both damaged and a possible
  // source of a leftover value.
  for (const char *old : {"not XML at all <<<", "<QX><memconfig><parameters><undefined index=\"1003\">"}) {
    WriteBytes(path, old);
    tklMemoryDynMM m(nullptr);
    m.SetParam(1001, 4.0);
    ASSERT_EQ(m.WriteToFile(path), 0) << old;
    tklMemoryDynMM back(nullptr);
    ASSERT_EQ(back.ReadFromFile(path), 0) << old;
    EXPECT_EQ(back.GetParam(1001), 4.0) << old;
  }

  tklMemoryDynMM many(nullptr);
  for (int id = 1000; id <= 1005; ++id) many.SetParam(id, 1.0);
  ASSERT_EQ(many.WriteToFile(path), 0);
  tklMemoryDynMM few(nullptr);
  // Holds 1002 alone of the six ids, so finding one of the others after the read would mean the
  // earlier file was merged in.
  few.SetParam(1002, 2.0);
  ASSERT_EQ(few.WriteToFile(path), 0);
  tklMemoryDynMM back(nullptr);
  ASSERT_EQ(back.ReadFromFile(path), 0);
  EXPECT_EQ(back.GetParam(1002), 2.0);
  for (int id : {1000, 1001, 1003, 1004, 1005}) EXPECT_EQ(back.HasParam(id), 0) << id;
}

TEST(MemConfig, AFileThatCannotBeWrittenIsAFailure) {
  tklMemoryDynMM m(nullptr);
  EXPECT_EQ(m.WriteToFile("/nonexistent-dir/m.xml"), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  TempDir dir;
  // The path exists here but cannot be opened as a file, a different failure from the missing
  // parent directory above.
  EXPECT_EQ(m.WriteToFile(dir.dir), -1) << "a directory";
}

TEST(MemConfig, RoundTripUnderACommaDecimalLocale) {
  locale_t comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale can be made on this machine";
  TempDir dir;
  const std::string path = dir.Path("l.xml");
  TKL t;
  ASSERT_EQ(t.Simulate(112), 0);
  Memory(t).SetParam(1001, 0.123457);
  // A negative value this small tends to be printed with an exponent, a form the reader must
  // accept too.
  Memory(t).SetParam(1500, -2.5e-7);
  const auto before = Values(Memory(t));
  ThreadLocale in(comma);
  // Without a comma in force the rest would pass even if the code used locale-dependent number
  // formatting.
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  ASSERT_EQ(t.WriteConfigToFile(path), 0);
  EXPECT_NE(ReadBytes(path).find(">0.123457<"), std::string::npos);
  // Zeroing the values first means the final match has to come from the file.
  for (const auto &e : before) Memory(t).SetParam(e.first, 0.0);
  ASSERT_EQ(t.ReadConfigFromFile(path), 0);
  EXPECT_EQ(Values(Memory(t)), before);
}

// A file whose device type is not one this library knows is refused before
// anything changes: the device keeps its mechanisms and its calibration.
TEST(MemConfig, AFileForAnUnknownDeviceTypeChangesNothing) {
  TempDir dir;
  for (int type : {104, 33}) {
    for (const char *fileType : {"9999", "-5", "1e9"}) {
      TKL t;
      ASSERT_EQ(t.Simulate(type), 0);
      const std::string path = dir.Path("unknown.xml");
      ASSERT_EQ(t.WriteConfigToFile(path), 0);
      std::string text = ReadBytes(path);
      // Index 0 holds the device type. Replacing just this element leaves an otherwise valid file,
      // so the refusal can be put down to the type.
      const std::string entry = "index=\"0\">" + std::to_string(type) + "<";
      const size_t at = text.find(entry);
      ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
      text.replace(at, entry.size(), std::string("index=\"0\">") + fileType + "<");
      WriteBytes(path, text);

      const auto before = Values(Memory(t));
      // Clears the error left by earlier calls, so the code checked below was set by this read.
      tklSetError(0);
      EXPECT_EQ(t.ReadConfigFromFile(path), -1) << type << " " << fileType;
      EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << type << " " << fileType;
      EXPECT_EQ(t.GetSystemType(), type) << fileType;
      EXPECT_EQ(Values(Memory(t)), before) << type << " " << fileType;
      double p[8] = {};
      EXPECT_GE(t.GetOpPos(p), 0) << "the device still has its mechanisms";
    }
  }
}
