// What the desk's views choose to draw: the base cursor's pressed colour
// and the wrist tool taken from a mesh file, or a box when the file is
// missing or hostile.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "renderbase.h"
#include "renderwrist.h"

namespace {

// Masks 3, 5, -1 and 0x101 all have bit 0 set and still expect false, so the whole mask has to
// equal 1. A test of bit 0 would fail on them, and a test of the low byte alone would fail on
// 0x101, whose low byte is 1.
TEST(BaseView, PressedColourOnlyForTheFirstButtonAlone) {
  struct Case {
    int mask;
    bool pressed;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {5, false}, {-1, false}, {0x101, false}};
  for (const Case &c : cases) EXPECT_EQ(baseCursorPressed(c.mask), c.pressed) << c.mask;
}

std::string writeFile(const std::string &name, const std::string &text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(WristView, ToolFromFileOrBox) {
  const std::string good = writeFile("wrist_good.obj",
                                     "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n");
  struct Case {
    const char *name;
    std::string path;
    bool box;
  } cases[] = {
      {"empty path", "", true},
      {"missing file", ::testing::TempDir() + "no-such-handle.obj", true},
      {"garbage", writeFile("wrist_garbage.obj", std::string("\x01\xff garbage\nf 9 9 9\n", 20)), true},
      {"index out of range", writeFile("wrist_range.obj", "v 0 0 0\nv 1 0 0\nf 1 2 7\n"), true},
      {"negative index", writeFile("wrist_negative.obj", "v 0 0 0\nf -5 1 1\n"), true},
      {"huge coordinates", writeFile("wrist_huge.obj", "v 0 0 0\nv 1e308 0 0\nv -1e308 1 0\nf 1 2 3\n"), true},
      {"no triangles", writeFile("wrist_points.obj", "v 0 0 0\nv 1 0 0\n"), true},
      {"a model", good, false},
  };
  for (const Case &c : cases) {
    cSceneObject *tool = makeWristTool(c.path);
    ASSERT_NE(tool, nullptr) << c.name;
    // The cast tells the fallback from a loaded model by its dynamic type, since makeWristTool
    // returns both through the same base pointer.
    const bool isBox = dynamic_cast<cBoxShape *>(tool) != nullptr;
    EXPECT_EQ(isBox, c.box) << c.name;
    EXPECT_TRUE(tool->getShowFrame()) << c.name;
    if (!isBox) {
      tool->computeBoundaryBox(true);
      // The corners of the good model span 1 x 1 x 1, a diagonal of about 1.732, so a diagonal of
      // 0.1 shows that the loaded tool was scaled down.
      EXPECT_NEAR((tool->getBoundaryMax() - tool->getBoundaryMin()).length(), 0.1, 1e-9) << c.name;
    }
    delete tool;
  }
}

}  // namespace
