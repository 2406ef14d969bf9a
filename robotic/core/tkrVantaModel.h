// The family device model: every conversion is forwarded to the haptic
// device, with a workspace box, axis masks, encoder limits and park pose
// taken from the device's type and calibration.
#ifndef TKR_ROBOTIC_VANTAMODEL_H
#define TKR_ROBOTIC_VANTAMODEL_H

#include "tkl.h"
#include "tkrModel.h"

class VantaModel : public Model {
 public:
  // Builds the model for an opened device (not owned).
  explicit VantaModel(TKL *device);
  ~VantaModel() override;

  int GetParkPose(double pose[8]) override;
  int GetCenterPose(double pose[8]) override;
  int EncoderToCartesian(int32_t enc[8], double pose[8], double frame[3][3]) override;
  // enc holds the present counts on entry: the axes the conversion does not
  // write keep them. The model never reads the device for them, so that the
  // regulation thread (which has just measured them) pays no exchange.
  int CartesianToEncoder(double pose[8], int32_t enc[8]) override;
  int ForceToMotor(double force[8], int32_t enc[8], uint16_t motor[8]) override;
  int GravityMotor(int32_t enc[8], uint16_t motor[8]) override;

  TKL *device;
  int32_t type;
};

#endif
