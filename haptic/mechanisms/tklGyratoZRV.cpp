/*
 * Specialises the wrist model by replacing the mass properties of the last link once the base
 * configuration is loaded, and reports a constant mass and inertia for the carried output.
 */
#include "haptic/mechanisms/tklGyratoZRV.h"

#include "haptic/core/tklError.h"

tklGyratoZRV::tklGyratoZRV(double axisOffset, const double m[3][3], bool active)
    : tklGyrato(axisOffset, m, active) {}

int tklGyratoZRV::SetConfig(int type, uint16_t zero) {
  tklGyrato::SetConfig(type, zero);
  Inertia &im = InertiaModel;
  // Written after the base call so that nothing it sets can replace them; UpdateConfig then runs
  // with these values in place.
  im.m[2] = 0.1633;
  im.c[2][0] = 0.0296;
  im.c[2][1] = 0.0;
  im.c[2][2] = -0.0023;
  const double I2[6] = {7.4797674e-5, -6.2387227e-8, 8.3097322e-6, 8.9604816e-5, 3.5364313e-8, 2.7675705e-5};
  for (int k = 0; k < 6; ++k) im.I[2][k] = I2[k];
  return UpdateConfig();
}

int tklGyratoZRV::GetOutputInertia(double cg[3], double I[6][6]) const {
  if (!cg || !I) return tklFail(TKL_NULL_ARGUMENT);
  cg[0] = -0.012;
  cg[1] = 0.0013;
  cg[2] = 0.0016;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) I[r][c] = 0.0;
  // Mass fills the first three diagonal terms; the rotational block starts at row and column 3,
  // uncoupled from it.
  I[0][0] = I[1][1] = I[2][2] = 0.259;
  const double rot[3][3] = {{0.00019206461, -1.3361788e-5, -4.7602148e-5},
                            {-1.3361788e-5, 0.00031203693, -7.9450573e-6},
                            {-4.7602148e-5, -7.9450573e-6, 0.0001781069}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) I[3 + r][3 + c] = rot[r][c];
  return 0;
}
