// 8-bit-microcontroller layout (memory model 2): the controllers of the first
// USB generation keep each calibration value in a 4-byte big-endian slot at
// 100 + 4 * id, the encoder presets at bytes 0-15 and the device type at
// byte 64; the common header sits at 100-116 as on every layout. The same
// class reads and writes the sectioned configuration text file of these
// controllers.
#ifndef TKL_MEMORY_C8051_H
#define TKL_MEMORY_C8051_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "haptic/memory/tklMemory.h"

class tklMemoryC8051 : public tklMemory {
 public:
  explicit tklMemoryC8051(TKL *owner);

  int GetModel() override { return 2; }
  int GetMemorySize() override { return 8104; }
  int Load() override;
  int Save() override;
  int ReadFromFile(const std::string &path) override;
  int WriteToFile(const std::string &path) override;

  // Slot encodings.
  enum Form { U16, SINGLE, INT32 };
  struct Slot {
    unsigned short id;
    Form form;
  };
  static unsigned short SlotAddress(int id) { return static_cast<unsigned short>(100 + 4 * id); }

  // One slot between the controller and the dynamic parameter map: 0, or -1
  // with the last error set (nothing is stored when the read fails).
  int LoadShort(int id);
  int SaveShort(int id);
  int SaveFloat(int id);

  // Section transfers, in the controller's order: 0, or -1 at the first
  // transfer that fails.
  int PyrixLoad();
  int PyrixSave();
  int GyratoLoad();
  int GyratoSave();
  int PincherLoad();
  int PincherSave();

  // Section writers and readers of the text file. A reader parses into
  // `values` (id, value) without applying anything; -1 with error 14 on a
  // wrong section line or a malformed value.
  int PyrixWrite(std::ostream &out);
  int GyratoWrite(std::ostream &out);
  int PincherWrite(std::ostream &out);
  struct Parsed {
    unsigned short id;
    double value;
  };
  int PyrixRead(std::istream &in, std::vector<Parsed> &values);
  int GyratoRead(std::istream &in, std::vector<Parsed> &values);
  int PincherRead(std::istream &in, std::vector<Parsed> &values);

  // Sections a device type carries (bit 0 base, 1 wrist, 2 gripper), -1 for
  // a type of no table row.
  static int Sections(int type);

  // Transfer order of the slots of each section.
  static const std::vector<Slot> &PyrixSlots();
  static const std::vector<Slot> &GyratoSlots(bool activeWrist);
  static const std::vector<Slot> &PincherSlots(bool activeWrist);

 private:
  int SystemType() const;
  bool ActiveWrist() const;
  int LoadSlot(const Slot &slot);
  int SaveSlot(const Slot &slot);
  int LoadSection(const std::vector<Slot> &slots);
  int SaveSection(const std::vector<Slot> &slots);
  // Value a slot saves: the encoder-limit aliases from the fixed ids they
  // stand for, any other id from the map or, when the map lacks it, from
  // the device (never an invented 0 over a calibration).
  double SlotValue(unsigned short id);
  int WriteSection(std::ostream &out, const char *line, int first, int last);
  int ReadSection(std::istream &in, const char *line, const char *alternative, int first, int last,
                  std::vector<Parsed> &values);
  const std::string &NameOf(int id) const;
  double ValueOf(int id) const;
};

// Replacing fixed id of a deprecated encoder-limit id, or -1.
int tklMemoryAliasOf(int deprecated);

#endif
