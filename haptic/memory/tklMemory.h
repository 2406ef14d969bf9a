// Controller memory of one open device: the device's calibration values as
// doubles under 16-bit parameter ids, the knowledge of which of them agree
// with the controller, and a mirror of the controller's bytes so that a save
// never writes a byte the controller already holds.
//
// The layouts (no memory, 8-bit microcontroller, dynamic memory map) derive
// from this class. The object has no lock: the device object calls it on the
// thread of the device operation.
#ifndef TKL_MEMORY_MEMORY_H
#define TKL_MEMORY_MEMORY_H

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "tklexport.h"

class TKL;
class tklCom;

// Process-wide maps from the 8-bit hand-sensor version code (parameter 108)
// to its version text.
TKL_API extern std::map<unsigned char, const char *> QXHandSensorVersionMap;
TKL_API extern std::map<unsigned char, const char *> QXHandSensorFullVersionMap;

class tklMemory {
 public:
  explicit tklMemory(TKL *owner);
  virtual ~tklMemory();
  tklMemory(const tklMemory &) = delete;
  tklMemory &operator=(const tklMemory &) = delete;

  virtual bool IsSynchronized(int id);
  virtual int GetParamCount();
  virtual int GetAllParams(double *values, int index);
  virtual int SetAllParams(double *values, int index);
  virtual int GetModel() = 0;
  virtual int GetMemorySize();
  virtual int Load();
  virtual int Save();
  virtual int ReadFromFile(const std::string &path);
  virtual int WriteToFile(const std::string &path);

  // Parameter maps. Ids are taken as 16-bit numbers.
  double GetParam(int id) const;
  int SetParam(int id, double value);
  int HasParam(int id) const;
  const std::string &GetParamName(int id) const;
  static bool IsDeprecated(int id);

  void Purge();
  void Update();
  int PushParams();
  void ResetDeviceMirror();

  // Memory model of the controller behind a transport: 0 none, 1 not
  // recognised, 2 8-bit-microcontroller layout, 3 dynamic memory map.
  static int GetModel(tklCom *com);

  // Typed accessors on controller-memory addresses: 0, or -1 with the last
  // error set. A span that would run past address 65535 fails with error 15.
  int LoadDouble(unsigned short address, double &value);
  int SaveDouble(unsigned short address, double value);
  int LoadUInt(unsigned short address, unsigned int &value);
  int LoadUInt(unsigned short address, double &value);
  int SaveUInt(unsigned short address, unsigned int value);
  int SaveUInt(unsigned short address, double value);
  int LoadUShort(unsigned short address, unsigned short &value);
  int LoadUShort(unsigned short address, double &value);
  int SaveUShort(unsigned short address, unsigned short value);
  int SaveUShort(unsigned short address, double value);
  int LoadUShortBE(unsigned short address, double &value);
  int SaveUShortBE(unsigned short address, double value);
  int LoadUChar(unsigned short address, unsigned char &value);
  int LoadUChar(unsigned short address, double &value);
  int SaveUChar(unsigned short address, unsigned char value);
  int SaveUChar(unsigned short address, double value);
  int LoadChar(unsigned short address, char &value);
  int LoadChar(unsigned short address, double &value);
  int SaveChar(unsigned short address, char value);
  int SaveChar(unsigned short address, double value);
  // Signed 32-bit little-endian cell (encoder presets and limits, which
  // may be negative).
  int LoadInt(unsigned short address, double &value);

  // Fixed map: ids 0-95 and the common header 100-108.
  static bool IsFixedId(unsigned id) { return id <= 95 || (id >= 100 && id <= 108); }

 protected:
  // Marks an id as known to equal the controller's copy.
  void MarkSynchronized(unsigned short id) { Sync[id] = true; }
  // Value slot of a fixed-map id (IsFixedId must hold).
  double &Fixed(unsigned id) { return FixedVal[id]; }
  std::map<unsigned short, double> &Dynamic() { return DynamicMap; }
  tklCom *Transport() const;

  // The device whose parameters this object mirrors (not owned).
  TKL *Owner;

 private:
  int ReadBytes(unsigned short address, unsigned char *bytes, int count);
  int WriteBytes(unsigned short address, const unsigned char *bytes, int count, bool forceWrite = false);

  double FixedVal[109];
  std::map<unsigned short, double> DynamicMap;
  std::map<unsigned short, bool> Sync;
  std::unique_ptr<unsigned char[]> Mirror;
  std::unique_ptr<unsigned char[]> Valid;
};

// Creates the memory object of a model for a device (0 no memory, 2 the
// 8-bit-microcontroller layout, 3 the dynamic memory map); null for a model
// that has no class.
tklMemory *tklMemoryCreate(int model, TKL *owner);

// Date text of the memconfig document: "01.03.2021 14:07:09 (GMT)" for a
// broken-down universal time.
std::string tklMemoryDateText(const struct tm &utc);

// Converts a double to an integer by truncation toward zero without
// undefined behaviour: NaN gives 0, values beyond the 64-bit range saturate.
int64_t tklMemoryTruncate(double value);

#endif
