/* Device model of the robotic layer: the conversions between encoder counts,
   Cartesian poses and motor commands that the robotic device asks of it,
   with the workspace box, the encoder limits and the axis masks. The plain
   Model converts nothing: every conversion fails with error 6 ("operation
   not available"); device models derive from it and override them. */
#ifndef TKR_MODEL_H
#define TKR_MODEL_H

#include <cstdint>

#include "tklexport.h"

class TKL_API Model {
 public:
  Model();
  virtual ~Model();

  // Park and centre poses: the plain model fills zeros and returns -1
  // (no error code set).
  virtual int GetParkPose(double pose[8]);
  virtual int GetCenterPose(double pose[8]);
  // Encoder counts to the Cartesian pose (and the orientation frame when
  // frame is not null) and back; force to motor commands at the given
  // counts; the motor commands that hold gravity at the given counts.
  // 0 (or more) on success, -1 with the last error set on failure.
  virtual int EncoderToCartesian(int32_t enc[8], double pose[8], double frame[3][3]);
  virtual int CartesianToEncoder(double pose[8], int32_t enc[8]);
  virtual int ForceToMotor(double force[8], int32_t enc[8], uint16_t motor[8]);
  virtual int GravityMotor(int32_t enc[8], uint16_t motor[8]);

  // Model name, NUL-terminated (empty in the plain model).
  char name[255];
  // Workspace box per Cartesian coordinate (x, y, z in m, three angles in
  // rad, gripper, eighth).
  double poseMin[8];
  double poseMax[8];
  // Encoder range per axis.
  int32_t encMin[8];
  int32_t encMax[8];
  // Bit i for coordinate or axis i.
  uint8_t poseMask;    // coordinates that moves and holds control
  uint8_t encMask;     // axes with an encoder
  uint8_t motMask;     // axes with a motor
  uint8_t presetMask;  // axes preset during initialisation
};

#endif
