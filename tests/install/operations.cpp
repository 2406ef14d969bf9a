// Every operation of the class that the robotic layer and the programs call,
// reached through the installed tkl.h alone. Each is named by its exact
// signature, so a missing, renamed or retyped operation fails to compile
// and one the library does not export fails to link.
#include <string>

#include "tkl.h"

namespace {

// Checks the class interface at build time: it takes the address of one TKL operation after
// another, each converted to a function type written out in full, and joins the results into one
// exit code. No operation is called and no TKL object is made, so neither a device nor a server is
// needed. The template argument does the real work, since the compiler must find an overload of
// exactly that type before Present can receive its address. The value Present returns matters
// little beside the fact that the call compiled and linked.
template <class F>
bool Present(F f) {
  // The comparison with nullptr is valid for both kinds of pointer passed here, pointers to
  // members for operations called on an object and plain function pointers for static ones, so one
  // template serves the whole list. The address of an existing function is never null, so this
  // yields true for each entry.
  return f != nullptr;
}

}  // namespace

// The aliases only shorten the list and name the same types they stand for: U16 and unsigned short
// are interchangeable in a signature, so entries written either way match the same declarations. S
// without a reference, as in OpenNet, is a string passed by value, while const S & is a different
// type.
int main() {
  using S = std::string;
  using U8 = unsigned char;
  using U16 = unsigned short;
  // Keep the explicit type on each entry: Open has the forms () and (int, int), so &TKL::Open
  // alone is ambiguous and F could not be deduced. SetBrakes likewise needs two entries, for int
  // and for U8, and GetSystemName pairs a member form with a static one taking an int, written (*)
  // instead of (TKL::*). Default arguments are not part of a function type, so parameters that
  // callers may omit are still spelled out, and a change to a default goes unnoticed here.
  // Short-circuiting by && skips nothing at compile time: each entry must still match.
  const bool all =
      // lifecycle
      Present<int (TKL::*)()>(&TKL::Open) && Present<int (TKL::*)(int, int)>(&TKL::Open) &&
      Present<int (TKL::*)()>(&TKL::OpenLAN) && Present<int (TKL::*)(int)>(&TKL::OpenLANSerial) &&
      Present<int (TKL::*)(int)>(&TKL::OpenLANType) &&
      Present<int (TKL::*)(S, unsigned short)>(&TKL::OpenNet) &&
      Present<int (TKL::*)(S, unsigned short, int)>(&TKL::OpenNetSerial) &&
      Present<int (TKL::*)(S, unsigned short, int)>(&TKL::OpenNetType) &&
      Present<int (TKL::*)()>(&TKL::Close) && Present<int (TKL::*)(int, double)>(&TKL::Simulate) &&
      Present<void (*)(bool)>(&TKL::EnableSimulator) && Present<int (*)()>(&TKL::GetAvailableCount) &&
      Present<int (TKL::*)()>(&TKL::Reset) && Present<int (TKL::*)()>(&TKL::GetID) &&
      Present<void *(TKL::*)(int)>(&TKL::GetHandle) &&
      // identity and capabilities
      Present<int (TKL::*)(bool)>(&TKL::GetSystemType) &&
      Present<const S &(TKL::*)()>(&TKL::GetSystemName) &&
      Present<const S &(*)(int)>(&TKL::GetSystemName) && Present<bool (TKL::*)()>(&TKL::IsKnownType) &&
      Present<bool (*)(int)>(&TKL::IsKnownType) && Present<int (TKL::*)()>(&TKL::GetSerialNumber) &&
      Present<const char *(*)(bool)>(&TKL::GetVersionStr) &&
      Present<int (TKL::*)(double *, int *)>(&TKL::GetFwVersion) &&
      Present<const S &(TKL::*)()>(&TKL::GetFwVersionStr) && Present<bool (TKL::*)()>(&TKL::HasBase) &&
      Present<bool (TKL::*)()>(&TKL::HasWrist) && Present<bool (TKL::*)()>(&TKL::HasGripper) &&
      Present<bool (TKL::*)()>(&TKL::HasActiveWrist) && Present<bool (TKL::*)()>(&TKL::HasActiveGripper) &&
      Present<bool (TKL::*)()>(&TKL::IsLeftHanded) && Present<bool (TKL::*)()>(&TKL::IsRedundant) &&
      Present<int (TKL::*)()>(&TKL::GetLockMask) && Present<bool (TKL::*)()>(&TKL::HasLocks) &&
      Present<bool (TKL::*)()>(&TKL::HasActiveLocks) && Present<bool (TKL::*)()>(&TKL::HasButtonEmulation) &&
      Present<int (TKL::*)()>(&TKL::GetButtonCount) && Present<bool (TKL::*)()>(&TKL::HasWatchdog) &&
      Present<int (TKL::*)(U8 *)>(&TKL::GetWatchdog) && Present<int (TKL::*)(U8)>(&TKL::SetWatchdog) &&
      Present<bool (TKL::*)()>(&TKL::IsSimulated) &&
      Present<int (TKL::*)(int *, U8, double)>(&TKL::SimulateSetEnc) &&
      Present<double (TKL::*)()>(&TKL::GetComFreq) &&
      // state reads
      Present<int (TKL::*)(int *, bool)>(&TKL::GetStatus) &&
      Present<int (TKL::*)(unsigned *)>(&TKL::GetRawStatus) && Present<bool (TKL::*)()>(&TKL::IsInitialized) &&
      Present<bool (TKL::*)(bool)>(&TKL::GetFrcEnabled) &&
      Present<int (TKL::*)(unsigned *, bool)>(&TKL::GetRawButtons) &&
      Present<int (TKL::*)(int, bool)>(&TKL::GetButton) && Present<bool (TKL::*)()>(&TKL::IsLocked) &&
      Present<int (TKL::*)(int *, double *, bool)>(&TKL::GetEnc) &&
      Present<int (TKL::*)(int *, double *, bool)>(&TKL::GetRawEnc) &&
      Present<int (TKL::*)(int *, U8, double *, bool)>(&TKL::GetRawEnc) &&
      Present<int (TKL::*)(int *, int *)>(&TKL::GetEncRange) &&
      Present<int (TKL::*)(double *)>(&TKL::GetEncVel) &&
      Present<int (TKL::*)(double *, double (*)[3], double *)>(&TKL::GetOpPos) &&
      Present<int (TKL::*)(double *)>(&TKL::GetVel) &&
      Present<int (TKL::*)(double *, U8, double *)>(&TKL::GetJointAng) &&
      Present<int (TKL::*)(double *)>(&TKL::GetJointVel) && Present<int (TKL::*)(U16 *, U8)>(&TKL::GetMot) &&
      Present<int (TKL::*)(U16 *)>(&TKL::GetPersistent) &&
      Present<int (TKL::*)(U16, U16)>(&TKL::SetPersistent) &&
      // commands
      Present<int (TKL::*)(bool)>(&TKL::SetFrcEnabled) && Present<int (TKL::*)(bool)>(&TKL::SetGripperFrcEnabled) &&
      Present<int (TKL::*)(bool)>(&TKL::EmulateButton) && Present<int (TKL::*)(U16 *, U8)>(&TKL::SetMot) &&
      Present<int (TKL::*)()>(&TKL::SetNullFrc) &&
      Present<int (TKL::*)(double *, U8)>(&TKL::SetFrcAndWristJointTrq) &&
      Present<int (TKL::*)(double *, int *, U16 *)>(&TKL::OpFrcToMot) &&
      Present<int (TKL::*)(int)>(&TKL::SetBrakes) && Present<int (TKL::*)(U8)>(&TKL::SetBrakes) &&
      Present<int (TKL::*)(int *, U8)>(&TKL::Preset) && Present<int (TKL::*)(U8, int)>(&TKL::Preset) &&
      Present<int (TKL::*)(bool, double)>(&TKL::SetLocks) && Present<int (TKL::*)(int)>(&TKL::ValidateAxis) &&
      Present<int (TKL::*)(int)>(&TKL::InvalidateAxis) && Present<bool (TKL::*)()>(&TKL::GetGravity) &&
      Present<int (TKL::*)(bool, double)>(&TKL::SetGravity) &&
      Present<double (TKL::*)()>(&TKL::GetMaxMotRatio) && Present<int (TKL::*)(double)>(&TKL::SetMaxMotRatio) &&
      // conversions
      Present<int (TKL::*)(int *, double *, double (*)[3])>(&TKL::EncToOpPos) &&
      Present<int (TKL::*)(double *, int *, bool, bool)>(&TKL::OpPosToEnc) &&
      Present<int (TKL::*)(int *, double *, U8)>(&TKL::EncToJointAng) &&
      Present<int (TKL::*)(const double *, double *, U8, double)>(&TKL::JointAngToGravityJointTrq) &&
      Present<int (TKL::*)(double *, double *, U16 *, U8)>(&TKL::JointTrqToMot) &&
      Present<int (TKL::*)(U16 *, int *, double *)>(&TKL::MotToOpFrc) &&
      // parameters and configuration
      Present<double (TKL::*)(int)>(&TKL::GetParam) && Present<int (TKL::*)(int, double)>(&TKL::SetParam) &&
      Present<bool (TKL::*)(int)>(&TKL::HasParam) && Present<const S &(TKL::*)(int)>(&TKL::GetParamName) &&
      Present<double (TKL::*)(int)>(&TKL::GetDefaultParam) && Present<int (TKL::*)()>(&TKL::GetMemoryModel) &&
      Present<int (TKL::*)()>(&TKL::GetConfigSize) && Present<int (TKL::*)(double *)>(&TKL::GetConfig) &&
      Present<int (TKL::*)(double *)>(&TKL::SetConfig) && Present<int (TKL::*)(int)>(&TKL::SetDefaultConfig) &&
      Present<int (TKL::*)()>(&TKL::WriteConfig) && Present<int (TKL::*)(bool)>(&TKL::ReloadConfig);
  // A mismatch stops the build before this line can run, so a program that starts is expected to
  // return 0; the exit code mainly shows that it loaded with the installed library and ran.
  return all ? 0 : 1;
}
