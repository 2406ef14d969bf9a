// What a robotic device does with the objects of its constraint and
// joystick modes (the constraint regulator, the active constraint, the
// active joystick): letting them go, their parameters, and the force the
// regulation thread sends in those modes. Every function here is called
// with the device's state lock held.
#ifndef TKR_ROBOTIC_LAWS_H
#define TKR_ROBOTIC_LAWS_H

#include <memory>

#include "robotic/core/tkrITKR.h"

// Installing law objects on a device whose regulation runs (a constraint,
// a joystick with the constraint it hands out): the checks every install
// makes (20, 5, 19, then 4 for a missing object), under the command lock
// taken here and held to the end; then the move of the end-effector onto
// the object (its position only), and the objects put in place for their
// mode, the regulator started afresh from the device's time. What they
// replace is let go outside the state lock.
class tkrLawInstall {
 public:
  tkrLawInstall(TKR &r, TKR::ITKR &s) : r_(r), s_(s) {}
  ~tkrLawInstall();
  tkrLawInstall(const tkrLawInstall &) = delete;
  tkrLawInstall &operator=(const tkrLawInstall &) = delete;

  // -1 (error set) when the install is refused; present: the object given.
  int Check(bool present);
  // From pose (the present one), the position moved to point, then the
  // objects in place for mode; 0, or -1 when the move fails.
  int Onto(double pose[8], const double point[3], std::unique_ptr<Constraint> constraint,
           std::unique_ptr<JoystickBase> joystick, int mode);

 private:
  TKR &r_;
  TKR::ITKR &s_;
  bool locked_ = false;
};

// Force of constraint (7) and joystick (8) modes at time t: adds the
// joystick's force to userForce (joystick mode), then projects it onto the
// active constraint and adds the regulator's pull; out receives force x, y,
// z with zero torques, gripper and eighth entries.
void tkrLawForce(TKR::ITKR &s, int mode, double t, const double pose[8], const double velocity[8],
                 double userForce[8], double out[8]);
// Lets the joystick go unless the mode is joystick, and the constraint
// unless it is constraint or joystick.
void tkrDropLaws(TKR::ITKR &s, int mode);

// 120-124: Kp, Ki, Kd, MaxI and the error estimator's velocity window;
// the integrator limit follows. 0, or -1.
int tkrSetRegulatorParam(TKR::ITKR &s, int id, double value);
double tkrGetRegulatorParam(TKR::ITKR &s, int id);
// 130-139: forwarded to the active constraint; without one a write changes
// nothing and returns 0, a read fails with error 19.
int tkrSetConstraintParam(TKR::ITKR &s, int id, double value, int index);
double tkrGetConstraintParam(TKR::ITKR &s, int id, int index);
// 140-149: forwarded to the active joystick, likewise. The stiffness (140)
// takes an index -1..2 (error 15 otherwise).
int tkrSetJoystickParam(TKR::ITKR &s, int id, double value, int index);
double tkrGetJoystickParam(TKR::ITKR &s, int id, int index);

#endif
