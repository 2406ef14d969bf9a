/*
 * Checks an XML settings store that is used through a cursor: moves select a node, and values and
 * attributes are then read or written there. The tests follow documents from memory to disk and
 * back, comparing files byte by byte, and cover the conversion of numbers to and from text apart
 * from any document. Much of the rest guards files on disk: reading must not alter them, saving
 * replaces them whole, and a file whose content could not be read as a document is refused as a
 * target until the document is cleared. Closing saves, releasing drops the changes, and destroying
 * a manager saves a changed document that was not released.
 */
#include "qxxml.h"

#include <dirent.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/qxxmlNumber.h"

#include "support/TempFiles.h"

using quorvex::XML::manager;

namespace {

// The exact bytes expected from WriteGolden: one tab per level and a newline at the end. Numbers
// take their short form, so 4097.0 is written as 4097 and 1e-7 as 1e-07.
const char Golden[] =
    "<?xml version=\"1.0\"?>\n"
    "<QX>\n"
    "\t<memconfig>\n"
    "\t\t<header>\n"
    "\t\t\t<version>3.11.1</version>\n"
    "\t\t\t<TKL_EEPROM_SERIAL_NUMBER>4097</TKL_EEPROM_SERIAL_NUMBER>\n"
    "\t\t</header>\n"
    "\t\t<internal>\n"
    "\t\t\t<TKL_EEPROM_A index=\"0\">0.123457</TKL_EEPROM_A>\n"
    "\t\t\t<TKL_EEPROM_B index=\"1\">1e-07</TKL_EEPROM_B>\n"
    "\t\t\t<TKL_EEPROM_C index=\"2\">1234567</TKL_EEPROM_C>\n"
    "\t\t</internal>\n"
    "\t</memconfig>\n"
    "</QX>\n";

// Builds the document by moving the cursor down with gotoChild and up with gotoParent. setValue
// with a name writes to a child and leaves the cursor where it is, while setValue without one
// writes to the current node.
void WriteGolden(manager &m) {
  m.clear();
  m.gotoChild("QX", 0, true);
  m.gotoChild("memconfig", 0, true);
  m.gotoChild("header", 0, true);
  EXPECT_EQ(m.setValue<const char *>("version", "3.11.1", 0), 0);
  EXPECT_EQ(m.setValue("TKL_EEPROM_SERIAL_NUMBER", 4097.0, 0), 0);
  m.gotoParent();
  m.gotoChild("internal", 0, true);
  const char *names[] = {"TKL_EEPROM_A", "TKL_EEPROM_B", "TKL_EEPROM_C"};
  const double values[] = {0.123457, 1e-7, 1234567.0};
  for (int i = 0; i < 3; ++i) {
    // 1 means that the child was created; an existing one would give 0.
    EXPECT_EQ(m.gotoChild(names[i], 0, true), 1);
    EXPECT_EQ(m.setValue(values[i]), 0);
    EXPECT_EQ(m.setAttribute("index", i), 0);
    // Without this step the next element would be created inside the present one.
    m.gotoParent();
  }
}

}  // namespace

TEST(XmlManager, GoldenFileWrittenAndReadBack) {
  TempDir t;
  const std::string path = t.Path("config.xml");
  {
    manager m(path);
    WriteGolden(m);
    EXPECT_EQ(m.close(), 0);
  }
  EXPECT_EQ(ReadBytes(path), Golden);

  // A second manager reads from the file, so nothing can be answered from the memory of the
  // writer.
  manager r(path);
  ASSERT_EQ(r.gotoChild("QX", 0, false), 0);
  ASSERT_EQ(r.gotoChild("memconfig", 0, false), 0);
  ASSERT_EQ(r.gotoChild("internal", 0, false), 0);
  ASSERT_EQ(r.gotoFirstChild(), 0);
  std::vector<std::pair<int, double>> got;
  // The cursor already stands on the first child, so that one is read before moving on; the loop
  // ends when there is no further sibling.
  do {
    int index = -1;
    double v = 0;
    ASSERT_EQ(r.getAttribute("index", &index), 0);
    ASSERT_EQ(r.getValue(&v), 0);
    got.emplace_back(index, v);
  } while (r.gotoNextSibling() == 0);
  // Compared without tolerance: the text in the file must give back the very same doubles.
  EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{0, 0.123457}, {1, 1e-7}, {2, 1234567.0}}));
  EXPECT_EQ(r.release(), 0);
}

TEST(XmlManager, NewPathClosedHoldsOnlyTheDeclaration) {
  TempDir t;
  const std::string path = t.Path("new.xml");
  manager m(path);
  // Opening a path that does not exist creates nothing; the file appears with close.
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(m.close(), 0);
  EXPECT_EQ(ReadBytes(path), "<?xml version=\"1.0\"?>\n");
  EXPECT_EQ(t.Entries(), std::vector<std::string>{"new.xml"});  // no temporary left
}

TEST(XmlManager, ChildLookupAndCreation) {
  manager m;
  // A manager made without a path has its cursor on no node, so it must go to the document node
  // before anything can be created.
  m.gotoRoot();
  ASSERT_EQ(m.gotoChild("R", 0, true), 1);
  EXPECT_EQ(m.gotoChild("A", 0, true), 1);
  m.gotoParent();
  EXPECT_EQ(m.gotoChild("A", 0, true), 0);  // found, not created again
  m.gotoParent();
  EXPECT_EQ(m.gotoChild("A", 3, true), 1);  // one more, whatever the index
  m.setValue("second");
  m.gotoParent();
  // Asking for index 3 above added just one element, at index 1. With two A elements present,
  // index 2 does not exist yet.
  EXPECT_EQ(m.gotoChild("A", 2, false), -1);
  std::string name;
  m.getName(&name);
  EXPECT_EQ(name, "R");  // failed lookup leaves the cursor
  m.gotoChild("A", 2, true);
  m.setValue("third");
  m.gotoParent();
  ASSERT_EQ(m.gotoChild("A", 2, false), 0);
  std::string v;
  EXPECT_EQ(m.getValue(&v), 0);
  EXPECT_EQ(v, "third");
  m.gotoParent();
  EXPECT_EQ(m.gotoChild("a", 0, false), -1);  // names are case-sensitive

  // Later siblings move up after a removal: "second" had index 1 and is found at index 0 below.
  // The cursor stays on the parent.
  EXPECT_EQ(m.removeChild("A", 0), 0);
  EXPECT_EQ(m.removeChild("A", 5), -1);
  m.getName(&name);
  EXPECT_EQ(name, "R");
  ASSERT_EQ(m.gotoChild("A", 0, false), 0);
  m.getValue(&v);
  EXPECT_EQ(v, "second");
  m.release();
}

TEST(XmlManager, CursorOnTextAndOnNoNode) {
  manager m;
  EXPECT_EQ(m.gotoChild("X", 0, false), -1);  // a new manager has its cursor on no node
  m.gotoRoot();
  m.gotoChild("E", 0, true);
  m.setValue("hello");
  ASSERT_EQ(m.gotoFirstChild(), 0);  // the text node
  // Preset to show that a failed read empties a string, whereas failed number reads leave their
  // target as it was.
  std::string v = "unchanged";
  EXPECT_EQ(m.getValue(&v), -1);
  EXPECT_EQ(v, "");
  EXPECT_EQ(m.gotoChild("X", 0, true), 1);  // nothing can be created below a text
  EXPECT_EQ(m.getValue(&v), -1);
  EXPECT_EQ(m.setValue("x"), -1);
  EXPECT_EQ(m.gotoNextSibling(), -1);
  EXPECT_EQ(m.gotoFirstChild(), -1);

  m.gotoRoot();
  EXPECT_EQ(m.gotoParent(), 0);  // above the document node: no node
  std::string name = "x";
  EXPECT_EQ(m.getName(&name), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(m.setValue(1), -1);
  EXPECT_EQ(m.setAttribute("a", 1), 0);
  EXPECT_EQ(m.gotoChild("E", 0, false), -1);
  // Returning to the document node restores normal use; the element and its text were not harmed
  // by the calls made from no node.
  EXPECT_EQ(m.gotoRoot(), 0);
  EXPECT_EQ(m.gotoChild("E", 0, false), 0);
  EXPECT_EQ(m.getValue(&v), 0);
  EXPECT_EQ(v, "hello");
  m.release();
}

TEST(XmlManager, ValueAndAttributeRules) {
  manager m;
  m.gotoRoot();
  m.gotoChild("E", 0, true);
  m.setValue("5");
  // Setting a value again replaces the text. A second text node beside the first would show up as
  // a sibling below.
  m.setValue("7");
  int i = 0;
  EXPECT_EQ(m.getValue(&i), 0);
  EXPECT_EQ(i, 7);
  ASSERT_EQ(m.gotoFirstChild(), 0);
  EXPECT_EQ(m.gotoNextSibling(), -1);  // one text, not two
  m.gotoParent();

  // Reading an int takes the leading number and ignores what follows, skips blanks in front, and
  // holds a value that is too large at the int limit, so 99999999999 gives 2147483647.
  m.setValue("12abc");
  EXPECT_EQ(m.getValue(&i), 0);
  EXPECT_EQ(i, 12);
  m.setValue("  -3");
  EXPECT_EQ(m.getValue(&i), 0);
  EXPECT_EQ(i, -3);
  m.setValue("99999999999");
  EXPECT_EQ(m.getValue(&i), 0);
  EXPECT_EQ(i, 2147483647);
  // An empty text counts as no value: the read fails and the target keeps what it held, 42 here
  // and 1.5 for the double.
  m.setValue("");
  i = 42;
  EXPECT_EQ(m.getValue(&i), -1);
  EXPECT_EQ(i, 42);
  double d = 1.5;
  EXPECT_EQ(m.getValue(&d), -1);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(m.getValue(static_cast<int *>(nullptr)), -1);

  // Exactly "true" and "1" read as true. Other texts read as false and still succeed, so a
  // misspelt value is not reported.
  struct {
    const char *text;
    bool expected;
  } bools[] = {{"true", true}, {"1", true}, {"TRUE", false}, {"0", false}, {"yes", false}};
  for (auto &c : bools) {
    m.setValue(c.text);
    // Preset to the opposite of the expected answer, so a read that left b alone would fail.
    bool b = !c.expected;
    EXPECT_EQ(m.getValue(&b), 0) << c.text;
    EXPECT_EQ(b, c.expected) << c.text;
  }

  EXPECT_EQ(m.getAttribute("index", &i), -1);
  m.setAttribute("index", 3);
  // Setting the same attribute again overwrites it and does not add a second one.
  m.setAttribute("index", 4);
  EXPECT_EQ(m.getAttribute("index", &i), 0);
  EXPECT_EQ(i, 4);
  std::string a;
  EXPECT_EQ(m.getAttribute("index", &a), 0);
  EXPECT_EQ(a, "4");
  m.setAttribute("scale", 0.25);
  EXPECT_EQ(m.getAttribute("scale", &d), 0);
  EXPECT_EQ(d, 0.25);
  m.setAttribute("on", true);
  bool b = false;
  EXPECT_EQ(m.getAttribute("on", &b), 0);
  EXPECT_TRUE(b);
  m.setValue(false);
  m.getValue(&a);
  EXPECT_EQ(a, "false");
  EXPECT_EQ(m.setValue(static_cast<const char *>(nullptr)), -1);
  m.release();
}

TEST(XmlManager, WhiteSpaceAroundATextIsKept) {
  TempDir t;
  const std::string path = t.Path("ws.xml");
  // Holds the three cases of interest: a number with blanks around it, a CDATA section and a
  // comment.
  WriteBytes(path, "<R><E> 1.5 </E><C><![CDATA[x<y]]></C><!-- note --></R>");
  manager m(path);
  m.gotoChild("R", 0, false);
  m.gotoChild("E", 0, false);
  std::string v;
  m.getValue(&v);
  EXPECT_EQ(v, " 1.5 ");
  double d = 0;
  m.getValue(&d);
  // The string keeps its blanks, while the conversion to a number skips them.
  EXPECT_EQ(d, 1.5);
  m.gotoParent();
  m.gotoChild("C", 0, false);
  m.getValue(&v);
  EXPECT_EQ(v, "x<y");
  // Saving drops the comment, which the reader does not keep.
  m.setValue("changed");
  // The change made above matters: without one the document would match the file, and the loss of
  // the comment would not be seen.
  EXPECT_EQ(m.close(), 0);
  EXPECT_EQ(ReadBytes(path).find("note"), std::string::npos);
}

TEST(XmlManager, DoubleFormatting) {
  using quorvex::XML::FormatDouble;
  // Each value gets the fewest digits that read back to it. With up to six digits the form is that
  // of a default stream, so 1e6 gives 1e+06, while 1234567 needs seven and is written out in full.
  // 0.1 + 0.2 differs from 0.3 in its last bits and needs all 17 digits.
  struct {
    double value;
    const char *text;
  } cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {1.0, "1"},
      {340200.0, "340200"},
      {4097.0, "4097"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1e-7, "1e-07"},
      {1e6, "1e+06"},
      {1234567.0, "1234567"},
      {123456.7, "123456.7"},
      {0.1234567, "0.1234567"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {20000.0, "20000"},
      {1e21, "1e+21"},
      {-1.5e-300, "-1.5e-300"},
      {0.0, "0"},
  };
  for (auto &c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.value;
  EXPECT_EQ(FormatDouble(INFINITY), "inf");
  EXPECT_EQ(FormatDouble(-INFINITY), "-inf");
  EXPECT_EQ(FormatDouble(NAN), "nan");
}

TEST(XmlManager, DoublesRoundTripExactlyAndMatchTheStreamFormWhenShort) {
  using quorvex::XML::FormatDouble;
  using quorvex::XML::ParseDouble;
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach very large, very small and subnormal values that random decimals
    // would hardly hit.
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // All NaNs share the text "nan", which cannot carry their differing bits, so they are left out
    // of the comparison by bits.
    if (std::isnan(x)) continue;
    const std::string text = FormatDouble(x);
    const double back = ParseDouble(text.c_str());
    // Comparing bytes is stricter than ==, which would take -0.0 and 0.0 as equal.
    ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << text;
  }
  // A value that six significant digits hold is written exactly as a
  // default output stream writes it, so existing files keep their look.
  std::uniform_int_distribution<int> mant(1, 999999), exp10(-12, 12);
  // The mantissa has at most six digits, for example 1234 with exponent -3 for 1.234, so the
  // default precision of the stream shows each value in full.
  for (int i = 0; i < 5000; ++i) {
    const double x = ParseDouble((std::to_string(mant(rng)) + "e" + std::to_string(exp10(rng))).c_str());
    std::ostringstream s;
    // Fixes the stream to the decimal point whatever global locale is set, as the text under test
    // uses the point too.
    s.imbue(std::locale::classic());
    s << x;
    ASSERT_EQ(FormatDouble(x), s.str());
  }
}

TEST(XmlManager, ReadsAnyNumberTextStrtodAccepts) {
  using quorvex::XML::ParseDouble;
  using quorvex::XML::ParseInt;
  // Blanks and a sign in front are accepted, and reading stops at the first character that does
  // not belong to the number.
  EXPECT_EQ(ParseDouble("  +1.5e3xyz"), 1500.0);
  EXPECT_EQ(ParseDouble(".25"), 0.25);
  EXPECT_EQ(ParseDouble("0x10"), 16.0);
  // An exponent without digits is not part of the number, so only the 1 counts.
  EXPECT_EQ(ParseDouble("1e"), 1.0);
  EXPECT_EQ(ParseDouble("abc"), 0.0);
  EXPECT_TRUE(std::isinf(ParseDouble("-inf")));
  EXPECT_TRUE(std::isinf(ParseDouble("1e999")));
  EXPECT_EQ(ParseDouble("0,5"), 0.0);  // the decimal separator is always the point
  EXPECT_EQ(ParseInt(" 42 "), 42);
  // Held at the lowest int. The limit is written as a difference because 2147483648 does not fit
  // into an int before the minus sign is applied.
  EXPECT_EQ(ParseInt("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(ParseInt("3.9"), 3);
}


TEST(XmlManager, NumbersIgnoreACommaDecimalLocale) {
  locale_t comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale can be made on this machine";
  TempDir t;
  const std::string path = t.Path("locale.xml");
  // uselocale affects only the calling thread. The previous locale is put back at the end, so
  // later tests are not run with the comma.
  locale_t previous = uselocale(comma);
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  // strtod stops at the point under this locale and gives 0. If it gave 0.5, the checks below
  // would prove nothing.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);  // the locale is really in force
  {
    manager m(path);
    // A manager opened with a path starts on the document node, even if the file is missing, so no
    // gotoRoot is needed here.
    m.gotoChild("R", 0, true);
    m.setValue("a", 0.123457, 0);
    m.setValue("b", 1234.5678, 0);
    m.setAttribute("scale", 2.5);
    EXPECT_EQ(m.close(), 0);
  }
  const std::string bytes = ReadBytes(path);
  // The bytes are checked as well as the values: writing and reading with a comma on both sides
  // would round-trip and hide the error.
  EXPECT_NE(bytes.find("<a>0.123457</a>"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("scale=\"2.5\""), std::string::npos) << bytes;
  {
    manager m(path);
    m.gotoChild("R", 0, false);
    double a = 0, b = 0, s = 0;
    m.gotoChild("a", 0, false);
    EXPECT_EQ(m.getValue(&a), 0);
    m.gotoParent();
    m.gotoChild("b", 0, false);
    EXPECT_EQ(m.getValue(&b), 0);
    m.gotoParent();
    EXPECT_EQ(m.getAttribute("scale", &s), 0);
    EXPECT_EQ(a, 0.123457);
    EXPECT_EQ(b, 1234.5678);
    EXPECT_EQ(s, 2.5);
  }
  uselocale(previous);
}

TEST(XmlManager, ReadingNeverWritesTheFile) {
  TempDir t;
  struct {
    const char *name;
    const char *bytes;
  } files[] = {
      {"good.xml", "<?xml version=\"1.0\"?>\n<QX>\n  <!-- c -->\n  <memconfig><a index=\"1\">2</a></memconfig>\n</QX>\n"},
      {"truncated.xml", "<QX>\n\t<memconfig>\n\t\t<a index=\"1\">2</a>\n\t\t<b>"},
      {"badentity.xml", "<QX><memconfig>&nope;<a>1</a></memconfig></QX>"},
      {"notxml.xml", "this is not xml at all\n"},
      {"empty.xml", ""},
  };
  for (auto &f : files) {
    const std::string path = t.Path(f.name);
    WriteBytes(path, f.bytes);
    {
      manager m(path);
      // Files that did not parse this far fail one of the moves and skip the walk. That is fine,
      // as the test is about the bytes afterwards and not about what could be read.
      if (m.gotoChild("QX", 0, false) == 0 && m.gotoChild("memconfig", 0, false) == 0 &&
          m.gotoFirstChild() == 0) {
        double v;
        int index;
        do {
          m.getAttribute("index", &index);
          m.getValue(&v);
        } while (m.gotoNextSibling() == 0);
      }
      m.gotoRoot();
      m.gotoChild("QX", 0, false);
      m.gotoChild("header", 0, false);
      m.release();
    }
    EXPECT_EQ(ReadBytes(path), f.bytes) << f.name;
  }
  // A missing file stays missing after a read.
  { manager m(t.Path("missing.xml")); m.gotoChild("QX", 0, false); }
  EXPECT_FALSE(Exists(t.Path("missing.xml")));
  // Even without release, a document that did not change is not written.
  const std::string good = t.Path("good.xml");
  { manager m(good); m.gotoChild("QX", 0, false); }
  // This file holds a comment and blank indentation that a save would not reproduce, so any
  // rewrite would change its bytes.
  EXPECT_EQ(ReadBytes(good), files[0].bytes);
}

TEST(XmlManager, ReleaseDropsChangesWithoutWriting) {
  TempDir t;
  const std::string path = t.Path("r.xml");
  WriteBytes(path, "<R/>");
  {
    manager m(path);
    m.gotoChild("R", 0, false);
    m.gotoChild("new", 0, true);
    m.setValue(1);
    m.release();
    // After release there is no document left to save, so close fails, and the destructor at the
    // end of the block writes nothing either.
    EXPECT_EQ(m.close(), -1);
  }
  EXPECT_EQ(ReadBytes(path), "<R/>");
}

TEST(XmlManager, AFileThatFailedToParseIsNeverWrittenOver) {
  TempDir t;
  const std::string path = t.Path("broken.xml");
  const std::string bytes = "<QX><memconfig><a>1</a><b>2</b></memconfig>";  // unclosed root
  WriteBytes(path, bytes);
  {
    manager m(path);
    ASSERT_EQ(m.gotoChild("QX", 0, false), 0);  // what parsed is there to read
    m.gotoChild("extra", 0, true);
    EXPECT_EQ(m.close(), -1);
    // The refusal concerns the damaged file and not the document: copying onto the same path
    // fails, while another path works.
    EXPECT_EQ(m.copy(path), -1);
    EXPECT_EQ(m.copy(t.Path("salvaged.xml")), 0);  // another file is fine
  }
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_NE(ReadBytes(t.Path("salvaged.xml")).find("<extra />"), std::string::npos);

  // A writer that starts from a cleared document replaces the file on purpose.
  {
    manager m(path);
    // Clearing drops what was read from the damaged file and with it the refusal, so the close
    // below succeeds.
    m.clear();
    m.gotoChild("QX", 0, true);
    EXPECT_EQ(m.close(), 0);
  }
  EXPECT_EQ(ReadBytes(path), "<?xml version=\"1.0\"?>\n<QX />\n");

  // A path that exists but cannot be read as a file is not written either.
  const std::string dir = t.Path("adir");
  mkdir(dir.c_str(), 0755);
  manager d(dir);
  d.gotoChild("X", 0, true);
  EXPECT_EQ(d.close(), -1);
}

namespace {

// The bytes of a literal, embedded NULs included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the terminator, hence N - 1. Building the string from the pointer alone would stop at
  // the first NUL.
  return std::string(literal, N - 1);
}

// Returns 0 if the file cannot be examined. A file replaced by renaming a new one over it gets
// another inode, so a rewrite with the same bytes is noticed too.
ino_t Inode(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a settings writer does to a file it opened: adds an entry, saves,
// and copies the document to the same file named another way.
void ChangeAndSave(manager &m, int *closed, int *copied, const TempDir &t) {
  // The copy at the end goes to a path with "/./" in it, which differs as text from the one opened
  // but names the same file, so comparing path strings would not be enough to refuse it.
  m.gotoRoot();
  m.gotoChild("Quorvex", 0, true);
  m.gotoChild("Control", 0, true);
  m.setValue(0.5);
  *closed = m.close();
  *copied = m.copy(t.dir + "/./settings.xml");
}

}  // namespace

// A file that holds anything besides white space, a byte-order mark, the
// declaration, processing instructions and comments is someone's data: a
// document built over it must never replace it, whether the file parsed to
// no element or failed half-way.
TEST(XmlManager, AFileThatIsNotADocumentIsNeverWrittenOver) {
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"plain text", "just some words, 0.5, not a document\n"},
      {"binary bytes", Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0")},
      {"a leading NUL", Bytes("\0<?xml version=\"1.0\"?>\n")},
      {"half a document", "<?xml version=\"1.0\"?>\n<Quorvex>\n\t<Control>\n\t\t<gain>2"},
      {"a lone closing tag", "</Quorvex>\n"},
      {"text after the declaration", "<?xml version=\"1.0\"?>\ngain = 0.5\n"},
      {"text between comments", "<!-- a -->\nnotes\n<!-- b -->\n"},
      {"a document type alone", "<!DOCTYPE Quorvex>\n"},
      {"an unclosed comment", "<?xml version=\"1.0\"?>\n<!-- gain = 0.5\n"},
      {"UTF-16 text", Bytes("\xFF\xFEh\0i\0")},
  };
  for (const auto &c : cases) {
    TempDir t;
    const std::string path = t.Path("settings.xml");
    WriteBytes(path, c.bytes);
    // Makes sure the fixture itself is right, above all that embedded NULs reached the file.
    ASSERT_EQ(ReadBytes(path), c.bytes) << c.what;
    const ino_t before = Inode(path);
    {
      manager m(path);
      // Starts at 0, the value for success, so only calls that really answer -1 pass.
      int closed = 0, copied = 0;
      ChangeAndSave(m, &closed, &copied, t);
      EXPECT_EQ(closed, -1) << c.what;
      EXPECT_EQ(copied, -1) << c.what;
    }  // the destructor does not write it either
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.what;
    EXPECT_EQ(Inode(path), before) << c.what;
    // A refused save must not leave a temporary file behind either.
    EXPECT_EQ(t.Entries(), std::vector<std::string>{"settings.xml"}) << c.what;
  }
}

// A file with no content a document could lose becomes a document that can
// be saved.
TEST(XmlManager, AFileWithoutContentBecomesADocument) {
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"white space", " \n\t\r\n"},
      {"the declaration", "<?xml version=\"1.0\"?>\n"},
      {"a byte-order mark and the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"comments and instructions", "<?xml version=\"1.0\"?>\n<!-- old -->\n<?app x?>\n<!---->\n"},
  };
  for (const auto &c : cases) {
    TempDir t;
    const std::string path = t.Path("settings.xml");
    WriteBytes(path, c.bytes);
    {
      manager m(path);
      // Starts at -1, so success must come from the calls.
      int closed = -1, copied = -1;
      ChangeAndSave(m, &closed, &copied, t);
      EXPECT_EQ(closed, 0) << c.what;
      EXPECT_EQ(copied, 0) << c.what;
    }
    // The same result is expected for every row: old comments and instructions are not carried
    // over, and the declaration is written in its plain form.
    EXPECT_EQ(ReadBytes(path),
              "<?xml version=\"1.0\"?>\n<Quorvex>\n\t<Control>0.5</Control>\n</Quorvex>\n")
        << c.what;
    EXPECT_EQ(t.Entries(), std::vector<std::string>{"settings.xml"}) << c.what;
  }
}

// A path naming a pipe is not a settings file: opening it must not wait for
// a writer (the same check keeps a device such as /dev/zero from being read
// without end), and it is never written. Run in a child with an alarm, so
// that a wait fails the test instead of holding the suite.
TEST(XmlManager, APipeIsNeitherWaitedOnNorWritten) {
  // The child runs the test binary afresh and does not fork from a process that may have several
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t;
  const std::string fifo = t.Path("pipe.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // If opening waits, SIGALRM ends the child after 10 s, which is not an exit with code 0. Code 0
  // needs both that nothing was read from the pipe and that close refused to write.
  EXPECT_EXIT(
      {
        alarm(10);
        manager m(fifo);
        const bool empty = m.gotoChild("QX", 0, false) == -1;
        m.gotoRoot();
        m.gotoChild("QX", 0, true);
        const bool refused = m.close() == -1;
        m.release();
        _exit(empty && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XmlManager, SavingReplacesTheFileWholeAndKeepsItsMode) {
  TempDir t;
  const std::string path = t.Path("mode.xml");
  WriteBytes(path, "<R><old/></R>");
  // A mode other than the usual one for new files, so the check below can tell a kept mode from a
  // default.
  chmod(path.c_str(), 0640);
  {
    manager m(path);
    m.gotoChild("R", 0, false);
    m.removeChild("old", 0);
    m.setValue("v", 3, 0);
  }  // changed: the destructor saves
  EXPECT_EQ(ReadBytes(path), "<?xml version=\"1.0\"?>\n<R>\n\t<v>3</v>\n</R>\n");
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(t.Entries(), std::vector<std::string>{"mode.xml"});

  // A file in a directory that does not exist cannot be saved.
  manager m(t.Path("no/such/dir.xml"));
  // The document itself is fine; saving fails because the file's directory is missing and is not
  // created.
  EXPECT_EQ(m.close(), -1);
  EXPECT_EQ(m.copy(t.Path("no/such/other.xml")), -1);
}

TEST(XmlManager, SetNameChangesOnlyTextLikeNodes) {
  manager m;
  m.gotoRoot();
  m.gotoChild("E", 0, true);
  m.setValue("old");
  // The call answers 0 although the element keeps its name, so the result does not tell whether
  // anything was changed.
  EXPECT_EQ(m.setName("renamed"), 0);
  std::string n;
  m.getName(&n);
  EXPECT_EQ(n, "E");  // elements keep their name
  m.gotoFirstChild();
  // The name of a text node is its text, so renaming it changes the value read from the element
  // above.
  EXPECT_EQ(m.setName("new text"), 0);
  m.gotoParent();
  m.getValue(&n);
  EXPECT_EQ(n, "new text");
  int a, b, c, d;
  m.getVersion(&a, &b, &c, &d);
  // Puts three numbers into one check: 3, 1 and 0 give 300 + 10 + 0, matching the 3.1.0 in the
  // version text.
  EXPECT_EQ(a * 100 + b * 10 + c, 310);
  EXPECT_EQ(d, 0x27fe3033);
  EXPECT_STREQ(m.getVersion(true), "3.1.0-pre+g27fe3033-dirty");
  EXPECT_FALSE(m.empty());
  m.release();
}
