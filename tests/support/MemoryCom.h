// A transport over an in-RAM controller memory that logs every call: the
// controller memory's byte transfers (with failure injection) and the
// commands a device object sends while it opens and configures.
#ifndef TESTS_SUPPORT_MEMORYCOM_H
#define TESTS_SUPPORT_MEMORYCOM_H

#include <cstdint>
#include <string>
#include <vector>

#include "haptic/transports/tklCom.h"

class MemoryCom : public tklCom {
 public:
  struct Transfer {
    bool write;
    uint16_t address;
    int length;
  };

  explicit MemoryCom(TKL *owner = nullptr);

  // ---- controller memory
  std::vector<uint8_t> Mem = std::vector<uint8_t>(65536, 0);
  std::vector<Transfer> Transfers;
  int FailTransferAt = -1;          // the n-th transfer (0-based) fails
  int FailAddress = -1;             // every transfer touching it fails
  bool FailReads = false;
  int GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) override;
  int SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) override;
  int Writes() const;
  // Controller memory as the device stores it: 16-bit little-endian words.
  uint16_t Word(int address) const { return static_cast<uint16_t>(Mem[address] | (Mem[address + 1] << 8)); }
  uint32_t UInt(int address) const;
  void PutUInt(int address, uint32_t v);
  void PutUShort(int address, uint16_t v);

  // ---- device commands
  std::vector<std::string> Calls;
  int SysType = -1;                 // negative: the type query fails
  bool Simulator = false;
  int RMM = 3;
  int StopResult = 0;
  int OpenResult = 0;
  int Serial = -1;                  // >= 0: written at 105-106 on open
  int Open(int index) override;
  int Stop() override;
  int Close() override;
  int GetSysType() override;
  bool IsSimulator() override { return Simulator; }
  int GetRMM() override { return RMM; }
  int ReloadConfig() override;
  int EmulateButton(uint8_t on) override;
  int SetVelThresh(uint32_t threshold) override;
  int GetStatus(uint32_t *status, bool cachedOk) override;
  int Count(const std::string &call) const;

  // Called on each ReloadConfig so a test can change the memory between
  // configuration reads.
  void (*OnReload)(MemoryCom *) = nullptr;

  // Live instances (a device object owns and deletes its transport).
  static int Live;
  ~MemoryCom() override;

 private:
  bool Fails(uint16_t address, int length);
};

#endif
