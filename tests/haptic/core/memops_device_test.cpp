#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "device_support.h"
#include "haptic/core/tklError.h"
#include "haptic/memory/tklMemory.h"
#include "support/FakeCom.h"
#include "support/TempFiles.h"

namespace {

struct Device {
  TKL tkl;
  FakeCom *com;
  explicit Device(int model = 3, int type = 104) : com(new FakeCom(&tkl)) {
    TKL::ITKL &d = *tklAccess::Impl(&tkl);
    d.Com = com;
    com->IsOpen = true;
    EXPECT_TRUE(d.NewMemory(model));
    EXPECT_EQ(d.SetDefaultConfig(type), 0);
    com->ClearLog();
  }
  tklMemory &Memory() { return *tklAccess::Impl(&tkl)->Memory; }
};

// Firmware memory that does not keep what is written to one address.
class FlakyFirmware : public FakeCom {
 public:
  using FakeCom::FakeCom;
  int SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) override {
    int r = FakeCom::SetFwAddr(address, data, length);
    if (address <= 100 && address + length > 100) Firmware[100] ^= 0x01;
    return r;
  }
};

}  // namespace

TEST(MemoryModel, OnlyModelsWithALayoutAreAccepted) {
  for (int model : {1, 4, 7, -1}) {
    Device d(3);
    EXPECT_EQ(d.tkl.SetMemoryModel(model), -1) << model;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
    EXPECT_EQ(d.tkl.GetMemoryModel(), 3);
    EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 0);
  }
  Device d(3);
  EXPECT_EQ(d.tkl.SetMemoryModel(3), 0);
  EXPECT_EQ(d.com->Log.size(), 0u) << "same model: nothing touched";
}

TEST(MemoryModel, ChangeWithAStoredTypeThatIsNoDeviceType) {
  // The type is only a stored number: whatever was put there, the change
  // builds the defaults of an unknown type rather than converting it blindly.
  for (double type : {std::nan(""), 1e300, -1e300, 4.5e9}) {
    Device d(3, 104);
    d.Memory().SetParam(0, type);
    d.tkl.SetMemoryModel(2);
    EXPECT_EQ(d.tkl.GetMemoryModel(), 2) << type;
  }
}

TEST(MemoryModel, ChangeKeepsIdentityAndSavesTheCalibrationInTheNewLayout) {
  Device d(3, 104);
  d.Memory().SetParam(104, 4242);
  d.Memory().SetParam(101, 3);
  d.Memory().SetParam(12, 777);  // not carried over
  const double base131 = d.tkl.GetParam(131);
  ASSERT_NE(base131, 0.0);
  ASSERT_EQ(d.tkl.SetMemoryModel(2), 0);
  EXPECT_EQ(d.tkl.GetMemoryModel(), 2);
  EXPECT_EQ(d.Memory().GetParam(104), 4242.0);
  EXPECT_EQ(d.Memory().GetParam(101), 3.0);
  EXPECT_EQ(d.Memory().GetParam(0), 104.0);
  // Not carried over: the 8-bit layout has its own motor zero, so the
  // memory values restart from the type's defaults for that layout.
  EXPECT_NE(d.Memory().GetParam(12), 777.0);
  EXPECT_EQ(d.com->Memory[100], 0x01);
  EXPECT_EQ(d.com->Memory[101], 0x10) << "layout signature of model 2";
  EXPECT_EQ(d.com->Memory[64], 104);
  // The base's calibration reached its slot instead of zeros.
  const int a = 100 + 4 * 131;
  uint32_t w = (d.com->Memory[a] << 24) | (d.com->Memory[a + 1] << 16) | (d.com->Memory[a + 2] << 8) |
               d.com->Memory[a + 3];
  float f;
  std::memcpy(&f, &w, 4);
  EXPECT_EQ(f, static_cast<float>(base131));

  TKL bare;  // no transport: the new object is built, nothing saved
  ASSERT_TRUE(tklAccess::Impl(&bare)->NewMemory(3));
  EXPECT_EQ(bare.SetMemoryModel(0), 0);
  EXPECT_EQ(bare.GetMemoryModel(), 0);
}

// Switching between layouts with different motor zeros must not leave
// commands centred on the old zero: a zero force has to stay a zero-current
// command (a value kept from the 0x8000 layout clamps to full scale in the
// 2048 one).
TEST(MemoryModel, ChangeOfMotorZeroKeepsZeroForceAtTheNewZero) {
  for (int to : {2, 3}) {
    const int from = to == 2 ? 3 : 2;
    Device d(from, 33);
    d.tkl.SetGravity(false, 0.0);
    ASSERT_EQ(d.tkl.SetMemoryModel(to), 0) << to;
    const int zero = to == 2 ? 2048 : 0x8000;
    const int half = to == 2 ? 2047 : 0x7FFF;
    double f[8] = {};
    uint16_t mot[8] = {};
    int32_t enc[8] = {};
    ASSERT_GE(d.tkl.OpFrcToMot(f, enc, mot), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_LT(std::abs(mot[i] - zero), half / 4) << "model " << to << " channel " << i;
    }
    EXPECT_EQ(d.Memory().GetParam(0), 33.0);
  }
}

TEST(Firmware, WriteVerifiesBeforeStampingTheChecksum) {
  TempDir dir;
  const std::string path = dir.Path("fw.bin");
  std::string image(1000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 1);
  WriteBytes(path, image);
  {
    Device d;
    int progress = -1;
    ASSERT_EQ(d.tkl.WriteFirmware(path, &progress), 0);
    EXPECT_EQ(std::memcmp(d.com->Firmware.data(), image.data(), image.size()), 0);
    EXPECT_EQ(d.tkl.ComputeFwChecksum(), 0);
    EXPECT_EQ(d.tkl.WriteFirmwareBuf(reinterpret_cast<uint8_t *>(&image[0]), image.size(), nullptr), 0);
    EXPECT_EQ(d.tkl.ComputeFwChecksum(), 0);
  }
  {
    TKL t;
    auto *com = new FlakyFirmware(&t);
    com->IsOpen = true;
    tklAccess::Impl(&t)->Com = com;
    EXPECT_EQ(t.WriteFirmware(path, nullptr), -1) << "a download that did not arrive intact";
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    EXPECT_EQ(com->Firmware[8190] | com->Firmware[8191], 0) << "no checksum over it";
    EXPECT_EQ(t.WriteFirmwareBuf(reinterpret_cast<uint8_t *>(&image[0]), image.size(), nullptr), -1);
  }
  {
    Device d;
    d.com->FailOn(FakeCom::Op::SetFwAddr);
    EXPECT_EQ(d.tkl.WriteFirmware(path, nullptr), -1);
  }
}

TEST(Firmware, ChecksumsFeaturesVersionsAndEcho) {
  Device d;
  EXPECT_EQ(d.tkl.ComputeConfigChecksum(), 0);
  d.com->Memory[10] = 5;
  EXPECT_NE(d.tkl.ComputeConfigChecksum(), 0);
  d.com->FailOn(FakeCom::Op::GetMemAddr);
  EXPECT_EQ(d.tkl.ComputeConfigChecksum(), 0xFFFF);
  d.com->ClearFailures();

  d.com->Status = 0x40000000u;
  EXPECT_EQ(d.tkl.HasFeature(1), 1);
  d.com->Status = 0;
  EXPECT_EQ(d.tkl.HasFeature(1), 0);
  tklSetError(TKL_TIMEOUT);
  EXPECT_EQ(d.tkl.HasFeature(2), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);

  std::string text;
  EXPECT_EQ(d.tkl.GetComponentVersion(1001, false, nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(d.tkl.GetComponentVersion(1000, false, &text), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  struct {
    double code;
    bool full;
    const char *text;
  } rows[] = {{5, false, "1.1.0"}, {5, true, "1.1.0+gdf6446b"}, {255, false, "undefined"}, {42, true, "N/A"},
              {0, false, "none"}};
  for (const auto &row : rows) {
    d.Memory().SetParam(108, row.code);
    ASSERT_EQ(d.tkl.GetComponentVersion(1001, row.full, &text), 0);
    EXPECT_EQ(text, row.text) << row.code;
  }

  char echo[3] = {1, 2, 3};
  EXPECT_EQ(d.tkl.Echo(echo, 3), 0);
  uint8_t bytes[2] = {0xAA, 0x55};
  EXPECT_EQ(d.tkl.SetMemAddr(300, bytes, 2), 0);
  uint8_t back[2] = {};
  EXPECT_EQ(d.tkl.GetMemAddr(300, back, 2), 0);
  EXPECT_EQ(back[1], 0x55);
  EXPECT_EQ(d.tkl.GetFirmwareType(), d.com->FwType);
}

// The 8-bit layout during configuration: the controller's velocity
// threshold by type, and the wrist's motor and encoder signs reset on the
// ZRV.7 types.
class C8051Config : public DeviceTest {};

TEST_F(C8051Config, VelocityThresholdAndWristSigns) {
  struct {
    int type;
    int threshold;
  } rows[] = {{33, 75}, {35, 175}, {102, 100}, {104, 100}, {81, -1}};
  for (const auto &row : rows) {
    TKL t;
    MemoryCom *com = Attach(t);
    com->SysType = row.type;
    com->Mem[100] = 0x01;
    com->Mem[101] = 0x10;
    // Wrist signs in the controller that differ from the defaults.
    for (int id = 324; id <= 329; ++id) com->Mem[100 + 4 * id + 1] = 9;
    Impl(t).Index = 0;
    ASSERT_EQ(Impl(t).ConfigDevice(0, -1), 0) << row.type;
    EXPECT_EQ(t.GetMemoryModel(), 2);
    if (row.threshold >= 0) {
      EXPECT_EQ(com->Count("SetVelThresh " + std::to_string(row.threshold)), 1) << row.type;
    } else {
      for (auto &c : com->Calls) EXPECT_EQ(c.rfind("SetVelThresh", 0), std::string::npos) << row.type;
    }
    if (Wrist(t)) {
      // 81 has no wrist section: its wrist keeps the defaults too.
      const bool reset = row.type == 102 || row.type == 81;
      for (int id = 324; id <= 329; ++id)
        EXPECT_EQ(Wrist(t)->GetParam(id), reset ? id / 10.0 : 9.0) << row.type << " " << id;
    }
    EXPECT_EQ(Impl(t).MotZero, 2048);
  }
}

// Restoring a configuration file only changes the device object: the DAC
// ids, which a caller's SetParam saves to the controller and reloads at
// once, must not reach the controller from a file, nor send any reload.
TEST(ConfigFile, ReadingAFileWritesNothingToTheController) {
  TempDir dir;
  const std::string path = dir.Path("dac.xml");
  Device d(3, 104);
  d.Memory().SetParam(20, 1234.0);
  d.Memory().SetParam(27, 77.0);
  d.Memory().SetParam(130, 6.5);
  ASSERT_EQ(d.tkl.WriteConfigToFile(path), 0);
  d.Memory().SetParam(20, 0.0);
  d.Memory().SetParam(27, 0.0);
  d.tkl.SetParam(130, 1.0);
  d.com->ClearLog();

  ASSERT_EQ(d.tkl.ReadConfigFromFile(path), 0);
  EXPECT_EQ(d.com->Count(FakeCom::Op::SetMemAddr), 0);
  EXPECT_EQ(d.com->Count(FakeCom::Op::ReloadEEPROM), 0);
  EXPECT_EQ(d.tkl.GetParam(20), 1234.0);
  EXPECT_EQ(d.tkl.GetParam(27), 77.0);
  EXPECT_EQ(d.tkl.GetParam(130), 6.5) << "the mechanism took the file's value";
}
