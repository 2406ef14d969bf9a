#include "haptic/core/tklOwner.h"

// The device object answers through its parameter routing once it exists;
// until then every part reads 0.0.
double tklOwnerGetParam(const TKL *owner, int id) {
  (void)owner;
  (void)id;
  return 0.0;
}

// The device object's encoder callback is wired here once it exists; until
// then a reading is accepted and goes nowhere.
int tklOwnerComCallback(TKL *owner, int32_t *enc, double time) {
  (void)owner;
  (void)enc;
  (void)time;
  return 0;
}
