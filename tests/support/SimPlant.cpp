/*
 * Gives a simulated controller axes with a physical position of their own, so that stops, limited
 * speed, motor creep and presets act on the mechanics and not only on the counts. Publish writes
 * one count to both Enc and Shown; a later difference between the two therefore means a commanded
 * count, which Step turns into a physical Target. Encoder reads, presets and resets run Step
 * before the base operation, so the axes move only when someone asks. Positions, offsets and
 * targets are changed under Lock.
 */
#include "support/SimPlant.h"

#include <cstring>

#include "foundation/qxoHold.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "tkl.h"

SimPlant::SimPlant(TKL *device) : tklComSimul(device, 0.0) {}

SimPlant *SimPlant::Install(TKL *device) {
  if (!device) return nullptr;
  TKL::ITKL *d = tklAccess::Impl(device);
  // A SimPlant passes this cast too: a second call replaces it by a new plant with offset 0 and
  // default physics settings.
  auto *old = dynamic_cast<tklComSimul *>(d->Com);
  if (!old || !old->IsOpen) return nullptr;
  auto *plant = new SimPlant(device);
  {
    // The scope releases both locks before old is deleted, as old->Lock is destroyed with it.
    qxoHold a(old->Lock);
    qxoHold b(plant->Lock);
    std::memcpy(plant->MotCmd, old->MotCmd, sizeof plant->MotCmd);
    std::memcpy(plant->EncReset, old->EncReset, sizeof plant->EncReset);
    std::memcpy(plant->MemImage, old->MemImage, sizeof plant->MemImage);
    for (int i = 0; i < ChannelCount; ++i) plant->RawEnc[i] = old->RawEnc[i].load();
    std::memcpy(plant->Enc, old->Enc, sizeof plant->Enc);
    plant->Status = old->Status;
    plant->Buttons = old->Buttons;
    plant->Mode = old->Mode.load();
    plant->Output = old->Output;
    plant->Watchdog = old->Watchdog;
    plant->VelThresh = old->VelThresh;
    plant->LocksOn = old->LocksOn;
    plant->Persistent = old->Persistent;
    plant->ChecksumOverride = old->ChecksumOverride;
    plant->MotMask = old->MotMask;
    plant->EncMask = old->EncMask;
    plant->ButtonWord = old->ButtonWord;
    plant->StatusWord = old->StatusWord;
    plant->DeviceTime = old->DeviceTime;
    // Without this the first Step would count all device time before the installation as travel
    // time.
    plant->LastTime = old->DeviceTime;
    for (int i = 0; i < ChannelCount; ++i) {
      plant->Position[i] = plant->Enc[i];
      plant->Target[i] = plant->Enc[i];
      plant->Shown[i] = plant->Enc[i];
    }
    plant->MotorZero = static_cast<uint16_t>(device->GetParam(74));
  }
  plant->EnableTimeGuard(0.002);
  plant->Open(0);
  d->Com = plant;
  delete old;
  return plant;
}

int64_t SimPlant::Clamp(int i, int64_t p) const {
  if (!Stops[i]) return p;
  if (p < StopLo[i]) return StopLo[i];
  if (p > StopHi[i]) return StopHi[i];
  return p;
}

// Needs Lock held. A sum outside the int32_t range is reported as the nearest limit, while
// Position keeps its true value.
void SimPlant::Publish(int i) {
  int64_t v = Position[i] + Offset[i];
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  RawEnc[i] = Enc[i] = Shown[i] = static_cast<int32_t>(v);
  CallbackPending = true;
}

void SimPlant::Place(int i, int64_t physical) {
  qxoHold h(Lock);
  Position[i] = Target[i] = Clamp(i, physical);
  Publish(i);
}

int32_t SimPlant::Reported(int i) {
  qxoHold h(Lock);
  Step();
  return static_cast<int32_t>(Position[i] + Offset[i]);
}

// Needs Lock held. With Offset 100, a commanded count of 600 becomes Target 500, which stays in
// force over later steps until another command, preset or motor move replaces it.
void SimPlant::Step() {
  // A count that differs from the one last shown was written by SetEnc: the
  // regulation commands the axis there.
  for (int i = 0; i < ChannelCount; ++i)
    if (Enc[i] != Shown[i]) Target[i] = static_cast<int64_t>(Enc[i]) - Offset[i];
  double dt = DeviceTime - LastTime;
  LastTime = DeviceTime;
  if (dt < 0) dt = 0;
  for (int i = 0; i < ChannelCount; ++i) {
    int64_t goal = Clamp(i, Target[i]);
    if (Speed > 0) {
      // Whole counts of the distance covered so far; the fraction carries.
      Travel[i] += Speed * dt;
      // Keeps the conversion to int64_t in range after a huge speed or time step.
      if (Travel[i] > 9e15) Travel[i] = 9e15;
      const int64_t step = static_cast<int64_t>(Travel[i]);
      if (goal > Position[i] + step) goal = Position[i] + step;
      if (goal < Position[i] - step) goal = Position[i] - step;
      const int64_t moved = goal > Position[i] ? goal - Position[i] : Position[i] - goal;
      // At 1000 counts/s, a 1.5 ms step allows 1.5 counts: the axis moves 1 and carries 0.5, so
      // the next such step moves 2. Arrival clears the rest, so an axis at its goal saves up no
      // travel for a later jump.
      Travel[i] = goal == Clamp(i, Target[i]) ? 0.0 : Travel[i] - static_cast<double>(moved);
    }
    Position[i] = goal;
    if (Slipping & (1u << i)) Offset[i] += Slip;
    // A command the axis could not follow, such as one beyond a stop, is overwritten here by the
    // count really reached.
    if (Enc[i] != Shown[i] || Position[i] + Offset[i] != Shown[i]) Publish(i);
  }
}

int SimPlant::GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) {
  {
    qxoHold h(Lock);
    Step();
  }
  return tklComSimul::GetEnc(values, mask, time, cachedOk);
}

int SimPlant::ReadEnc(int32_t *values, uint8_t mask, double *time) {
  {
    qxoHold h(Lock);
    Step();
  }
  return tklComSimul::ReadEnc(values, mask, time);
}

int SimPlant::Preset(const int32_t *values, uint8_t mask) {
  {
    qxoHold h(Lock);
    if (values) {
      Step();
      if (Presets < kPresetTimes) PresetTimes[Presets] = DeviceTime;
      // A preset made to fail still counts and is timed, but leaves the offsets alone; with
      // FailPresetsFrom 2 the third one is the first to fail.
      const int index = Presets++;
      if (FailPresetsFrom >= 0 && index >= FailPresetsFrom) return tklFail(TKL_COM_ERROR);
      for (int i = 0; i < ChannelCount; ++i) {
        if (!(mask & (1u << i))) continue;
        // The axis stays where it is; only its count changes.
        Offset[i] = static_cast<int64_t>(values[i]) - Position[i];
        Target[i] = Position[i];
        // Presetting 0 at position 500 gives offset -500. Shown takes the new count too, or Step
        // would read the preset as a command to move.
        Shown[i] = values[i];
      }
    }
  }
  return tklComSimul::Preset(values, mask);
}

int SimPlant::Reset() {
  qxoHold h(Lock);
  Step();
  const int r = tklComSimul::Reset();
  for (int i = 0; i < ChannelCount; ++i) {
    Offset[i] = static_cast<int64_t>(Enc[i]) - Position[i];
    Target[i] = Position[i];
    Shown[i] = Enc[i];
  }
  return r;
}

int SimPlant::SetMot(const uint16_t *commands, uint8_t mask) {
  {
    qxoHold h(Lock);
    if (commands) {
      for (int i = 0; i < ChannelCount; ++i) {
        // Only an axis nothing commands this cycle moves under its motor.
        if (!(MotorDriven & mask & (1u << i)) || Enc[i] != Shown[i]) continue;
        // With MotorZero 32768 and Breakaway 200, command 33000 gives 232 and moves the axis up by
        // Creep, while 32600 gives -168 and leaves it still.
        const int32_t c = static_cast<int32_t>(commands[i]) - MotorZero;
        if (c > Breakaway)
          Position[i] = Clamp(i, Position[i] + Creep);
        else if (c < -Breakaway)
          Position[i] = Clamp(i, Position[i] - Creep);
        Target[i] = Position[i];
        Publish(i);
      }
    }
  }
  return tklComSimul::SetMot(commands, mask);
}

int SimPlant::GetButtons(uint32_t *buttons, bool cachedOk) {
  if (FailButtons) return tklFail(TKL_COM_ERROR);
  const int r = tklComSimul::GetButtons(buttons, cachedOk);
  // Changes only the word handed to the caller, swapping each chosen lock's on bits for its off
  // bits.
  if (r >= 0 && buttons)
    for (int k = 0; k < 3; ++k)
      if (LocksOut & (1u << k)) *buttons = (*buttons & ~static_cast<uint32_t>(LockOn[k])) | LockOff[k];
  return r;
}
