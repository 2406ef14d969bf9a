// The status panel as a pure function of one poll's reads.
#include "DeskStatus.h"

#include <cmath>

#include "DeskText.h"

// Builds the panel from the reading alone, so equal readings give equal text; metres and radians
// are scaled first, and 0.0125 m becomes "+012.500 mm".
DeskStatus DescribeStatus(const DeviceReading &r, bool initialising) {
  DeskStatus s;
  s.poll = DeskStatus::Poll::Read;
  s.reading = r;
  s.initialising = initialising;
  if (r.status[3] == 1) {
    s.stage = DeskStage::NeedsInitialisation;
    s.moveToInitialise = r.type == 60;
  } else if (initialising) {
    s.stage = DeskStage::Initialising;
  }
  s.locksEngaged = r.status[15] == 1;
  s.forceGroupUsable = r.forces && !s.locksEngaged;

  for (int i = 0; i < 3; ++i) {
    s.position[i] = FormatValue("%+08.03f mm", r.pos[i] * 1000);
    s.rotation[i] = FormatValue("%+08.03f deg", r.pos[3 + i] * 180 / M_PI);
  }
  s.gripper = FormatValue("%+08.03f deg", r.joint[6] * 180 / M_PI);
  s.motorRows = RowMask(r.motMask);
  s.encoderRows = RowMask(r.encMask);
  // Rows outside the masks keep their empty strings: a motor mask of 5 fills rows 0 and 2 only.
  for (int i = 0; i < 8; ++i) {
    if ((s.motorRows >> i) & 1) s.motor[i] = FormatInt("%05d", r.mot[i]);
    if ((s.encoderRows >> i) & 1) s.encoder[i] = FormatInt("%+07d", r.enc[i]);
  }
  return s;
}
