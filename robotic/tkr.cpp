// The robotic device object TKR: construction, opening and closing, and
// the regulation it owns. (Filled as the robotic layer grows.)
#include "haptic/core/tklError.h"
#include "robotic/tkrITKR.h"

namespace {
// Sets the error and returns tklFail's result, so a caller sees a failure and not a silent
// success.
int NotYet() { return tklFail(TKL_NOT_IMPLEMENTED); }
}  // namespace

TKR::ITKR::ITKR() : threadPriority(0) {}
// Leaves the device alone; whether it is deleted is decided in ~TKR, which knows who owns it.
TKR::ITKR::~ITKR() = default;
void TKR::ITKR::Tick() {}

// Ownership is settled here once: a device passed in stays the caller's and must outlive this
// object, while a null argument makes the object create its own and delete it later.
TKR::TKR(TKL *device) : impl(new ITKR), initParams(new TKRInitParams()), ownsDevice(!device) {
  impl->device = device ? device : new TKL;
}
TKR::~TKR() {
  // Comes before impl is deleted, because the device pointer is read through impl.
  if (ownsDevice) delete impl->device;
  delete impl;
  delete initParams;
}
// Writes none of its outputs, so the caller's variables keep the values they had.
void TKR::GetVersion(int *, int *, int *, int *) {}
TKL *TKR::GetDevice() { return impl->device; }
// Ignores its argument: the device and its ownership stay as the constructor set them.
int TKR::SetDevice(TKL *) { return NotYet(); }
bool TKR::IsConnected() { return false; }
int TKR::Open() { return NotYet(); }
int TKR::Open(int) { return NotYet(); }
int TKR::OpenLAN() { return NotYet(); }
int TKR::OpenLANSerial(int) { return NotYet(); }
int TKR::OpenLANType(int) { return NotYet(); }
int TKR::OpenNet(std::string, uint16_t) { return NotYet(); }
int TKR::OpenNetSerial(std::string, uint16_t, int) { return NotYet(); }
int TKR::OpenNetType(std::string, uint16_t, int) { return NotYet(); }
int TKR::Configure() { return NotYet(); }
int TKR::Start(bool, bool) { return NotYet(); }
int TKR::Stop(bool) { return NotYet(); }
int TKR::Close(bool) { return NotYet(); }
int TKR::Idle() { return NotYet(); }
int TKR::WaitForTick() { return NotYet(); }
// Reads the stored reason and sets no error, unlike the calls around it that go through NotYet.
int TKR::GetStopReason() { return impl->stopReason; }
bool TKR::IsRunning() { return false; }
bool TKR::IsMoving() { return false; }
bool TKR::IsFiltering() { return false; }
bool TKR::IsUnstable() { return false; }
bool TKR::IsVanta() { return false; }
bool TKR::IsPreconfigured() { return false; }
bool TKR::IsInitialized() { return false; }
// Fails without writing to either array, so a caller has to test the result before reading the
// pose.
int TKR::GetPose(double *, double (*)[3]) { return NotYet(); }
int TKR::GetVelocity(double *) { return NotYet(); }
int TKR::GetEncoders(int32_t *) { return NotYet(); }
int TKR::GetMotors(uint16_t *) { return NotYet(); }
int TKR::GetPoseRegulated(double *, double (*)[3]) { return NotYet(); }
int TKR::GetEncodersRegulated(int32_t *) { return NotYet(); }
// Returns a plain 0.0 with no error set, which a caller cannot tell from a real time of zero.
double TKR::GetDeviceTime() { return 0.0; }
int TKR::GetParkPose(double *) { return NotYet(); }
int TKR::GetCenterPose(double *) { return NotYet(); }
int TKR::GetConstrainedPose(double *) { return NotYet(); }
// The mask getters read impl directly and need no open device.
uint8_t TKR::GetPoseMask() { return impl->poseMask; }
uint8_t TKR::GetEncMask() { return impl->encMask; }
uint8_t TKR::GetMotMask() { return impl->motMask; }
uint8_t TKR::GetPresetMask() { return impl->presetMask; }
uint8_t TKR::GetRegMask() { return impl->regMask; }
// Leaves the stored mask unchanged, so GetPoseMask returns the same value before and after.
void TKR::SetPoseMask(uint8_t) {}
void TKR::SetRegMask(uint8_t) {}
// Accepts any index without an error. Lower and upper limits are both 0, a range of zero width.
double TKR::GetPoseMin(int) { return 0.0; }
double TKR::GetPoseMax(int) { return 0.0; }
int TKR::GetEncMin(int) { return 0; }
int TKR::GetEncMax(int) { return 0; }
int TKR::SetModel(Model *) { return NotYet(); }
int TKR::GetInitParams(TKRInitParams *) { return NotYet(); }
double TKR::GetFreq() { return 0.0; }
void TKR::GetFreq(double *, double *, double *, double *, int *, int *) {}
void TKR::ResetFreq() {}
int TKR::Hold(const int32_t *, bool) { return NotYet(); }
int TKR::Hold(bool) { return NotYet(); }
int TKR::Preset(int32_t *, uint8_t, bool) { return NotYet(); }
int TKR::SetForce(double *) { return NotYet(); }
int TKR::SetMot(uint16_t *, uint8_t) { return NotYet(); }
void TKR::SetGravityCompensation(bool) {}
bool TKR::GetGravityCompensation() { return true; }
int TKR::SetThreadPriority(int) { return NotYet(); }
int TKR::GetThreadPriority() { return NotYet(); }
double TKR::GetTime() { return 0.0; }
void TKR::Sleep(double) {}
// A constant that SetSimulatedTimeStep does not alter; 1 / 0.00025 gives 4000 steps per unit of
// time.
double TKR::GetSimulatedTimeStep() { return 0.00025; }
void TKR::SetSimulatedTimeStep(double) {}
// The int result of NotYet is converted to double, so the error code, not the value alone, marks
// the failure.
double TKR::GetDefaultParam(int, int) { return NotYet(); }
int TKR::SetParam(int, double, int) { return NotYet(); }
double TKR::GetParam(int, int) { return NotYet(); }
int TKR::MoveTo(const int32_t *, bool, bool) { return NotYet(); }
int TKR::JoystickSetGain(double *) { return NotYet(); }
int TKR::JoystickSetTrim(double *) { return NotYet(); }
int TKR::GetJoystick(double *) { return NotYet(); }
// Returns false at once, without waiting and whatever the arguments; no error is set.
bool TKR::WaitForEndstops(int, double, uint8_t, double) { return false; }
bool TKR::WaitForTargetReached(int32_t *, int, uint8_t, double) { return false; }
void TKR::EngageBrakes() {}
