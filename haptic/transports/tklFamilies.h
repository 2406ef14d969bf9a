// The transport families a device object enumerates, in their fixed order:
// second-generation USB, first-generation USB, consumer USB, then the
// network devices on the loopback interface (only while the simulator
// switch is on). Each family takes the next block of global device indices,
// as many as its count.
//
// The table can be replaced (tests put fake families in it); enumeration
// works on a snapshot, so replacing it never disturbs a running open.
#ifndef TKL_TRANSPORTS_FAMILIES_H
#define TKL_TRANSPORTS_FAMILIES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKL;
class tklCom;

struct tklComFamily {
  std::string Name;
  // Enumerated only while the simulator switch is on (loopback servers).
  bool SimulatorOnly = false;
  // Number of devices of the family (a negative answer counts as none).
  std::function<int()> GetDeviceCount;
  // Number of those that can be opened and claimed now; when empty, the
  // device count is used.
  std::function<int()> GetAvailableCount;
  // Builds a closed transport for `owner`.
  std::function<tklCom *(TKL *owner)> Create;
  // Opens a transport built by Create at the family's local index; when
  // empty, the transport's own Open(localIndex) is called.
  std::function<int(tklCom *com, int localIndex)> Open;
};

using tklComFamilyTable = std::vector<tklComFamily>;

// The table in use (a snapshot that stays valid while held).
std::shared_ptr<const tklComFamilyTable> tklGetComFamilies();
// Replaces the table (tests); tklResetComFamilies restores the real one.
void tklSetComFamilies(tklComFamilyTable table);
void tklResetComFamilies();
// The families this library ships, in enumeration order.
tklComFamilyTable tklDefaultComFamilies();

// Devices over every family enumerated with this simulator switch.
int tklComDeviceCount(bool useSimulator);
int tklComAvailableCount(bool useSimulator);

// Finds the family of a global index. Returns the family's position in
// `table` and stores the local index, or -1 when the index lies beyond
// every family (or is negative).
int tklComLocate(const tklComFamilyTable &table, int index, bool useSimulator, int *localIndex);

// Builds and opens the transport of a global index for `owner`. Returns the
// open transport (the caller owns it), or null: error 5 for an index
// outside every family, otherwise the error the transport's open set, or 5
// when it failed without setting one (the transport is deleted). Never a
// null result with the last error left at 0 or at an earlier call's code.
tklCom *tklComOpenIndex(TKL *owner, int index, bool useSimulator);

#endif
