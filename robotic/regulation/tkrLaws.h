// What a robotic device does with the objects of its constraint and
// joystick modes (the constraint regulator, the active constraint, the
// active joystick): creating and deleting them, their parameters, and the
// force the regulation thread sends in those modes. Every function here is
// called with the device's state lock held, except the two for the
// device's life.
#ifndef TKR_ROBOTIC_LAWS_H
#define TKR_ROBOTIC_LAWS_H

#include "robotic/core/tkrITKR.h"

// The constraint regulator with its defaults (construction), and every law
// object the device owns (destruction).
void tkrNewRegulator(TKR::ITKR &s);
void tkrDeleteLaws(TKR::ITKR &s);

// Force of constraint (7) and joystick (8) modes at time t: adds the
// joystick's force to userForce (joystick mode), then projects it onto the
// active constraint and adds the regulator's pull; out receives force x, y,
// z with zero torques, gripper and eighth entries.
void tkrLawForce(TKR::ITKR &s, int mode, double t, const double pose[8], const double velocity[8],
                 double userForce[8], double out[8]);
// Deletes the joystick unless the mode is joystick, and the constraint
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
