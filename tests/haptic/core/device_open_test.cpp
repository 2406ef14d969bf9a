#include <string>
#include <vector>

#include "device_support.h"
#include "haptic/core/tklError.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "haptic/transports/tklFamilies.h"

namespace {

// What each fake device of a family looks like.
struct FakeDevice {
  int type = 104;
  int serial = 1;
  int stop = 0;  // -1: refuses the stop
  int open = 0;  // -1: the transport does not open
};

struct Family {
  std::string name;
  std::vector<FakeDevice> devices;
  bool simulatorOnly = false;
  int counted = 0;  // how often the family was asked for its count
};

std::vector<Family> *families = nullptr;
std::vector<std::string> opened;  // "family:local index" of every open

// A controller memory in the dynamic layout with a type and serial.
void WriteLayout(MemoryCom &com, const FakeDevice &d) {
  TKL scratch;
  tklAccess::Impl(&scratch)->Com = &com;
  {
    tklMemoryDynMM m(&scratch);
    m.SetParam(0, d.type);
    m.SetParam(104, d.serial);
    m.Save();
  }
  tklAccess::Impl(&scratch)->Com = nullptr;
  com.Transfers.clear();
}

class OpenTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    opened.clear();
    TKL::EnableSimulator(false);
  }
  void TearDown() override {
    tklResetComFamilies();
    TKL::EnableSimulator(false);
    families = nullptr;
    DeviceTest::TearDown();
    EXPECT_EQ(MemoryCom::Live, 0) << "a transport was left behind";
  }

  void Install(std::vector<Family> &f) {
    families = &f;
    tklComFamilyTable table;
    for (size_t k = 0; k < f.size(); ++k) {
      tklComFamily fam;
      fam.Name = f[k].name;
      fam.SimulatorOnly = f[k].simulatorOnly;
      fam.GetDeviceCount = [k] {
        ++(*families)[k].counted;
        return static_cast<int>((*families)[k].devices.size());
      };
      fam.Create = [](TKL *owner) -> tklCom * { return new MemoryCom(owner); };
      fam.Open = [k](tklCom *com, int local) {
        const FakeDevice &d = (*families)[k].devices.at(local);
        auto *m = static_cast<MemoryCom *>(com);
        opened.push_back((*families)[k].name + ":" + std::to_string(local));
        m->SysType = d.type;
        m->StopResult = d.stop;
        m->OpenResult = d.open;
        WriteLayout(*m, d);
        return m->Open(local);
      };
      table.push_back(fam);
    }
    tklSetComFamilies(table);
  }
};

}  // namespace

TEST_F(OpenTest, GlobalIndexMapsToTheFamily) {
  std::vector<Family> f = {{"usb2", {{}, {}}}, {"usb1", {{}}}, {"consumer", {}}, {"net", {{}}, true}};
  Install(f);
  EXPECT_EQ(TKL::GetDeviceCount(), 3);
  {
    TKL t;
    EXPECT_EQ(t.Open(2, -1), 2);
    EXPECT_EQ(opened.back(), "usb1:0");
    EXPECT_EQ(t.GetID(), 2);
    EXPECT_TRUE(t.IsOpen());
  }
  {
    TKL t;
    EXPECT_EQ(t.Open(1, -1), 1);
    EXPECT_EQ(opened.back(), "usb2:1");
  }
  {
    TKL t;
    EXPECT_EQ(t.Open(3, -1), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.Open(-1, -1), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  }
  EXPECT_EQ(f[3].counted, 0) << "no network probe while the simulator is off";

  TKL::EnableSimulator(true);
  EXPECT_EQ(TKL::GetDeviceCount(), 4);
  TKL t;
  EXPECT_EQ(t.Open(3, -1), 3);
  EXPECT_EQ(opened.back(), "net:0");
}

TEST_F(OpenTest, NoDevice) {
  std::vector<Family> f = {{"usb2", {}}, {"usb1", {}}};
  Install(f);
  TKL t;
  EXPECT_EQ(t.Open(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(t.OpenType(104), -1);
  EXPECT_EQ(t.OpenSerial(1), -1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(OpenTest, OpenSerialKeepsOnlyTheMatch) {
  std::vector<Family> f = {{"usb2", {{104, 5}, {104, 7}, {104, 9}}}};
  Install(f);
  TKL t;
  ASSERT_EQ(t.OpenSerial(7), 0);
  EXPECT_EQ(t.GetSerialNumber(), 7);
  EXPECT_EQ(t.GetID(), 1);
  EXPECT_EQ(MemoryCom::Live, 1) << "the first device was fully closed";
  EXPECT_EQ(opened, (std::vector<std::string>{"usb2:0", "usb2:1"}));
  EXPECT_EQ(t.OpenSerial(9), 0) << "already open";
  EXPECT_EQ(t.GetSerialNumber(), 7);
}

TEST_F(OpenTest, SerialIsSixteenBitUnsigned) {
  std::vector<Family> f = {{"usb2", {{104, 65535}}}};
  Install(f);
  TKL t;
  EXPECT_EQ(t.OpenSerial(-1), -1);
  EXPECT_EQ(t.OpenSerial(65535), 0);
}

TEST_F(OpenTest, OpenTypeKeepsOnlyTheMatch) {
  std::vector<Family> f = {{"usb2", {{104, 1}, {33, 2}}}};
  Install(f);
  TKL t;
  ASSERT_EQ(t.OpenType(33), 0);
  EXPECT_EQ(t.GetSystemType(), 33);
  EXPECT_EQ(MemoryCom::Live, 1);
}

TEST_F(OpenTest, FailedConfigurationLeavesNothingAttached) {
  std::vector<Family> f = {{"usb2", {{104, 1, -1}, {104, 2}}}};
  Install(f);
  TKL t;
  EXPECT_EQ(t.Open(0, -1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEPRECATED);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.GetID(), -1);
  EXPECT_EQ(t.GetHandle(5), nullptr);
  EXPECT_EQ(MemoryCom::Live, 0);

  // The next open starts afresh and does not report the broken device.
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.GetSerialNumber(), 2);
  EXPECT_EQ(t.GetID(), 1);
}

TEST_F(OpenTest, TransportThatDoesNotOpen) {
  std::vector<Family> f = {{"usb2", {{104, 1, 0, -1}}}};
  Install(f);
  TKL t;
  EXPECT_EQ(t.Open(0, -1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  EXPECT_FALSE(t.IsOpen());
}

TEST_F(OpenTest, AlreadyOpen) {
  std::vector<Family> f = {{"usb2", {{}, {}}}};
  Install(f);
  TKL t;
  ASSERT_EQ(t.Open(0, -1), 0);
  void *com = t.GetHandle(4);
  EXPECT_EQ(t.Open(), 0);
  EXPECT_EQ(t.GetHandle(4), com) << "untouched";
  EXPECT_EQ(t.Open(1, -1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_IN_USE);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(t.GetID(), -1);
  EXPECT_EQ(t.Open(1, -1), 1) << "reopens after a close";
}

TEST_F(OpenTest, Handles) {
  std::vector<Family> f = {{"usb2", {{}}}};
  Install(f);
  TKL t;
  EXPECT_EQ(t.GetHandle(4), nullptr);
  ASSERT_EQ(t.Open(0, -1), 0);
  EXPECT_NE(t.GetHandle(1), nullptr);
  EXPECT_NE(t.GetHandle(2), nullptr);
  EXPECT_NE(t.GetHandle(3), nullptr);
  EXPECT_NE(t.GetHandle(4), nullptr);
  EXPECT_NE(t.GetHandle(5), nullptr);
  EXPECT_EQ(t.GetHandle(0), nullptr);
  EXPECT_EQ(t.GetHandle(6), nullptr);
}

TEST_F(OpenTest, ObjectsAttachedWithoutAnOpenAreReleased) {
  // A configuration built on a never-opened object: deleting it must free
  // the memory object and mechanisms (LeakSanitizer watches this).
  TKL t;
  Configure(t, 104);
  EXPECT_EQ(t.GetID(), -1);
}

TEST_F(OpenTest, QueriesWithoutDevice) {
  TKL t;
  EXPECT_EQ(t.GetSystemType(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  double v = 3;
  EXPECT_EQ(t.GetFwVersion(&v, nullptr), -1);
  EXPECT_EQ(t.GetFwVersionStr(), "0.0.0");
  unsigned status;
  EXPECT_EQ(t.GetRawStatus(&status), -1);
  EXPECT_FALSE(t.IsInitialized());
  EXPECT_EQ(t.Calibrate(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(t.OpenLAN(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_IMPLEMENTED);
  EXPECT_EQ(t.OpenNetSerial("127.0.0.1", 1, 2), -1);
  EXPECT_EQ(t.GetAvailableCountLAN(), -1);
  int a = 0, b = 0, c = 0, d = 0;
  TKL::GetVersion(&a, &b, &c, &d);
  EXPECT_EQ(a * 10000 + b * 100 + c, 31101);
  EXPECT_EQ(d, 0x27FE3033);
  TKL::GetVersion(nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(TKL::GetVersionStr(false), "3.11.1");
  EXPECT_STREQ(TKL::GetVersionStr(true), "3.11.1+g27fe3033-dirty");
  for (int n = -1; n <= 6; ++n) EXPECT_EQ(TKL::GetBuildFlag(n), n == 1 || n == 2 || n == 4 || n == 5) << n;
  tklSetError(7);
  TKL fresh;
  EXPECT_EQ(tklErrorGetLast(), 0) << "construction clears the last error";
}
