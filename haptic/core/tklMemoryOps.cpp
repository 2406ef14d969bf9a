// Device-level access to the controller's memory and firmware: saving the
// configuration, memory images, the memory model, byte ranges, firmware
// images, checksums and a few controller queries. Each operation is a short
// loop over the transport's byte-range operations or the memory object.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklCom.h"
#include "tkl.h"

namespace {

constexpr int kBlock = 8;
// Firmware read-back after a download, bytes per transfer.
constexpr int kVerifyChunk = 254;

// Reads a whole file of at most `limit` bytes. 0, -1 (error 13) when it
// cannot be opened or read, -2 when it is longer than `limit`.
int ReadWhole(const std::string &path, size_t limit, std::vector<uint8_t> &data) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0) return tklFail(TKL_FILE_NOT_FOUND);
  if (static_cast<unsigned long long>(size) > limit) return -2;
  data.resize(static_cast<size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char *>(data.data()), size)) return tklFail(TKL_FILE_NOT_FOUND);
  return 0;
}

// Reads the firmware back and compares it with the image just written, so
// that the checksum stamped afterwards never covers a download that did not
// arrive intact.
int VerifyFirmware(tklCom *com, const uint8_t *image, size_t length) {
  if (com->IsSimulator()) return 0;  // a simulated controller keeps no firmware
  uint8_t buf[kVerifyChunk];
  for (size_t at = 0; at < length; at += kVerifyChunk) {
    const size_t n = length - at < kVerifyChunk ? length - at : kVerifyChunk;
    std::memset(buf, 0, sizeof buf);
    if (com->GetFwAddr(static_cast<uint16_t>(at), buf, static_cast<uint8_t>(n)) < 0) return -1;
    if (std::memcmp(buf, image + at, n) != 0) return tklFail(TKL_COM_ERROR);
  }
  return 0;
}

}  // namespace

int TKL::WriteConfig() {
  if (!Impl->Memory) return tklFail(TKL_CONFIGURATION);
  return Impl->Memory->Save();
}

int TKL::WriteConfigToFile(const std::string &path) {
  if (!Impl->Memory) return tklFail(TKL_CONFIGURATION);
  return Impl->Memory->WriteToFile(path);
}

int TKL::ClearDeviceMemory(bool all, uint8_t value, int *progress) {
  tklMemory *memory = Impl->Memory;
  if (!memory) return tklFail(TKL_CONFIGURATION);
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  // The dynamic memory map keeps its first 512 bytes unless all is asked.
  const int start = (all || memory->GetModel() != 3) ? 0 : 512;
  const uint8_t fill[kBlock] = {value, value, value, value, value, value, value, value};
  int result = 0;
  for (int address = start; address <= tklCom::MemorySize - kBlock; address += kBlock) {
    uint8_t block[kBlock] = {};
    const uint16_t a = static_cast<uint16_t>(address);
    if (com->GetMemAddr(a, block, kBlock) < 0 ||
        (std::memcmp(block, fill, kBlock) != 0 && com->SetMemAddr(a, fill, kBlock) < 0)) {
      result = -1;
      break;
    }
    if (progress) *progress = 100 * address / 8191;
  }
  // Also after a failure: blocks may already have been overwritten.
  memory->ResetDeviceMirror();
  return result;
}

int TKL::WriteMemoryToFile(const std::string &path, int *progress) {
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (!Impl->Memory) return tklFail(TKL_CONFIGURATION);
  const int size = Impl->Memory->GetMemorySize();
  // Read everything first: a block that cannot be read fails the dump
  // before the file is touched, so no image of zeros passes as a backup.
  std::vector<uint8_t> image;
  for (int address = 0; address < size; address += kBlock) {
    uint8_t block[kBlock] = {};
    if (com->GetMemAddr(static_cast<uint16_t>(address), block, kBlock) < 0) return -1;
    image.insert(image.end(), block, block + kBlock);
    if (progress) *progress = 100 * address / size;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return tklFail(TKL_FILE_NOT_FOUND);
  file.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  file.close();
  if (!file) {
    std::remove(path.c_str());
    return tklFail(TKL_FILE_NOT_FOUND);
  }
  return 0;
}

int TKL::WriteMemoryFromFile(const std::string &path, int *progress) {
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  std::vector<uint8_t> image;
  // An image longer than the controller memory would wrap onto its start:
  // refused before anything is written.
  int r = ReadWhole(path, tklCom::MemorySize, image);
  if (r == -2) return tklFail(TKL_INVALID);
  if (r < 0) return -1;
  const size_t length = image.size();
  int result = 0;
  for (size_t a = 0; a + kBlock <= length; a += kBlock) {
    uint8_t block[kBlock] = {};
    const uint16_t address = static_cast<uint16_t>(a);
    if (com->GetMemAddr(address, block, kBlock) < 0 ||
        (std::memcmp(block, &image[a], kBlock) != 0 && com->SetMemAddr(address, &image[a], kBlock) < 0)) {
      result = -1;
      break;
    }
    if (progress) *progress = static_cast<int>((a + kBlock) * 100 / length);
  }
  // The memory object's mirror no longer tells what the controller holds.
  if (Impl->Memory) Impl->Memory->ResetDeviceMirror();
  if (result < 0) return -1;
  return com->checksum(tklCom::CONTROLLER_MEMORY, tklCom::COMPUTE_STORE, nullptr) < 0 ? -1 : 0;
}

int TKL::GetMemoryModel() {
  if (!Impl->Memory) return tklFail(TKL_CONFIGURATION);
  return Impl->Memory->GetModel();
}

int TKL::SetMemoryModel(int model) {
  tklReconfiguration claim(*Impl);
  if (claim.Refused()) return tklFail(TKL_DEVICE_NOT_READY);
  // Only the models that have a layout: anything else would rewrite the
  // controller memory in a layout no controller reads.
  if (model != 0 && model != 2 && model != 3) return tklFail(TKL_INVALID);
  tklMemory *old = Impl->Memory;
  if (!old) return tklFail(TKL_CONFIGURATION);
  if (old->GetModel() == model) return 0;
  static const int kept[] = {0, 101, 102, 103, 104};
  double values[5];
  for (int i = 0; i < 5; ++i) values[i] = old->GetParam(kept[i]);
  // The stored type is any number a caller or a file put there.
  const int type = tklParamInt(*Impl, 0);
  if (!Impl->NewMemory(model)) return tklFail(TKL_CONFIGURATION);
  tklMemory *memory = Impl->Memory;
  const uint16_t zero = model == 2 ? 2048 : 0x8000;
  if (zero != Impl->MotZero) {
    // The 8-bit layout centres motor commands on another value: values
    // kept from the old layout would be read as commands far from zero
    // (full force at rest). Start from the type's defaults for the new
    // layout instead.
    Impl->SetDefaultConfig(type);
  } else {
    // Same motor zero: the mechanisms still hold the calibration, and the
    // new layout saves it rather than zeros.
    memory->Update();
  }
  for (int i = 0; i < 5; ++i) memory->SetParam(kept[i], values[i]);
  return Impl->Com ? memory->Save() : 0;
}

int TKL::SetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->SetMemAddr(address, data, length);
}

int TKL::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetMemAddr(address, data, length);
}

int TKL::GetFirmwareType() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->GetFwType();
}

int TKL::WriteFirmware(const std::string &path, int *progress) {
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (com->WriteFw(path, progress) < 0) return -1;
  std::vector<uint8_t> image;
  if (!com->IsSimulator()) {
    int r = ReadWhole(path, tklCom::MemorySize, image);
    if (r == -2) return tklFail(TKL_INVALID);
    if (r < 0) return -1;
  }
  if (VerifyFirmware(com, image.data(), image.size()) < 0) return -1;
  return com->checksum(tklCom::FIRMWARE_MEMORY, tklCom::COMPUTE_STORE, nullptr) < 0 ? -1 : 0;
}

int TKL::WriteFirmwareBuf(uint8_t *data, size_t length, int *progress) {
  tklCom *com = Impl->Com;
  if (!com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (com->WriteFwBuf(data, length, progress) < 0) return -1;
  if (VerifyFirmware(com, data, length) < 0) return -1;
  return com->checksum(tklCom::FIRMWARE_MEMORY, tklCom::COMPUTE_STORE, nullptr) < 0 ? -1 : 0;
}

int TKL::EraseFirmware() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->EraseFw();
}

int TKL::ReadFirmware(const std::string &path, int *progress) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->ReadFw(path, progress);
}

int TKL::ComputeConfigChecksum() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  uint16_t v = 0xFFFF;
  Impl->Com->checksum(tklCom::CONTROLLER_MEMORY, tklCom::VERIFY, &v);
  return v;
}

int TKL::ComputeFwChecksum() {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  uint16_t v = 0xFFFF;
  Impl->Com->checksum(tklCom::FIRMWARE_MEMORY, tklCom::VERIFY, &v);
  return v;
}

int TKL::OverrideChecksum(bool on) {
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  return Impl->Com->overrideChecksum(on);
}

int TKL::HasFeature(uint8_t feature) {
  if (feature != 1) return -1;
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  uint32_t status = 0;
  if (Impl->Com->GetStatus(&status, Impl->ComAsync) < 0) return -1;
  return (status >> 30) & 1u;
}

int TKL::GetComponentVersion(unsigned component, bool full, std::string *text) {
  if (!text) return tklFail(TKL_NULL_ARGUMENT);
  if (component != 1001) return tklFail(TKL_INVALID_INDEX);
  const unsigned char code =
      static_cast<unsigned char>(static_cast<uint64_t>(tklMemoryTruncate(Impl->GetParam(108))));
  const auto &map = full ? QXHandSensorFullVersionMap : QXHandSensorVersionMap;
  auto it = map.find(code);
  *text = it == map.end() ? "N/A" : it->second;
  return 0;
}

int TKL::ControllerSetDevice(int type) {
  tklReconfiguration claim(*Impl);
  if (claim.Refused()) return tklFail(TKL_DEVICE_NOT_READY);
  if (!Impl->Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (Impl->ConfigDevice(Impl->Index, type) < 0) {
    // Nothing half-configured stays attached: release the device as a
    // failed open does, keeping the build's error.
    const int error = tklErrorGetLast();
    Impl->Close();
    tklSetError(error);
    return -1;
  }
  return 0;
}

int TKL::Echo(char *data, uint8_t length) {
  if (!Impl->Com) return -1;
  return Impl->Com->Echo(data, length);
}
