// Three-axis wrist of device types 102 and 103: the standard wrist model with
// a lighter last link and a fixed output inertia (what the wrist carries).
#ifndef TKL_MECHANISMS_GYRATOZRV_H
#define TKL_MECHANISMS_GYRATOZRV_H

#include "haptic/mechanisms/tklGyrato.h"

class TKL_API tklGyratoZRV : public tklGyrato {
 public:
  // Same arguments as tklGyrato; the constructor leaves the standard
  // configuration, the variant's constants come with SetConfig.
  tklGyratoZRV(double axisOffset, const double m[3][3], bool active);

  int SetConfig(int type, uint16_t zero) override;
  int GetOutputInertia(double cg[3], double I[6][6]) const override;
};

#endif
