/* Encoder PID controller of a robotic device: eight independent position
   loops in encoder space with a gravity-compensating offset from the device
   model, output saturation and back-calculated integrators.

   The regulation thread calls updateGoto and computeGoto once per cycle;
   command threads set the mask, the targets and the parameters. Every
   operation that reads or writes the controller's state holds its lock, and
   computeGoto holds it for the whole step, so a parameter written from
   another thread takes effect whole at the next step. computeGoto allocates
   nothing. */
#ifndef TKR_CONTROLLERPID_H
#define TKR_CONTROLLERPID_H

#include <cstdint>

#include "tklexport.h"

class EstimatorWindow;
class Model;

namespace quorvex {

namespace XML {
class manager;
}

class TKL_API controllerPID {
 public:
  controllerPID();
  virtual ~controllerPID();
  controllerPID(const controllerPID &) = delete;
  controllerPID &operator=(const controllerPID &) = delete;

  // Regulated axes (bit i for axis i). An axis entering the mask starts
  // with a zero integrator; the others keep theirs.
  void setMask(uint8_t mask);
  // Restarts regulation at time t on the targets enc (all eight), zeroing
  // the integrators when reset is true; the error derivative restarts with
  // a 0.015 s window. Returns 0.
  int initGoto(double t, int32_t enc[8], bool reset);
  // New targets for the next step, and the gravity offsets the model gives
  // at them (zero without a model or when its gravity conversion fails).
  // Returns 0.
  int updateGoto(int32_t target[8], Model *model);
  // One control step at time t from the measured counts enc: writes the
  // motor command of each regulated axis, always within
  // MotorZeroVal ± MotorValMax (and 0..65535). Returns 0.
  int computeGoto(double t, int32_t enc[8], uint16_t motor[8]);

  // Parameters by id (index -1: all eight axes): 0 MotorZeroVal,
  // 1 MotorValMax, 2 MotorRatioMax, 3 MotorRatio, 11 Kp, 12 Ki, 13 Kd,
  // 14 MaxI, 15 the derivative's velocity window (s, one for all axes).
  // setParam returns 0, or -1 for an index outside -1..7, an unknown id, or
  // a value the field cannot hold (a non-finite motor value or window, a
  // negative window); nothing changes then and no error code is set.
  // getParam answers 0.0 for an unknown id or an index outside 0..7 (the
  // window whatever the index).
  int setParam(int id, double value, int index);
  double getParam(int id, int index);

  // The "Control" section of the robotic settings file below the cursor
  // (which both leave where they found it): axis 0's values as "Default"
  // and, per axis, the values that differ from axis 0's. loadParam starts
  // from the built-in defaults and takes every readable element; a value
  // the field cannot hold keeps the default. Both return 0.
  int saveParam(XML::manager *xml);
  int loadParam(XML::manager *xml);

  // Integrator limit |MaxI / Ki| (0 when Ki is 0) of one axis, or of every
  // axis in the mask.
  void updateInternalConstants(int axis);
  void updateInternalConstants();
  // Zeroes the integrators of the axes in the mask.
  void resetIntegrator(uint8_t mask);

  uint8_t mask;
  int32_t gravityOffset[8];   // MotorZeroVal minus the model's gravity command
  uint16_t MotorZeroVal[8];   // command of zero output
  uint16_t MotorValMax[8];    // half range of the command
  double MotorRatioMax[8];    // fraction of the half range the controller may use
  double MotorRatio[8];       // stored and reported only
  double Kp[8];               // command units per increment
  double Ki[8];               // command units per increment-second
  double Kd[8];               // command units per increment per second
  int32_t target[8];          // encoder targets
  double integrator[8];       // integral of the error (increment-seconds)
  double MaxI[8];             // largest integral term (command units)
  double integratorLimit[8];  // bound of the integrator
  double lastTime;            // time of the last initGoto or computeGoto
  EstimatorWindow *estimator;  // derivative of the eight errors
  void *lock;
};

}  // namespace quorvex

#endif
