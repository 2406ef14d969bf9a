#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklFamilies.h"
#include "support/FakeCom.h"

namespace {

// Families with scripted counts whose transports are fakes; records which
// family opened which local index and how often each count was asked.
class Families : public ::testing::Test {
 protected:
  struct Script {
    int count = 0;
    int available = -1;  // -1: same as count
    bool failOpen = false;
    int failError = TKL_DEVICE_IN_USE;  // TKL_NO_ERROR: fails naming no cause
    int countCalls = 0;
    std::vector<int> opened;
  };

  void Install(std::vector<int> counts, bool lastIsNetwork = true) {
    scripts.clear();
    for (int c : counts) {
      scripts.push_back(std::make_shared<Script>());
      scripts.back()->count = c;
    }
    tklComFamilyTable table;
    for (size_t i = 0; i < scripts.size(); ++i) {
      auto s = scripts[i];
      tklComFamily f;
      f.Name = "family" + std::to_string(i);
      f.SimulatorOnly = lastIsNetwork && i + 1 == scripts.size();
      f.GetDeviceCount = [s] { ++s->countCalls; return s->count; };
      f.GetAvailableCount = [s] { return s->available < 0 ? s->count : s->available; };
      f.Create = [](TKL *owner) -> tklCom * { return new FakeCom(owner); };
      f.Open = [s](tklCom *com, int local) {
        if (s->failOpen) return s->failError == TKL_NO_ERROR ? -1 : tklFail(s->failError);
        s->opened.push_back(local);
        return com->Open(local);
      };
      table.push_back(f);
    }
    tklSetComFamilies(table);
  }

  void TearDown() override { tklResetComFamilies(); }

  std::vector<std::shared_ptr<Script>> scripts;
};

TEST_F(Families, GlobalIndexMapsToFamilyAndLocalIndex) {
  Install({2, 1, 0, 4});
  struct Case {
    int index;
    bool simulator;
    int family, local;
  } cases[] = {
      {0, false, 0, 0}, {1, false, 0, 1}, {2, false, 1, 0}, {3, false, -1, 0},
      {3, true, 3, 0},  {6, true, 3, 3},  {7, true, -1, 0}, {-1, true, -1, 0},
  };
  const auto table = tklGetComFamilies();
  for (const Case &c : cases) {
    int local = -5;
    EXPECT_EQ(c.family, tklComLocate(*table, c.index, c.simulator, &local)) << c.index;
    if (c.family >= 0) {
      EXPECT_EQ(c.local, local) << c.index;
    }
  }
}

TEST_F(Families, OpeningIndexTwoOpensTheFirstGenerationDevice) {
  Install({2, 1, 0, 4});
  std::unique_ptr<tklCom> com(tklComOpenIndex(nullptr, 2, false));
  ASSERT_NE(nullptr, com);
  EXPECT_TRUE(com->Ready());
  EXPECT_EQ(std::vector<int>{0}, scripts[1]->opened);
  EXPECT_EQ(0, scripts[3]->countCalls);  // no network probe without the switch

  tklSetError(0);
  EXPECT_EQ(nullptr, tklComOpenIndex(nullptr, 3, false));
  EXPECT_EQ(TKL_NO_DEVICE_FOUND, tklErrorGetLast());
  EXPECT_EQ(0, scripts[3]->countCalls);
  EXPECT_EQ(nullptr, tklComOpenIndex(nullptr, -1, true));
  EXPECT_EQ(TKL_NO_DEVICE_FOUND, tklErrorGetLast());
}

TEST_F(Families, CountsHonourTheSimulatorSwitch) {
  Install({2, 1, 3, 4});
  scripts[0]->available = 1;
  scripts[2]->count = -1;  // a failing count counts as none
  EXPECT_EQ(3, tklComDeviceCount(false));
  EXPECT_EQ(0, scripts[3]->countCalls);
  EXPECT_EQ(7, tklComDeviceCount(true));
  EXPECT_EQ(2, tklComAvailableCount(false));
  EXPECT_EQ(6, tklComAvailableCount(true));
}

TEST_F(Families, FailedOpenReportsTheTransportError) {
  Install({1, 1});
  scripts[0]->failOpen = true;
  tklSetError(0);
  EXPECT_EQ(nullptr, tklComOpenIndex(nullptr, 0, true));  // under LeakSanitizer: deleted
  EXPECT_EQ(TKL_DEVICE_IN_USE, tklErrorGetLast());
  std::unique_ptr<tklCom> com(tklComOpenIndex(nullptr, 1, true));
  EXPECT_NE(nullptr, com);
}

// The last error after an open names its outcome, whatever an earlier call
// left in it: a transport's own cause, "no device found" for a transport
// that refuses without naming one, and the earlier code after a success.
TEST_F(Families, LastErrorAfterAnOpenNeverComesFromAnEarlierCall) {
  const struct {
    const char *name;
    bool fails;
    int transportError;  // TKL_NO_ERROR: the open names no cause
    int expected;        // -1: the code set before the call
  } cases[] = {
      {"refused with a cause", true, TKL_COM_ERROR, TKL_COM_ERROR},
      {"refused naming none", true, TKL_NO_ERROR, TKL_NO_DEVICE_FOUND},
      {"opened", false, TKL_NO_ERROR, -1},
  };
  for (const auto &c : cases) {
    for (int before : {TKL_NO_ERROR, TKL_INVALID}) {
      SCOPED_TRACE(std::string(c.name) + ", last error before " + std::to_string(before));
      Install({1}, false);
      scripts[0]->failOpen = c.fails;
      scripts[0]->failError = c.transportError;
      tklSetError(before);
      std::unique_ptr<tklCom> com(tklComOpenIndex(nullptr, 0, false));
      EXPECT_EQ(com == nullptr, c.fails);
      EXPECT_EQ(tklErrorGetLast(), c.expected < 0 ? before : c.expected);
    }
  }
}

TEST(FamiliesDefault, ResetRestoresTheShippedTable) {
  tklSetComFamilies({});
  EXPECT_EQ(0u, tklGetComFamilies()->size());
  tklResetComFamilies();
  EXPECT_EQ(tklDefaultComFamilies().size(), tklGetComFamilies()->size());
}

}  // namespace
