/*
 * Serves reads and writes from a 64 KiB array and logs each transfer before deciding whether it
 * fails, so failed ones are counted too. Device commands are logged as text in Calls, with their
 * results taken from fields a test sets beforehand.
 */
#include "support/MemoryCom.h"

#include <algorithm>
#include <cstring>

#include "haptic/core/tklError.h"

int MemoryCom::Live = 0;

MemoryCom::MemoryCom(TKL *owner) : tklCom(owner) { ++Live; }
MemoryCom::~MemoryCom() { --Live; }

// Expects the transfer to be logged already: the last index is the current transfer's number. An
// address fails if it lies in the half-open range, so FailAddress 105 hits a 6-byte transfer at
// 100 but not a 5-byte one. The default -1 matches neither test.
bool MemoryCom::Fails(uint16_t address, int length) {
  int n = static_cast<int>(Transfers.size()) - 1;
  if (n == FailTransferAt) return true;
  return FailAddress >= address && FailAddress < address + length;
}

int MemoryCom::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  Transfers.push_back({false, address, length});
  if (FailReads || Fails(address, length)) return tklFail(TKL_COM_ERROR);
  // Addresses wrap at 64 KiB: two bytes from 65535 come from 65535 and 0.
  for (int i = 0; i < length; ++i) data[i] = Mem[(address + i) & 0xFFFF];
  return 0;
}

// A failing write leaves the memory wholly unchanged, never partly written.
int MemoryCom::SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  Transfers.push_back({true, address, length});
  if (Fails(address, length)) return tklFail(TKL_COM_ERROR);
  for (int i = 0; i < length; ++i) Mem[(address + i) & 0xFFFF] = data[i];
  return 0;
}

int MemoryCom::Writes() const {
  return static_cast<int>(std::count_if(Transfers.begin(), Transfers.end(), [](const Transfer &t) { return t.write; }));
}

uint32_t MemoryCom::UInt(int address) const {
  // The top byte is widened before the shift, as 0x80 or more shifted by 24 would not fit an int.
  return Mem[address] | (Mem[address + 1] << 8) | (Mem[address + 2] << 16) | (uint32_t(Mem[address + 3]) << 24);
}

void MemoryCom::PutUInt(int address, uint32_t v) {
  for (int i = 0; i < 4; ++i) Mem[address + i] = static_cast<uint8_t>(v >> (8 * i));
}

void MemoryCom::PutUShort(int address, uint16_t v) {
  Mem[address] = static_cast<uint8_t>(v);
  Mem[address + 1] = static_cast<uint8_t>(v >> 8);
}

int MemoryCom::Open(int index) {
  Calls.push_back("Open " + std::to_string(index));
  if (OpenResult < 0) return tklFail(TKL_COM_ERROR);
  if (Serial >= 0) {
    // High byte first, unlike PutUShort: serial 258 stores 1, then 2.
    Mem[105] = static_cast<uint8_t>(Serial >> 8);
    Mem[106] = static_cast<uint8_t>(Serial);
  }
  IsOpen = true;
  return 0;
}

int MemoryCom::Stop() {
  Calls.push_back("Stop");
  return StopResult < 0 ? tklFail(TKL_COM_ERROR) : 0;
}

int MemoryCom::Close() {
  Calls.push_back("Close");
  IsOpen = false;
  return 0;
}

int MemoryCom::GetSysType() {
  Calls.push_back("GetSysType");
  return SysType < 0 ? tklFail(TKL_NOT_AVAILABLE) : SysType;
}

int MemoryCom::ReloadConfig() {
  Calls.push_back("ReloadConfig");
  // Runs before returning, so the caller's next read sees the changed memory.
  if (OnReload) OnReload(this);
  return 0;
}

int MemoryCom::EmulateButton(uint8_t on) {
  Calls.push_back("EmulateButton " + std::to_string(on));
  return 0;
}

int MemoryCom::SetVelThresh(uint32_t threshold) {
  Calls.push_back("SetVelThresh " + std::to_string(threshold));
  return 0;
}

int MemoryCom::GetStatus(uint32_t *status, bool) {
  if (status) *status = StatusWord;
  return 0;
}

int MemoryCom::Count(const std::string &call) const {
  return static_cast<int>(std::count(Calls.begin(), Calls.end(), call));
}
