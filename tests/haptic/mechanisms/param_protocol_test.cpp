// The parameter protocol of the smaller models, checked the same way for
// each: SetConfig stores every default, names carry the model's prefix,
// the flat array round-trips through a fresh object at its start offset.
// The flat layout and the names end up in configuration files, so a slip in
// a table would silently shift or lose calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "haptic/mechanisms/tklMechanism.h"
#include "haptic/mechanisms/tklPincherPLN.h"
#include "haptic/mechanisms/tklPincherQMS.h"
#include "haptic/mechanisms/tklPincherRWT.h"
#include "haptic/mechanisms/tklPincherSKV.h"
#include "haptic/mechanisms/tklWristSKV.h"

namespace {

struct ProtocolCase {
  const char *what;
  int first, count;
  const char *prefix;
  int type;
  uint16_t zero;
};

template <typename T>
void CheckProtocol(const ProtocolCase &c, const std::function<std::unique_ptr<T>()> &make) {
  SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(c.type) + " zero " + std::to_string(c.zero));
  auto m = make();
  ASSERT_EQ(m->SetConfig(c.type, c.zero), 0);
  ASSERT_EQ(m->GetParamCount(), c.count);

  for (int id = c.first; id < c.first + c.count; ++id) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(m->HasParam(id));
    EXPECT_EQ(m->GetParam(id), m->GetDefaultParam(id, c.type, c.zero));
    const std::string &name = m->GetParamName(id);
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    EXPECT_GT(name.size(), std::string(c.prefix).size());
    // Names are references into tables that live as long as the process.
    EXPECT_EQ(&name, &m->GetParamName(id));
  }
  for (int id : {c.first - 1, c.first + c.count, 0, -1, 65535}) {
    EXPECT_FALSE(m->HasParam(id)) << id;
    EXPECT_EQ(m->GetParamName(id), tklParamNameUndefined) << id;
  }

  // Distinct names: a configuration file keyed on names must not merge two.
  std::vector<std::string> names;
  for (int id = c.first; id < c.first + c.count; ++id) names.push_back(m->GetParamName(id));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  // The flat array: exactly count values from the start offset, nothing else.
  const int start = 3;
  std::vector<double> v(c.count + 2 * start, -777.0);
  ASSERT_EQ(m->GetAllParams(v.data(), start), c.count);
  for (int i = 0; i < start; ++i) {
    EXPECT_EQ(v[i], -777.0);
    EXPECT_EQ(v[start + c.count + i], -777.0);
  }
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(v[start + i], m->GetParam(c.first + i)) << c.first + i;

  // A fresh object configured for another zero value takes every value back.
  auto fresh = make();
  fresh->SetConfig(c.type, c.zero == 0x8000 ? 2048 : 0x8000);
  ASSERT_EQ(fresh->SetAllParams(v.data(), start), c.count);
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(fresh->GetParam(c.first + i), v[start + i]) << c.first + i;
}

TEST(ParamProtocol, OneJointWrist) {
  for (int type : {115, 116})
    for (uint16_t zero : {uint16_t(0x8000), uint16_t(2048)})
      CheckProtocol<tklRotator>({"wrist SKV", 375, 13, "TKL_EEPROM_WRISTSKV_", type, zero},
                                [] { return std::make_unique<tklWristSKV>(0, nullptr, true); });
}

TEST(ParamProtocol, MotorisedGrippers) {
  for (uint16_t zero : {uint16_t(0x8000), uint16_t(2048)}) {
    for (int type : {115, 116})
      CheckProtocol<tklGripper>({"pincher SKV", 820, 12, "TKL_EEPROM_PINCHERSKV_", type, zero},
                                [] { return std::make_unique<tklPincherSKV>(nullptr); });
    for (bool left : {false, true})
      CheckProtocol<tklGripper>({left ? "pincher PLN left" : "pincher PLN right", 840, 11,
                                 "TKL_EEPROM_PINCHERPLN_", left ? 117 : 118, zero},
                                [left] {
                                  auto p = std::make_unique<tklPincherPLN>();
                                  p->LeftHanded = left;
                                  return p;
                                });
  }
}

TEST(ParamProtocol, PassiveGrippers) {
  for (uint16_t zero : {uint16_t(0x8000), uint16_t(2048)})
    CheckProtocol<tklGripper>({"pincher QMS", 800, 11, "TKL_EEPROM_PINCHERQMS_", 0, zero},
                              [] { return std::make_unique<tklPincherQMS>(); });

  // The RWT owns no parameter at all.
  tklPincherRWT rwt(nullptr);
  EXPECT_EQ(rwt.GetParamCount(), 0);
  double v[2] = {-777.0, -777.0};
  EXPECT_EQ(rwt.GetAllParams(v, 1), 0);
  EXPECT_EQ(v[0], -777.0);
  EXPECT_EQ(v[1], -777.0);
  EXPECT_FALSE(rwt.HasParam(0));
  EXPECT_EQ(rwt.GetParamName(800), tklParamNameUndefined);
}

}  // namespace
