// First- and second-generation USB transports driven byte for byte through
// a scripted backend below the USB wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklComUSB.h"
#include "haptic/transports/tklComUSB2G.h"
#include "support/TempFiles.h"
#include "support/UsbFakeBackend.h"

namespace {

// Checks what the transports send, how they decode replies, and what they answer from cached
// state. A test puts a fake controller on the backend's bus, opens a transport by index and then
// compares the request log, the returned values and the last error. Scripted replies stand in for
// the controller's own answers where a test needs a malformed or exact reply. Anything the
// controller must hold while the transport opens, such as reset values or stale replies, is set up
// before Open. Across the encoder and status reads here, a return of 0 means a fresh exchange, 1
// an answer from the cache and -1 a failure.
constexpr int kVendor = 0x1451;

// The parameter is a copy, so a case can pass a braced list and get back the whole request.
Bytes T(Bytes b) {  // appends the request trailer
  b.insert(b.end(), {0xFF, 0xF0, 0x0F, 0x00});
  return b;
}

// The padding goes on before the trailer, so the length does not count T's four bytes: a 34-byte
// preset is logged as 38.
Bytes Zeros(Bytes b, size_t length) {
  b.resize(length, 0);
  return b;
}

int LastError() { return *tklErrnoLocation(); }

// An open transport of either generation over a fake controller.
class UsbTransport : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the transport goes first and the backend scope
  // last. Moving com above scope would leave the transport to close its device after the backend
  // had gone.
  UsbFakeScope scope;
  std::shared_ptr<FakeController1G> ctl1;
  std::shared_ptr<FakeController2G> ctl2;
  std::unique_ptr<tklComUSB> com;

  // Returns void because ASSERT_EQ needs a void function. The controller takes its default
  // contents here, so tests that need other memory or status before Open build the transport by
  // hand.
  void Open1G(int type, int product = 0x301) {
    ctl1 = std::make_shared<FakeController1G>(type);
    scope.backend.Add(kVendor, product, ctl1);
    com = std::make_unique<tklComUSB>(nullptr);
    ASSERT_EQ(com->Open(0), 0);
    // Drops the requests Open made, so that a test sees only those of its own calls.
    scope.backend.ClearRequests();
  }

  void Open2G(int type, int encCount, int motCount, bool persistent = false) {
    ctl2 = std::make_shared<FakeController2G>(type, encCount, motCount);
    // Set before Open, so the controller already has the feature when the transport first talks to
    // it.
    ctl2->persistent = persistent;
    scope.backend.Add(kVendor, 0x401, ctl2);
    com = std::make_unique<tklComUSB2G>(nullptr);
    ASSERT_EQ(com->Open(0), 0);
    scope.backend.ClearRequests();
  }

  tklComUSB2G &G2() { return static_cast<tklComUSB2G &>(*com); }
};

// ---- requests, byte for byte -----------------------------------------------

struct RequestCase {
  // Shown by SCOPED_TRACE when a case fails.
  const char *name;
  // 1 selects the first-generation classes; any other value takes the second-generation branch.
  int generation;
  int type;
  std::function<void(tklComUSB &)> action;
  // Whole requests in the order sent, trailer included where the request has one. Replies are not
  // part of it.
  std::vector<Bytes> expected;
};

TEST_F(UsbTransport, RequestBytesOfBothGenerations) {
  // Both bytes of a command are equal, so these values show which channel landed in which slot,
  // while the presets and addresses show the byte order. In the type 35 case mask 0x47 selects
  // channels 0, 1, 2 and 6; 0x7777 from channel 6 moves to slot 3 and the mask becomes 0x0F.
  const uint16_t mot[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
  // With mask 0x05 only channels 0 and 2 are filled in: 01 02, then two zeros for channel 1, then
  // 05 06. The nonzero values of channels 1 and 3 must not show up in the request.
  const int32_t pre[8] = {0x0102, 0x0304, 0x0506, 0x0708, 0, 0, 0, 0};
  // Ten bytes from 0x01FE go out as 4, 4 and 2. The second address is 0x01FE + 4 = 0x0202, so the
  // case also covers the carry into the high address byte.
  const uint8_t mem[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<RequestCase> cases = {
      {"preset 16-bit", 1, 81, [&](tklComUSB &c) { c.Preset(pre, 0x05); },
       {T(Zeros({0x0C, 0x05, 0x01, 0x02, 0, 0, 0x05, 0x06}, 34))}},
      {"preset 24-bit", 1, 82,
       [](tklComUSB &c) {
         // Each channel takes four big-endian bytes here, with the sign extended: -2 becomes FF FF
         // FF FE. Mask 0x83 selects channels 0, 1 and 7, and channel 7 ends at byte 2 + 7 * 4 + 3
         // = 33, the last of the 34.
         const int32_t v[8] = {0x010203, -2, 0, 0, 0, 0, 0, 0x7F};
         c.Preset(v, 0x83);
       },
       {T(Zeros({0x0C, 0x83, 0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F},
                34))}},
      {"memory write split in 4-byte requests", 1, 81,
       [&](tklComUSB &c) { c.SetMemAddr(0x01FE, mem, 10); },
       {T({0x0F, 0x01, 0xFE, 4, 1, 2, 3, 4}), T({0x0F, 0x02, 0x02, 4, 5, 6, 7, 8}),
        T({0x0F, 0x02, 0x06, 2, 9, 10})}},
      {"memory read", 1, 81,
       [](tklComUSB &c) {
         uint8_t d[4];
         c.GetMemAddr(0x1234, d, 4);
       },
       {T({0x10, 0x12, 0x34, 4})}},
      {"firmware write", 1, 81, [&](tklComUSB &c) { c.SetFwAddr(0x10, mem, 3); },
       {T({0xA0, 0x00, 0x10, 3, 1, 2, 3})}},
      {"motor commands big-endian with mask", 1, 81, [&](tklComUSB &c) { c.SetMot(mot, 0x05); },
       {T(Zeros({0x21, 0x05, 0x11, 0x11, 0, 0, 0x33, 0x33}, 18))}},
      {"gripper sent as channel 3 on type 35", 1, 35, [&](tklComUSB &c) { c.SetMot(mot, 0x47); },
       {T(Zeros({0x21, 0x0F, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x77, 0x77}, 18))}},
      {"brakes complemented", 1, 81, [](tklComUSB &c) { c.SetBrakes(0x05); },
       {T({0x16, 0xFA})}},
      {"velocity threshold little-endian", 1, 81,
       [](tklComUSB &c) { c.SetVelThresh(0x01020304); }, {T({0x3C, 4, 3, 2, 1})}},
      {"output bits little-endian", 1, 81, [](tklComUSB &c) { c.SetOutput(0xA0B0C0D0); },
       {T({0x47, 0xD0, 0xC0, 0xB0, 0xA0})}},
      {"forces on", 1, 81, [](tklComUSB &c) { c.EnableFrc(1); }, {T({0xA2, 1})}},
      {"split exchange without trailer", 1, 33,
       [&](tklComUSB &c) {
         // Four calls but two logged requests: WriteMot and WriteRequest each send one, and
         // ReadEnc only collects the reply to the write before it.
         c.WriteMot(mot, 0x07);
         int32_t e[8];
         c.ReadEnc(e, 0xFF, nullptr);
         c.WriteRequest();
         c.ReadEnc(e, 0xFF, nullptr);
       },
       {{0x21, 0x07, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33}, {0x27, 0xFF}}},
      {"2G preset little-endian", 2, 104,
       [](tklComUSB &c) {
         // Channel 6 starts at byte 2 + 6 * 4 = 26, and the request is 2 + 7 * 4 = 30 bytes
         // because the fake controller reports 7 encoders.
         const int32_t v[8] = {0x01020304, 0, 0, 0, 0, 0, 0x00FFFFFF, 0};
         c.Preset(v, 0x41);
       },
       {T(Zeros({0x0C, 0x41, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0, 0xFF, 0xFF, 0xFF, 0x00},
                30))}},
      {"2G motor commands little-endian with zero byte", 2, 104,
       [&](tklComUSB &c) { c.SetMot(mot, 0x0B); },
       {T({0x21, 0x0B, 0x11, 0x11, 0x22, 0x22, 0, 0, 0x44, 0x44, 0})}},
      {"2G split motor write", 2, 104,
       [&](tklComUSB &c) {
         // The split form carries neither the zero byte nor the trailer that SetMot appends in the
         // case above.
         c.WriteMot(mot, 0x0F);
         int32_t e[8];
         c.ReadEnc(e, 0xFF, nullptr);
       },
       {{0x21, 0x0F, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    UsbFakeScope local;  // a fresh bus for each case
    if (tc.generation == 1) {
      auto ctl = std::make_shared<FakeController1G>(tc.type);
      local.backend.Add(kVendor, 0x302, ctl);
      tklComUSB c(nullptr);
      ASSERT_EQ(c.Open(0), 0);
      local.backend.ClearRequests();
      tc.action(c);
      // Compares the whole log, so a missing, additional or reordered request fails as well as a
      // wrong byte.
      EXPECT_EQ(local.backend.Requests(), tc.expected);
    } else {
      // The expected lengths depend on these counts: 7 encoders give the 30-byte preset, 4 motors
      // give eight command bytes.
      auto ctl = std::make_shared<FakeController2G>(tc.type, 7, 4);
      local.backend.Add(kVendor, 0x40C, ctl);
      tklComUSB2G c(nullptr);
      ASSERT_EQ(c.Open(0), 0);
      local.backend.ClearRequests();
      tc.action(c);
      EXPECT_EQ(local.backend.Requests(), tc.expected);
    }
  }
}

// Type 37 also moves channel 6 into slot 3. The controller must receive 7 there while the caller's
// array still holds 4, so the move has to happen outside that array.
TEST_F(UsbTransport, RemapLeavesTheCallersCommandsAlone) {
  Open1G(37);
  uint16_t mot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_GE(com->SetMot(mot, 0x47), 0);
  EXPECT_EQ(mot[3], 4);
  EXPECT_EQ(ctl1->motMask, 0x0F);
  EXPECT_EQ(ctl1->mot[3], 7);
}

// ---- replies -----------------------------------------------------------------

TEST_F(UsbTransport, FirstGenerationEncoderReplies) {
  struct Case {
    int type;
    int channels;
    int32_t raw;       // value the controller holds in every channel
    int32_t expected;  // value published
  };
  // The 16-bit values stay unsigned: 0xBEEF is published as 48879. The 24-bit types extend bit 23,
  // so 0x00FFFFFE becomes -2 and 0x00800000 becomes -8388608, while 0x7FFFFF, the largest positive
  // value, is unchanged.
  const Case cases[] = {
      {33, 3, 0xBEEF, 0xBEEF},      {34, 6, 65535, 65535},     {102, 7, 12345, 12345},
      {81, 8, 1, 1},                {101, 6, 0x00FFFFFE, -2}, {82, 8, 0x007FFFFF, 0x7FFFFF},
      {110, 6, 0x00800000, -8388608},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    UsbFakeScope local;
    auto ctl = std::make_shared<FakeController1G>(c.type);
    for (auto &e : ctl->enc) e = c.raw;
    ctl->buttons = 0x5A;
    local.backend.Add(kVendor, 0x301, ctl);
    tklComUSB com1(nullptr);
    ASSERT_EQ(com1.Open(0), 0);
    EXPECT_EQ(com1.EncCount, c.channels);
    // The 7s are markers: the mask asks for all eight channels, but entries beyond the
    // controller's own channel count must keep them.
    int32_t v[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    ASSERT_EQ(com1.GetEnc(v, 0xFF, nullptr, false), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], i < c.channels ? c.expected : 7) << i;
    uint32_t buttons = 0;
    EXPECT_EQ(com1.GetButtons(&buttons, true), 0);
    EXPECT_EQ(buttons, 0x5Au);
    uint32_t status = 0;
    EXPECT_EQ(com1.GetStatus(&status, true), 1);
    EXPECT_EQ(status, 0x80000004u);  // encoders initialised, callback succeeded
  }
}

TEST_F(UsbTransport, ResetValuesArePublishedUntilEncodersAreInitialised) {
  ctl1 = std::make_shared<FakeController1G>(81);
  // Channel i's reset value is the word at address 2 * i; channel 0 gets 01 10, which is 272. The
  // live counts differ, so the two sources cannot be confused.
  for (int i = 0; i < 8; ++i) {
    ctl1->memory[2 * i] = static_cast<uint8_t>(i + 1);  // big-endian words
    ctl1->memory[2 * i + 1] = 0x10;
    ctl1->enc[i] = 500 + i;
  }
  ctl1->status = 0;
  scope.backend.Add(kVendor, 0x301, ctl1);
  com = std::make_unique<tklComUSB>(nullptr);
  ASSERT_EQ(com->Open(0), 0);
  int32_t v[8], raw[8];
  ASSERT_EQ(com->GetEnc(v, 0xFF, nullptr, false), 0);
  // Answered from the cache, as the return of 1 shows: the raw counts are kept beside the reset
  // values that GetEnc publishes.
  ASSERT_EQ(com->GetRawEnc(raw, 0xFF, nullptr, true), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(v[i], (i + 1) * 256 + 0x10);
    EXPECT_EQ(raw[i], 500 + i);
  }
}

TEST_F(UsbTransport, AResetValueThatCannotBeReadIsNotTakenFromAnotherChannel) {
  ctl1 = std::make_shared<FakeController1G>(81);
  ctl1->memory[0] = 0x12;
  ctl1->memory[1] = 0x34;
  ctl1->memory[4] = 0x56;
  ctl1->memory[5] = 0x78;
  // Returning true sends the reply set here instead of the fake's own answer; returning false lets
  // the fake answer. The size is tested first because the request bytes are indexed next.
  ctl1->hook = [](const Bytes &r, Bytes *reply) {
    if (r.size() >= 4 && r[0] == 0x10 && r[1] == 0 && r[2] == 2) {
      *reply = {};  // channel 1's word: a zero-byte reply
      return true;
    }
    return false;
  };
  scope.backend.Add(kVendor, 0x301, ctl1);
  com = std::make_unique<tklComUSB>(nullptr);
  ASSERT_EQ(com->Open(0), 0);
  EXPECT_EQ(com->EncReset[0], 0x1234);
  // Channel 1 stays at 0. Taking 0x1234 here would mean that the previous channel's reply had been
  // reused.
  EXPECT_EQ(com->EncReset[1], 0);
  EXPECT_EQ(com->EncReset[2], 0x5678);
}

// Lets a temporary fake controller encode the reply, so the tests do not repeat the layout of each
// format. It has as many encoders as there are values in enc.
std::vector<uint8_t> StateReply(int format, uint32_t status, uint32_t buttons, uint32_t ticks,
                                const std::vector<uint32_t> &enc, uint16_t echo) {
  FakeController2G f(104, static_cast<int>(enc.size()), 7);
  f.format = format;
  f.status = status;
  f.buttons = buttons;
  f.ticks = ticks;
  // Keeps the clock at the given value, so the reply carries exactly the ticks passed in.
  f.tickStep = 0;
  f.echo6 = echo;
  for (size_t i = 0; i < enc.size(); ++i) f.enc[i] = enc[i];
  return f.StateReply();
}

TEST_F(UsbTransport, SecondGenerationStateReplyFormats) {
  Open2G(104, 7, 7);
  const std::vector<uint32_t> enc = {0, 1, 0x123456, 0xFFFFFF, 42, 0x800000, 7};
  for (int format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    ctl2->Script(StateReply(format, 0x80000004u | 0x100, 0xCAFE0001, 16000, enc, 0x4321));
    int32_t v[8] = {};
    double t = 0;
    // Taken before the exchange, as a lower bound for replies whose time comes from the host
    // clock.
    const double before = tklMonotonicNow();
    ASSERT_EQ(com->GetEnc(v, 0xFF, &t, false), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], static_cast<int32_t>(enc[i])) << i;
    EXPECT_EQ(v[3], 16777215);  // unsigned 24 bits, never -1
    uint32_t w = 0;
    // The return of 1 shows that the buttons came with the encoder reply and needed no exchange of
    // their own.
    ASSERT_EQ(com->GetButtons(&w, true), 1);
    EXPECT_EQ(w, 0xCAFE0001u);
    uint16_t m[8] = {};
    ASSERT_EQ(com->GetMot(m, 0x40), 0);
    // Format 1 has no motor echo, so the cached command answers. It is still MotorZero, as this
    // format runs first, before a reply has echoed 0x4321. Formats 2 and 3 bring the echo, and
    // only format 3 the controller's clock: 16000 ticks of 0.000125 s are 2 s.
    if (format == 1) {
      EXPECT_EQ(m[6], tklComUSB2G::MotorZero);
      EXPECT_GE(t, before);
    } else {
      EXPECT_EQ(m[6], 0x4321);
      if (format == 2) {
        EXPECT_GE(t, before);
      } else {
        EXPECT_DOUBLE_EQ(t, 16000 * 0.000125);
      }
    }
  }
}

TEST_F(UsbTransport, SecondGenerationResetValuesComeFromMemory) {
  ctl2 = std::make_shared<FakeController2G>(104, 7, 7);
  for (int i = 0; i < 8; ++i) ctl2->SetResetValue(i, 1000u * (i + 1));
  ctl2->status = 0;  // encoders not initialised
  for (auto &e : ctl2->enc) e = 5;
  scope.backend.Add(kVendor, 0x401, ctl2);
  com = std::make_unique<tklComUSB2G>(nullptr);
  ASSERT_EQ(com->Open(0), 0);
  int32_t v[8];
  ASSERT_EQ(com->GetEnc(v, 0x7F, nullptr, false), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], 1000 * (i + 1));
  // Changed on the controller only; the transport learns of it from the next reply and then
  // publishes the live count 5 instead of the reset values.
  ctl2->status = 4;
  ASSERT_EQ(com->GetEnc(v, 0x7F, nullptr, false), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], 5);
}

TEST_F(UsbTransport, UnknownOrShortRepliesFailWithoutHandingOutOldValues) {
  Open2G(104, 7, 7);
  int32_t v[8] = {};
  // One good exchange first, so that there are old values which a later failure could wrongly hand
  // out.
  ASSERT_EQ(com->GetEnc(v, 0xFF, nullptr, false), 0);
  // The first reply has an unknown format byte, 4; the other two start with known formats but are
  // cut short.
  for (const Bytes &bad : {Bytes{4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                 35, 36, 37},
                           Bytes{3, 4, 0, 0, 0}, Bytes{2}}) {
    // Cleared so that the code checked below must have been set in this round.
    tklSetError(0);
    ctl2->Script(bad);
    int32_t w[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(com->GetEnc(w, 0xFF, nullptr, false), -1);
    EXPECT_EQ(LastError(), TKL_COM_ERROR);
    EXPECT_EQ(w[0], 9);
    // A scripted reply serves one exchange, so it is queued again before each call.
    ctl2->Script(bad);
    uint32_t s = 0xDEAD;
    EXPECT_EQ(com->GetStatus(&s, false), -1);
    EXPECT_EQ(LastError(), TKL_COM_ERROR);
    ctl2->Script(bad);
    EXPECT_EQ(com->GetButtons(&s, false), -1);
  }
  // And the first generation: a reply shorter than 2c + 2 bytes.
  UsbFakeScope local;
  auto ctl = std::make_shared<FakeController1G>(81);
  local.backend.Add(kVendor, 0x301, ctl);
  tklComUSB c1(nullptr);
  ASSERT_EQ(c1.Open(0), 0);
  // With 8 channels the reply needs 2 * 8 + 2 = 18 bytes; this one has 3.
  ctl->Script({1, 2, 3});
  EXPECT_EQ(c1.GetEnc(v, 0xFF, nullptr, false), -1);
  EXPECT_EQ(LastError(), TKL_COM_ERROR);
  ctl->Script({1});
  uint8_t d[4] = {};
  EXPECT_EQ(c1.GetMemAddr(0, d, 4), -1);
  EXPECT_EQ(LastError(), TKL_COM_ERROR);
  ctl->Script({1, 2});
  char echo[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(c1.Echo(echo, 4), -1);
  // Two bytes are neither of the forms accepted in SmallQueries, a single byte or at least four.
  ctl->Script({1, 2});
  uint32_t th = 0;
  EXPECT_EQ(c1.GetVelThresh(&th), -1);
}

TEST_F(UsbTransport, ChannelCountsAboveEightAreRefused) {
  Open2G(104, 7, 7);
  // The reply holds the type in its first byte, the encoder count in the third and the motor count
  // in the fourth. Nine encoders are refused and the earlier count of 7 stays.
  ctl2->Script({104, 0, 9, 4});
  EXPECT_EQ(com->GetSysType(), -1);
  EXPECT_EQ(LastError(), TKL_COM_ERROR);
  EXPECT_EQ(com->EncCount, 7);
  ctl2->Script({200, 0, 5, 2});
  EXPECT_EQ(com->GetSysType(), 1);  // unknown type, counts still taken
  EXPECT_EQ(com->EncCount, 5);
  EXPECT_EQ(com->MotCount, 2);
  ctl2->encCount = 6;
  ctl2->motCount = 3;
  EXPECT_EQ(com->ReloadConfig(), 0);
  EXPECT_EQ(com->EncCount, 6);
  EXPECT_EQ(com->MotCount, 3);
}

// ---- the controller clock ------------------------------------------------------

double Feed(tklComUSB2G &c, uint32_t ticks, double host) {
  // Hands a format 3 reply straight to the decoder, so no device is opened and the test chooses
  // both clocks. The reply has EncCount encoders to match what the decoder expects. Wrap state
  // stays in c between calls, so the calls must follow in time order.
  const Bytes r = StateReply(3, 4, 0, ticks, std::vector<uint32_t>(c.EncCount, 0), 0);
  std::copy(r.begin(), r.end(), c.InBuf);
  c.InLength = static_cast<int>(r.size());
  EXPECT_GE(c.ProcessInbuffer(host, true), 0);
  return c.DeviceTime;
}

TEST(UsbClock, WrapsAreCounted) {
  tklComUSB2G c(nullptr);
  // The clock wraps after 16384 ticks, or 2.048 s. 16380 ticks are 2.0475 s; the following 4 means
  // 16384 + 4 ticks, or 2.0485 s.
  EXPECT_DOUBLE_EQ(Feed(c, 16380, 10.0), 2.0475);
  EXPECT_DOUBLE_EQ(Feed(c, 4, 10.001), 2.0485);
  EXPECT_DOUBLE_EQ(Feed(c, 4, 10.0011), 2.0485);  // same ticks, same time
  // A gap of 3 s: more than one wrap went by unseen.
  const double before = Feed(c, 1000, 20.0);
  // 3 s are 24000 ticks, so the counter reads 25000 - 16384 = 8616. The counter alone shows only
  // 7616 ticks, 0.952 s; the host's 3 s reveal the further wrap of 2.048 s.
  const double after = Feed(c, (1000 + 24000) % 16384, 23.0);
  EXPECT_NEAR(after - before, 3.0, 1e-9);
}

TEST(UsbClock, DeviceTimeFollowsTheHostAcrossRandomGaps) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> gap(0.0, 9.0);
  tklComUSB2G c(nullptr);
  double host = 100.0;
  double trueTime = 0.5;  // the controller's unwrapped clock
  double last = Feed(c, static_cast<uint32_t>(trueTime / 0.000125) % 16384, host);
  for (int k = 0; k < 500; ++k) {
    // Every third step waits up to 9 s, which spans as many as four full wraps. The others advance
    // 0 to 49 ticks, so a repeated tick value is covered too.
    const double dt = (k % 3 == 0) ? gap(rng) : 0.000125 * (k % 50);
    host += dt;
    trueTime += dt;
    const auto ticks = static_cast<uint32_t>(std::llround(trueTime / 0.000125) % 16384);
    const double t = Feed(c, ticks, host);
    EXPECT_GE(t, last);
    // Each reading is rounded to a tick, so a difference can be off by about one tick, 0.000125 s;
    // the tolerance leaves a little more than that.
    EXPECT_NEAR(t - last, dt, 0.0002) << k;
    last = t;
  }
}

// ---- open, enumeration, flushing -------------------------------------------------

TEST_F(UsbTransport, OpenRefusesRetiredControllersAndMissingDevices) {
  auto ctl = std::make_shared<FakeController1G>(32);
  scope.backend.Add(kVendor, 0x301, ctl);
  tklComUSB c(nullptr);
  EXPECT_EQ(c.Open(0), -1);
  EXPECT_EQ(LastError(), TKL_DEPRECATED);
  EXPECT_FALSE(c.Ready());
  // A refused controller must not keep its handle open after the failed Open.
  EXPECT_EQ(scope.backend.OpenHandles(), 0);
  EXPECT_EQ(c.Open(1), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(c.Open(-1), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
  tklComUSB2G g(nullptr);
  EXPECT_EQ(g.Open(0), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
}

TEST_F(UsbTransport, EmptyBufferDrainsStaleReplies) {
  ctl1 = std::make_shared<FakeController1G>(102);
  const int dev = scope.backend.Add(kVendor, 0x301, ctl1);
  // 81 is a plausible type reply. Taken for the answer to the type query, it would give 8 channels
  // instead of the 7 of type 102.
  scope.backend.Stale(dev, {81});
  scope.backend.Stale(dev, {0x10, 0x20, 0x30});
  scope.backend.Stale(dev, {9, 9, 9, 9, 9});
  com = std::make_unique<tklComUSB>(nullptr);
  ASSERT_EQ(com->Open(0), 0);
  EXPECT_EQ(com->EncCount, 7);
  EXPECT_EQ(com->GetSysType(), 102);
  EXPECT_EQ(ctl1->velThresh, 15u);
}

TEST_F(UsbTransport, SecondGenerationIndicesFollowTheProductTable) {
  for (int product : {0x400, 0x406, 0x407})
    scope.backend.Add(kVendor, product, std::make_shared<FakeController2G>());
  EXPECT_EQ(tklComUSB2G::GetDeviceCount(), 3);
  EXPECT_EQ(tklComUSB2G::GetAvailableCount(), 3);
  // The devices were added in the opposite order, so the indices cannot come from the order on the
  // bus.
  const int expected[] = {0x407, 0x406, 0x400};
  for (int i = 0; i < 3; ++i) {
    tklComUSB2G c(nullptr);
    ASSERT_EQ(c.Open(i), i);
    EXPECT_EQ(c.GetFwType(), expected[i]);
    EXPECT_EQ(c.GetRMM(), 3);
  }
  tklComUSB2G c(nullptr);
  EXPECT_EQ(c.Open(3), -1);
  EXPECT_EQ(tklComUSB::GetDeviceCount(), 0);
}

TEST_F(UsbTransport, PersistentProbeReachesTheController) {
  Open2G(104, 7, 7, /*persistent=*/true);
  EXPECT_TRUE(com->HasPersistent());
  EXPECT_EQ(com->SetPersistent(0x0001, 0x0304), 0);
  uint16_t w = 0;
  EXPECT_EQ(com->GetPersistent(&w), 0);
  EXPECT_EQ(w, 0x0304);
  EXPECT_EQ(com->SetPersistent(7, 0), 128);  // b = 0 answers the reply byte

  UsbFakeScope local;
  auto plain = std::make_shared<FakeController2G>();
  local.backend.Add(kVendor, 0x401, plain);
  tklComUSB2G c(nullptr);
  ASSERT_EQ(c.Open(0), 0);
  EXPECT_FALSE(c.HasPersistent());
  EXPECT_EQ(c.GetPersistent(&w), -1);
  EXPECT_EQ(LastError(), TKL_NOT_AVAILABLE);
  bool probed = false;
  // The log was not cleared after this Open, so the search includes the requests made while
  // opening.
  for (const Bytes &r : local.backend.Requests()) probed |= r == T({0x64, 0, 0, 0, 0});
  EXPECT_TRUE(probed);
}

// ---- cached state ------------------------------------------------------------------

TEST_F(UsbTransport, MotorCommandsStartAtZeroAndFollowSetMot) {
  Open2G(104, 8, 8);
  uint16_t m[8];
  ASSERT_EQ(com->GetMot(m, 0xFF), 0);
  for (uint16_t v : m) EXPECT_EQ(v, 0x8000);
  // Without an echo, GetMot can answer only from what the transport remembers. SetMot with mask
  // 0x0F must therefore update channels 0 to 3 and leave the others at 0x8000.
  ctl2->format = 1;  // no echo
  const uint16_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_GE(com->SetMot(sent, 0x0F), 0);
  ASSERT_EQ(com->GetMot(m, 0xFF), 0);
  const uint16_t expect[8] = {1, 2, 3, 4, 0x8000, 0x8000, 0x8000, 0x8000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m[i], expect[i]);
}

TEST_F(UsbTransport, ForcesOffClearsTheCachedForcesBit) {
  Open1G(81);
  uint32_t s = 0;
  ASSERT_EQ(com->EnableFrc(1), 0);
  ASSERT_EQ(com->GetStatus(&s, true), 1);
  EXPECT_TRUE(s & 1);
  ASSERT_EQ(com->EnableFrc(0), 0);
  // Read from the cache, so EnableFrc itself must have cleared bit 0; no later reply did it.
  ASSERT_EQ(com->GetStatus(&s, true), 1);
  EXPECT_FALSE(s & 1);
}

TEST_F(UsbTransport, PresetUpdatesTheCache) {
  Open1G(82);
  const int32_t v[8] = {-5, 6, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(com->Preset(v, 0x03), 0);
  int32_t e[8] = {};
  ASSERT_EQ(com->GetEnc(e, 0x03, nullptr, true), 1);
  EXPECT_EQ(e[0], -5);
  EXPECT_EQ(e[1], 6);
  // Bit 2, one of those in 0xB6, marks the encoders as initialised. Without it GetEnc would
  // publish reset values instead of the preset ones.
  EXPECT_EQ(com->StatusWord & 0xB6, 0xB6u);
  ASSERT_EQ(com->GetEnc(e, 0x03, nullptr, false), 0);  // and the controller agrees
  EXPECT_EQ(e[0], -5);
}

TEST_F(UsbTransport, CachedReadsFollowTheTimeGuardAndFailures) {
  Open1G(81);
  // Sixty seconds is far longer than the test runs, so the guard cannot expire midway. Within it,
  // reads answer from the cache even when the caller passes false.
  com->EnableTimeGuard(60.0);
  int32_t e[8];
  uint32_t s = 0;
  ASSERT_EQ(com->GetEnc(e, 0xFF, nullptr, false), 0);  // guard starts expired
  EXPECT_EQ(com->GetEnc(e, 0xFF, nullptr, false), 1);
  EXPECT_EQ(com->GetStatus(&s, false), 1);

  // After a failed exchange, status always asks; buttons may answer cached.
  scope.backend.FailReads(1);
  EXPECT_EQ(com->GetEnc(e, 0xFF, nullptr, false), 1);  // still inside the guard
  uint16_t mot[8] = {};
  EXPECT_EQ(com->SetMot(mot, 0xFF), -1);
  EXPECT_EQ(LastError(), TKL_TIMEOUT);
  EXPECT_TRUE(com->ComError);
  uint32_t b = 0;
  const size_t n = scope.backend.Requests().size();
  EXPECT_EQ(com->GetButtons(&b, true), 0);
  EXPECT_EQ(scope.backend.Requests().size(), n);
  EXPECT_EQ(com->GetStatus(&s, true), 0);
  // One new request although a cached answer was allowed; its success clears ComError.
  EXPECT_EQ(scope.backend.Requests().size(), n + 1);
  EXPECT_FALSE(com->ComError);
}

TEST_F(UsbTransport, SmallQueries) {
  Open1G(81);
  uint32_t th = 0;
  ctl1->Script({75});
  ASSERT_EQ(com->GetVelThresh(&th), 0);
  EXPECT_EQ(th, 75u);
  // From a longer reply the first four bytes are taken, little-endian, and the fifth is ignored.
  ctl1->Script({1, 2, 3, 4, 5});
  ASSERT_EQ(com->GetVelThresh(&th), 0);
  EXPECT_EQ(th, 0x04030201u);

  double version = 0;
  int revision = 0;
  ASSERT_EQ(com->GetVersion(&version, &revision), 0);
  EXPECT_DOUBLE_EQ(version, 3.1);
  EXPECT_EQ(revision, 12);
  std::string text;
  ASSERT_EQ(com->GetVersion(&text), 0);
  EXPECT_EQ(text, "3.1.12");
  // A revision text without its zero byte ends with the reply.
  ctl1->Script(Bytes(512, '7'));
  ASSERT_EQ(com->GetVersion(&text), 0);
  EXPECT_EQ(text, "5.5." + std::string(511, '7'));
  // The number is written the same under a comma-decimal locale.
  if (locale_t comma = CommaLocale()) {
    ThreadLocale in(comma);
    ASSERT_EQ(com->GetVersion(&text), 0);
    EXPECT_EQ(text, "3.1.12");
  }

  char buf[5] = {'h', 'e', 'l', 'l', 'o'};
  const uint32_t count = com->ExchangeCount.load();
  ASSERT_EQ(com->Echo(buf, 5), 0);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(com->ExchangeCount.load(), count + 1);

  EXPECT_EQ(com->SetMode(2), -1);
  EXPECT_EQ(LastError(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(com->GetMode(), 1);
  EXPECT_EQ(com->GetFwType(), 0x301);
  EXPECT_EQ(com->GetRMM(), 2);
  uint8_t wd = 0;
  ASSERT_EQ(com->SetWatchdog(9), 0);
  ASSERT_EQ(com->GetWatchdog(&wd), 0);
  EXPECT_EQ(wd, 9);
}

TEST_F(UsbTransport, SynchronousModeExchangesAlike) {
  Open1G(81);
  ASSERT_EQ(com->SetMode(0), 0);
  ctl1->enc[2] = 321;
  int32_t e[8];
  ASSERT_EQ(com->GetEnc(e, 0xFF, nullptr, false), 0);
  EXPECT_EQ(e[2], 321);
  const uint16_t mot[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(com->WriteMot(mot, 0xFF), 0);
  // Changed between the two halves of the exchange, so the value read tells when the controller
  // took its counts.
  ctl1->enc[2] = 322;
  ASSERT_EQ(com->ReadEnc(e, 0xFF, nullptr), 0);
  EXPECT_EQ(e[2], 321);  // the reply to the write, taken before the change
  EXPECT_EQ(ctl1->mot[7], 9);
}

TEST_F(UsbTransport, ClosedTransportRefusesEveryExchange) {
  tklComUSB c(nullptr);
  int32_t e[8];
  uint32_t s;
  const uint16_t m[8] = {};
  uint8_t d[4];
  EXPECT_EQ(c.GetEnc(e, 0xFF, nullptr, false), -1);
  EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
  EXPECT_EQ(c.SetMot(m, 0xFF), -1);
  EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
  EXPECT_EQ(c.GetStatus(&s, true), -1);
  EXPECT_EQ(c.GetMemAddr(0, d, 4), -1);
  EXPECT_EQ(c.Stop(), -1);
  EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
  // Closing a transport that was never opened succeeds, and so does choosing a mode.
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(c.SetMode(0), 0);

  Open1G(81);
  ASSERT_EQ(com->Close(), 0);
  EXPECT_EQ(scope.backend.OpenHandles(), 0);
  // Close puts the mode back to 0; SmallQueries finds it at 1 while the transport is open.
  EXPECT_EQ(com->GetMode(), 0);
  EXPECT_EQ(com->SetMot(m, 0xFF), -1);
  EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
}

TEST_F(UsbTransport, UnplugMakesCallsFail) {
  Open2G(104, 7, 7);
  scope.backend.Unplug(0);
  const uint16_t m[8] = {};
  EXPECT_EQ(com->SetMot(m, 0xFF), -1);
  int32_t e[8];
  EXPECT_EQ(com->GetEnc(e, 0xFF, nullptr, false), -1);
  // Close must still succeed and give back its handle when the device has gone.
  EXPECT_EQ(com->Close(), 0);
  EXPECT_EQ(scope.backend.OpenHandles(), 0);
}

}  // namespace
