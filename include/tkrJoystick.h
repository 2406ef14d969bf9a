/* Joysticks: the end-effector as a spring-loaded stick. Each cycle of
   joystick mode the regulation asks for the restoring force towards the
   centre (with an inner zone and damping); the line and plane joysticks
   also hand out the constraint that keeps the end-effector on their line
   or plane. The application reads the deflection back as the joystick
   value. The force, the setters and GetParam take the joystick's lock;
   the centre and the direction never change after construction. */
#ifndef TKR_JOYSTICK_H
#define TKR_JOYSTICK_H

#include "tklexport.h"

class Constraint;

class TKL_API JoystickBase {
 public:
  // A null centre is (0, 0, 0).
  explicit JoystickBase(const double centre[3]);
  virtual ~JoystickBase();
  JoystickBase(const JoystickBase &) = delete;
  JoystickBase &operator=(const JoystickBase &) = delete;

  // A new constraint the joystick works on (the caller owns it), or null.
  virtual Constraint *GetConstraint() = 0;
  // The joystick force for a measured position and velocity.
  virtual void ComputeForce(const double pos[3], const double vel[3], double out[3]);
  // The joystick value for a position: the deflection from the centre on
  // the active axes. Returns 0.
  virtual int GetJoystick(const double pos[3], double out[3]);

  // Gains per axis (null: 1, 1, 1) and trim of the centre (null: 0, 0, 0).
  int SetGain(const double gain[3]);
  int SetTrim(const double trim[3]);
  void GetCenter(double out[3]);
  // 140 stiffness (index -1 all axes, 0-2 one axis), 141 damping,
  // 142 inner stiffness, 143 inner radius, 144 per-axis law (value != 0).
  // -1 for another id or a stiffness index outside -1..2.
  int SetParam(int id, double value, int index);
  // The same ids (140 with index -1 reads axis 0; another index 0.0);
  // 0.0 for another id.
  double GetParam(int id, int index);

  int axes;                // active axes 0..axes-1
  double centre[3];        // m
  double trim[3];          // m, added to the centre for the force
  double stiffness[3];     // N/m outside the inner zone
  double damping;          // N s/m
  double gain[3];          // per-axis and line laws
  double innerStiffness;   // N/m inside the inner zone
  double innerRadius;      // m
  bool perAxis;            // per-axis law instead of the radial one
  void *lock;
};

// Along a line through the centre: the line law, the value along the
// direction, and a line constraint.
class TKL_API Joystick1 : public JoystickBase {
 public:
  // direction is divided by its length (zero when the length is 0: the
  // joystick then gives no force and a zero value).
  Joystick1(const double direction[3], const double centre[3]);
  Constraint *GetConstraint() override;
  void ComputeForce(const double pos[3], const double vel[3], double out[3]) override;
  int GetJoystick(const double pos[3], double out[3]) override;

  double direction[3];
};

// In the horizontal plane through the centre.
class TKL_API Joystick2 : public JoystickBase {
 public:
  explicit Joystick2(const double centre[3]);
  Constraint *GetConstraint() override;
};

// Free in space.
class TKL_API Joystick3 : public JoystickBase {
 public:
  explicit Joystick3(const double centre[3]);
  Constraint *GetConstraint() override;
};

#endif
