// The consumer-device transport against a byte-stream fake of its serial
// bridge: the test decides how the device's bytes split over bulk reads,
// and every read carries the bridge's two status bytes first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/transports/tklComUSBTorvik.h"
#include "support/TorvikFake.h"

namespace {

// Reads the code through the pointer that tklErrnoLocation returns. Loops over many operations
// call tklSetError(0) first, so a code left by the previous operation cannot satisfy the check.
int LastError() { return *tklErrnoLocation(); }

// strlen sets the length, so the text must hold no zero byte. The ending zero is not part of the
// result.
Bytes Str(const char *s) { return Bytes(s, s + std::strlen(s)); }

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Half-open range: byte from is included, byte to is not, and to must not exceed the size. Part(w,
// 1, 13) cuts the twelve motor characters out of a 16-byte frame.
Bytes Part(const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// The default flags 0x7F describe a homed device with no button down: the high nibble 7 is the one
// that sets Homed, and the low nibble 15 is the idle button pattern.
Bytes DeviceFrame(int16_t e0, int16_t e1, int16_t e2, uint8_t flags = 0x7F) {
  const int16_t e[3] = {e0, e1, e2};
  return TorvikDevice::Frame(e, flags);
}

// Counts the readings handed to the device object.
class CountingTorvik : public tklComUSBTorvik {
 public:
  using tklComUSBTorvik::tklComUSBTorvik;
  int callbacks = 0;
  int32_t last[ChannelCount] = {};
  double lastTime = 0;

 protected:
  // Copies ChannelCount values at once, so enc must point to at least that many. The copy lets a
  // test compare what the callback received with what the transport published in Enc.
  int NotifyEncoders(int32_t *enc, double time) override {
    ++callbacks;
    std::memcpy(last, enc, sizeof last);
    lastTime = time;
    return 0;
  }
};

// Joins one transport to one fake device. Members are destroyed in reverse order, so the transport
// goes before the device and the backend it talks to. Tests that need Open to fail, or that
// prepare the device differently, create com themselves instead of calling the Open helper.
class Torvik : public ::testing::Test {
 protected:
  TorvikFakeScope scope;
  std::shared_ptr<TorvikDevice> dev = std::make_shared<TorvikDevice>();
  std::unique_ptr<CountingTorvik> com;

  void SetUp() override {
    // The firmware image is static and outlives a single transport. Clearing it here and in
    // TearDown keeps an image supplied by one test from changing how Open treats a silent device
    // in the next.
    tklComUSBTorvik::SetFirmwareImage(nullptr, 0);
    scope.backend.Add(dev);
  }
  void TearDown() override {
    com.reset();
    tklComUSBTorvik::SetFirmwareImage(nullptr, 0);
  }

  // Opens against an answering device, then forgets the traffic and callbacks of the opening
  // itself, so that counts such as "11 writes" refer to the test's own exchanges.
  void Open() {
    {
      std::lock_guard<std::mutex> g(dev->lock);
      // Set again on each call because OpenScripted leaves the device silent, and a test may open
      // more than once on the same device.
      dev->running = true;
    }
    com = std::make_unique<CountingTorvik>(nullptr);
    ASSERT_EQ(com->Open(0), 0);
    scope.backend.ClearLogs();
    com->callbacks = 0;
  }
  // Open, then the device falls silent: reads carry only what the test
  // scripts.
  void OpenScripted() {
    Open();
    std::lock_guard<std::mutex> g(dev->lock);
    // Must follow Open: a device that is silent during the opening, with no image supplied, makes
    // it fail with TKL_DEVICE_NOT_READY.
    dev->running = false;
  }
  Bytes LastWrite() {
    // Works on a copy of the log. An empty log gives empty bytes, which compare unequal to a real
    // frame.
    const auto w = scope.backend.Writes();
    return w.empty() ? Bytes{} : w.back();
  }
  // Forces the next throttled read to exchange (or not).
  void Throttled(bool yes) { com->LastExchange = yes ? tklMonotonicNow() + 100.0 : 0.0; }
};

// ---- frame assembler ----------------------------------------------------------

struct AssemblerCase {
  // reads and callbacksAfter run in parallel and need the same length: the loop looks up
  // callbacksAfter[i] for each read i.
  const char *name;
  std::vector<Bytes> reads;        // payload of each read (status bytes added)
  std::vector<int> callbacksAfter;  // total callbacks after each read
  int32_t enc[3];                   // published values at the end
};

// A frame is 16 bytes: '<', twelve value letters, two flag letters, '>'. Only byte 15 decides
// whether a run is a frame. In the row with the Bs, the run's sixteenth byte is '<', so the run is
// dropped including that byte, and the real frame starts with its own '<'. In the last row, 9 + 6
// = 15 bytes have arrived and the '>' at byte 8 ends nothing.
TEST_F(Torvik, FrameAssemblerTable) {
  const Bytes f = DeviceFrame(1, -2, 300);
  const Bytes g = DeviceFrame(7, 8, 9);
  const std::vector<AssemblerCase> cases = {
      {"one frame in one read", {f}, {1}, {1, -2, 300}},
      {"split after byte 8", {Part(f, 0, 9), Part(f, 9, 16)}, {0, 1}, {1, -2, 300}},
      {"split with a bare status packet between",
       {Part(f, 0, 1), {}, Part(f, 1, 15), Part(f, 15, 16)},
       {0, 0, 0, 1},
       {1, -2, 300}},
      {"junk before the start", {Cat(Str("xx>A>P\x01"), f)}, {1}, {1, -2, 300}},
      {"a run without its end is dropped whole",
       {Cat(Str("<AAAAAAAAAAAAAAB"), Part(g, 0, 5)), Part(g, 5, 16)},
       {0, 1},
       {7, 8, 9}},
      {"a run without its end, a frame right after", {Cat(Str("<BBBBBBBBBBBBBB<"), f)}, {1},
       {1, -2, 300}},
      {"bytes after a frame are dropped", {Cat(f, Part(g, 0, 10)), Part(g, 10, 16)}, {1, 1},
       {1, -2, 300}},
      {"a frame end too early is data", {Str("<AAAAAAA>"), Str("AAAAAA")}, {0, 0}, {0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each row, so that neither a partial run nor a published value carries
    // over from the row before.
    OpenScripted();
    for (size_t i = 0; i < c.reads.size(); ++i) {
      scope.backend.ScriptRead(c.reads[i]);
      // The result is 0 whether or not a frame was completed, so the callback count is what tells
      // the two apart.
      ASSERT_EQ(com->IOSpin(false), 0);
      EXPECT_EQ(com->callbacks, c.callbacksAfter[i]) << "after read " << i;
    }
    int32_t e[8] = {};
    for (int ch = 0; ch < 3; ++ch) e[ch] = com->Enc[ch];
    EXPECT_EQ(e[0], c.enc[0]);
    EXPECT_EQ(e[1], c.enc[1]);
    EXPECT_EQ(e[2], c.enc[2]);
    // The last row delivers no reading, so there is no callback value to compare.
    if (com->callbacks > 0) {
      EXPECT_EQ(com->last[0], c.enc[0]);
    }
    com.reset();
  }
}

// With '<' and '>' as status bytes a leak could not go unnoticed. The run would begin at the
// status '<', take the '>' and the frame's first 14 bytes, and end on a value letter instead of
// '>'. It would be dropped, and the callback count would stay at 0.
TEST_F(Torvik, BridgeStatusBytesNeverEnterTheStream) {
  OpenScripted();
  scope.backend.SetStatusBytes('<', '>');  // as hostile as status bytes get
  const Bytes f = DeviceFrame(5, 6, 7);
  scope.backend.ScriptRead(Part(f, 0, 14));
  ASSERT_EQ(com->IOSpin(false), 0);
  scope.backend.ScriptRead(Part(f, 14, 16));
  ASSERT_EQ(com->IOSpin(false), 0);
  EXPECT_EQ(com->callbacks, 1);
  EXPECT_EQ(com->Enc[2], 7);
}

TEST_F(Torvik, HostileStreamsKeepTheAssemblerSane) {
  OpenScripted();
  // A fixed seed gives the same streams on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const Bytes alphabet = Str("<>ABCDEFGHIJKLMNOP");
  for (int k = 0; k < 3000; ++k) {
    // Zero to 62 bytes: with the two status bytes added, a read stays within 64.
    Bytes payload(rng() % 63);
    // About three in four bytes come from the frame alphabet, so that many runs get far into the
    // assembler. The others may be any byte value.
    for (auto &b : payload) b = (rng() % 4) ? alphabet[rng() % alphabet.size()] : rng() & 0xFF;
    // Every seventh payload ends in a real frame, which the cut to 62 bytes below may truncate.
    // This leaves partial frames for the next read to continue.
    if (k % 7 == 0) payload = Cat(payload, DeviceFrame(static_cast<int16_t>(k), 0, -1));
    if (payload.size() > 62) payload.resize(62);
    scope.backend.ScriptRead(payload);
    ASSERT_EQ(com->IOSpin(false), 0);
    // A run is decoded or dropped as soon as it reaches 16 bytes, so at most 15 wait between
    // reads. Four buttons keep the word below 16, and without a preset the encoders stay in the
    // 16-bit range.
    ASSERT_LT(com->FrameLen, 16);
    ASSERT_LT(com->ButtonWord, 16u);
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_GE(com->Enc[ch], -32768);
      ASSERT_LE(com->Enc[ch], 32767);
    }
  }
  EXPECT_GT(com->callbacks, 0);
  // After any garbage, a clean frame that follows a run of non-start bytes
  // decodes exactly.
  scope.backend.ScriptRead(Cat(Bytes(16, 'A'), DeviceFrame(-7, 8, 9)));
  // Sixteen letters are enough to clear the assembler. A waiting run holds at most 15 bytes, so
  // the letters fill it up to 16, it is dropped for want of '>', and the letters left over are
  // skipped because they do not start a frame.
  ASSERT_EQ(com->IOSpin(false), 0);
  EXPECT_EQ(com->Enc[0], -7);
  EXPECT_EQ(com->Enc[2], 9);
}

TEST_F(Torvik, ValuesDecodeAsSigned16BitInChannelOrder) {
  // 0x50 is 'P', that is 'A' + 15, so the four nibbles are all 15 and form 0xFFFF, which is -1 as
  // a signed 16-bit value.
  const uint8_t minusOne[4] = {0x50, 0x50, 0x50, 0x50};
  EXPECT_EQ(tklComUSBTorvik::DecodeValue(minusOne), -1);
  // Every 16-bit value survives the round trip through its four nibbles.
  for (int v = -32768; v <= 32767; ++v) {
    // Channel 0 is the first field, so its four letters start right after the '<', at offset 1.
    const Bytes fr = DeviceFrame(static_cast<int16_t>(v), 0, 0);
    ASSERT_EQ(tklComUSBTorvik::DecodeValue(fr.data() + 1), v);
  }
  // Through the exchange, with distinct values so that the 0, 2, 1 field
  // order shows.
  Open();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int k = 0; k < 50; ++k) {
    int16_t e[3];
    for (auto &x : e) x = static_cast<int16_t>(any(rng));
    {
      std::lock_guard<std::mutex> g(dev->lock);
      std::memcpy(dev->enc, e, sizeof e);
    }
    ASSERT_EQ(com->IOSpin(false), 0);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(com->Enc[ch], e[ch]);
      // The raw and published values agree here because no preset has shifted them.
      EXPECT_EQ(com->RawEnc[ch], e[ch]);
      EXPECT_EQ(com->last[ch], e[ch]);
    }
  }
}

// Worked example: b = 5 has bits 2 and 0 set, which give button bits 0 and 3, so 1 + 8 = 9. The
// same mapping would turn 15 into 15, but the idle pattern is reported as 0.
TEST_F(Torvik, AllSixteenButtonCodes) {
  // Low nibble b of the flags: b bit 2, 3, 1, 0 give button bits 0, 1, 2, 3;
  // 15 is the idle pattern.
  const uint32_t expected[16] = {0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 0};
  Open();
  for (uint8_t b = 0; b < 16; ++b) {
    SCOPED_TRACE(static_cast<int>(b));
    {
      std::lock_guard<std::mutex> g(dev->lock);
      dev->buttons = b;
    }
    Throttled(false);
    // A starting value outside the button range, so an output that was never written cannot pass.
    uint32_t buttons = 0xDEAD;
    ASSERT_GE(com->GetButtons(&buttons, false), 0);
    EXPECT_EQ(buttons, expected[b]);
    EXPECT_EQ(tklComUSBTorvik::DecodeButtons(b), expected[b]);
  }
}

// Runs in two parts: first an answering device that is not homed, then a silent one whose flag
// bytes the test scripts. The high nibble of the flags decides homing, and the low nibble carries
// the buttons in both states.
TEST_F(Torvik, HomingFlagDrivesStatusLedsAndEncoders) {
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->homeAfter = 1000;  // stays unhomed through the open
    dev->enc[0] = 123;
    // Bit 2 of the button nibble maps to button bit 0, hence the ButtonWord of 1 below.
    dev->buttons = 4;
  }
  Open();
  uint32_t status = 99;
  Throttled(false);
  ASSERT_GE(com->GetStatus(&status, false), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(com->Homed);
  EXPECT_EQ(com->Enc[0], 0);        // not homed: no position
  EXPECT_EQ(com->ButtonWord, 1u);   // buttons still decoded
  // Replaces the transport by a new one, so the values checked from here on come from the scripted
  // frames.
  OpenScripted();
  scope.backend.ScriptRead(DeviceFrame(123, 0, 0, 0x70 + 15));
  ASSERT_EQ(com->IOSpin(false), 0);
  EXPECT_TRUE(com->Homed);
  // 5 is bit 0 (forces on) plus bit 2 (encoders initialised).
  EXPECT_EQ(com->StatusWord, 5u);   // forces on, encoders initialised
  EXPECT_EQ(com->LedBits, 4);
  EXPECT_EQ(com->ButtonWord, 0u);
  EXPECT_EQ(com->Enc[0], 123);
  scope.backend.ScriptRead(DeviceFrame(123, 0, 0, 0x00 + 15));  // lost its home
  ASSERT_EQ(com->IOSpin(false), 0);
  EXPECT_FALSE(com->Homed);
  EXPECT_EQ(com->StatusWord, 0u);
  EXPECT_EQ(com->LedBits, 8);
  // The frame still carries 123. An unhomed device has no valid position, so 0 is published and
  // the earlier reading is not kept.
  EXPECT_EQ(com->Enc[0], 0);
}

// ---- exchanges -------------------------------------------------------------------

TEST_F(Torvik, WaitingExchangeGivesUpAfterElevenFramesWithoutCallback) {
  OpenScripted();
  // A waiting exchange reports a missing frame with 1, which is neither success nor the -1 of a
  // failed transfer. The non-waiting exchange below returns 0 in the same situation.
  EXPECT_EQ(com->IOSpin(true), 1);
  EXPECT_EQ(scope.backend.Writes().size(), 11u);
  EXPECT_EQ(com->callbacks, 0);
  EXPECT_EQ(com->ExchangeCount.load(), 11u);  // every frame sent counts
  // A non-waiting exchange without a frame keeps the cached reading and
  // calls nobody back.
  const int32_t before = com->Enc[0];
  EXPECT_EQ(com->IOSpin(false), 0);
  EXPECT_EQ(com->callbacks, 0);
  EXPECT_EQ(com->Enc[0], before);
}

// The return value tells the source: 1 for the cached reading, 0 for a new exchange. The device's
// encoder moves after the opening, so the cached 0 and the fresh 42 cannot be confused.
TEST_F(Torvik, ReadsWithinOneMillisecondAnswerFromTheCache) {
  Open();
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->enc[1] = 42;
  }
  int32_t e[8] = {};
  uint32_t w = 0;
  double t = -1;
  // LastExchange is put 100 seconds ahead, so even a very slow machine stays inside the throttle.
  Throttled(true);
  EXPECT_EQ(com->GetEnc(e, 0x07, &t, false), 1);
  EXPECT_EQ(com->GetStatus(&w, false), 1);
  EXPECT_EQ(com->GetButtons(&w, false), 1);
  EXPECT_TRUE(scope.backend.Writes().empty());
  EXPECT_EQ(e[1], 0);

  Throttled(false);
  EXPECT_EQ(com->GetEnc(e, 0x02, &t, true), 0);  // cachedOk changes nothing
  EXPECT_EQ(e[1], 42);
  EXPECT_GT(t, 0.0);
  EXPECT_EQ(scope.backend.Writes().size(), 1u);
  Throttled(false);
  EXPECT_EQ(com->GetButtons(&w, false), 0);
  // One write from GetEnc plus three from GetButtons makes 4. GetStatus below adds a single one.
  EXPECT_EQ(scope.backend.Writes().size(), 4u);  // three waiting frames
  Throttled(false);
  EXPECT_EQ(com->GetStatus(&w, false), 0);
  EXPECT_EQ(scope.backend.Writes().size(), 5u);
}

// ---- outgoing frames ---------------------------------------------------------------

TEST_F(Torvik, NoMotorValueLeavesBeforeHoming) {
  {
    std::lock_guard<std::mutex> g(dev->lock);
    // Keeps the device unhomed for the whole test, through the opening and the motor command.
    dev->homeAfter = 1000;
  }
  Open();
  const uint16_t mot[3] = {0x9000, 0x1234, 0xFFFF};
  // The call succeeds although its values are withheld: the frame goes out with neutral motor
  // fields and no LED bit.
  ASSERT_EQ(com->SetMot(mot, 0x07), 0);
  EXPECT_EQ(LastWrite(), Str("<AAAAAAAAAAAAAA>"));
}

// Each command minus 0x8000 becomes four letters 'A' + nibble, lowest nibble first. In the fourth
// row 0x9234 gives 0x1234, nibbles 4, 3, 2, 1, so "EDCB". It belongs to channel 1 and therefore
// stands in the third field. Character 13 carries the LED bits, here 'E' for 4.
TEST_F(Torvik, MotorFramesNibblesAndChannelOrder) {
  Open();  // homed: LED bits 4 ('E')
  struct Case {
    uint16_t mot[3];
    uint8_t mask;
    const char *frame;
  };
  const Case cases[] = {
      {{0x8000, 0x8000, 0x8000}, 0x07, "<AAAAAAAAAAAAEA>"},
      {{0x8001, 0x8000, 0x8000}, 0x07, "<BAAAAAAAAAAAEA>"},
      {{0x8001, 0x8002, 0x8003}, 0x07, "<BAAADAAACAAAEA>"},   // fields 0, 2, 1
      {{0x7FFF, 0x9234, 0x8000}, 0x07, "<PPPPAAAAEDCBEA>"},   // -1; 0x1234 LSN first
      {{0x0000, 0x1111, 0x2222}, 0x02, "<PPPPAAAABBBJEA>"},   // only channel 1 changes
  };
  // The rows share one transport and depend on their order. The last one masks in only channel 1,
  // so "PPPP" for channel 0 is still the -1 of the row before. Its own 0x1111 - 0x8000 wraps to
  // 0x9111, which is sent as "BBBJ".
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frame);
    ASSERT_EQ(com->SetMot(c.mot, c.mask), 0);
    EXPECT_EQ(LastWrite(), Str(c.frame));
  }
  // Any command reaches the device as command - 0x8000.
  std::mt19937 rng(3);
  for (int k = 0; k < 200; ++k) {
    uint16_t m[3];
    for (auto &x : m) x = static_cast<uint16_t>(rng());
    ASSERT_EQ(com->SetMot(m, 0x07), 0);
    std::lock_guard<std::mutex> g(dev->lock);
    for (int ch = 0; ch < 3; ++ch)
      ASSERT_EQ(dev->frames.back().mot[ch], static_cast<int16_t>(m[ch] - 0x8000));
  }
  // Five rows and 200 random commands, each with at least one frame.
  EXPECT_GE(com->ExchangeCount.load(), 205u);
}

TEST_F(Torvik, LedAndResetBits) {
  Open();
  ASSERT_EQ(com->SetLED(0x2, true), 0);
  // The requested bits replace the 4 that a homed device shows, otherwise the letter would stand
  // for 6.
  EXPECT_EQ(LastWrite()[13], 'A' + 2);
  ASSERT_EQ(com->SetLED(0x13, false), 0);
  EXPECT_EQ(com->SetLED(0x13, true), 0);
  // Of 0x13 only 0x2 is sent: bit 4 does not fit the nibble, and bit 0 is kept out of LED
  // requests.
  EXPECT_EQ(LastWrite()[13], 'A' + 2);  // bit 0 would reset the device
  {
    std::lock_guard<std::mutex> g(dev->lock);
    EXPECT_EQ(dev->resets, 0);
  }
  ASSERT_EQ(com->Reset(), 0);
  const auto w = scope.backend.Writes();
  EXPECT_EQ((w.back()[13] - 'A') & 1, 1);  // the reset frame
  // The frame that resets the device also carries neutral motor values.
  EXPECT_EQ(Part(w.back(), 1, 13), Str("AAAAAAAAAAAA"));
  // The flag is cleared once the frame is out, so the next exchange does not reset the device
  // again.
  EXPECT_EQ(com->ResetFlag, 0);
  // Forces are still switched on, but the encoder bit is gone until the device reports its home
  // again.
  EXPECT_EQ(com->StatusWord, 1u);
  std::lock_guard<std::mutex> g(dev->lock);
  EXPECT_EQ(dev->resets, 1);
}

// ---- safety -----------------------------------------------------------------------

TEST_F(Torvik, StopForcesOffAndCloseLeaveTheDeviceNeutral) {
  // Each value differs from the neutral 0x8000 (by +0x1000, -0x1000 and +0x100), so all three
  // motor fields have something to lose.
  const uint16_t push[3] = {0x9000, 0x7000, 0x8100};
  struct Case {
    const char *name;
    std::function<int(tklComUSBTorvik &)> off;
  };
  const Case cases[] = {
      {"Stop", [](tklComUSBTorvik &c) { return c.Stop(); }},
      {"EnableFrc(0)", [](tklComUSBTorvik &c) { return c.EnableFrc(0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    ASSERT_EQ(com->SetMot(push, 0x07), 0);
    // Shows that the motors were driven. Without it, the neutral frame after the stop would prove
    // nothing.
    ASSERT_NE(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
    const size_t before = scope.backend.Writes().size();
    ASSERT_EQ(c.off(*com), 0);
    // Exactly one extra frame: the neutral values do not wait for the next command or read.
    EXPECT_EQ(scope.backend.Writes().size(), before + 1);  // sent at once
    EXPECT_EQ(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
    EXPECT_EQ(com->StatusWord & 1u, 0u);
    uint32_t status = 0;
    Throttled(false);
    ASSERT_GE(com->GetStatus(&status, false), 0);
    // Only the force bit went out. Bit 2 remains because a stop does not cost the device its home.
    EXPECT_EQ(status, 4u);
    // Forces stay off: commands are dropped until switched on again.
    ASSERT_EQ(com->SetMot(push, 0x07), 0);
    EXPECT_EQ(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
    // Switching on restores the permission and bit 0, not the earlier command. A new SetMot is
    // needed before a motor value leaves again.
    ASSERT_EQ(com->EnableFrc(1), 0);
    EXPECT_EQ(com->StatusWord, 5u);
    Throttled(false);
    int32_t e[8];
    ASSERT_GE(com->GetEnc(e, 0x07, nullptr, false), 0);  // no stale command comes back
    EXPECT_EQ(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
    ASSERT_EQ(com->SetMot(push, 0x07), 0);
    EXPECT_NE(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
    com.reset();
  }
  // Closing leaves the device neutral with its LEDs off.
  Open();
  ASSERT_EQ(com->SetMot(push, 0x07), 0);
  ASSERT_EQ(com->Close(), 0);
  // Character 13 is 'A' as well, so the LED bits are cleared along with the motor values.
  EXPECT_EQ(LastWrite(), Str("<AAAAAAAAAAAAAA>"));
  EXPECT_FALSE(com->Ready());
}

TEST_F(Torvik, ResetDoesNotReplayTheOldCommandAfterHomingAgain) {
  Open();
  const uint16_t push[3] = {0x9000, 0x9000, 0x9000};
  ASSERT_EQ(com->SetMot(push, 0x07), 0);
  ASSERT_EQ(com->Reset(), 0);
  ASSERT_EQ(com->IOSpin(false), 0);  // device homed again
  ASSERT_EQ(com->IOSpin(false), 0);
  // Needed for the next check to mean anything: an unhomed device gets neutral frames whatever
  // command is stored.
  EXPECT_TRUE(com->Homed);
  EXPECT_EQ(Part(LastWrite(), 1, 13), Str("AAAAAAAAAAAA"));
}

TEST_F(Torvik, NoWatchdogAndUnavailableOperationsFailWithError6) {
  Open();
  EXPECT_FALSE(com->HasWatchdog());
  // The buffer, its untouched copy and the 77s show whether a refused operation wrote to its
  // outputs.
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t word = 77;
  uint8_t byte = 77;
  uint16_t v16 = 77;
  uint16_t mot[8] = {};
  int32_t e[8] = {};
  const std::string path = ::testing::TempDir() + "torvik_fw_unavailable.bin";
  const std::vector<std::pair<const char *, std::function<int()>>> ops = {
      {"SetWatchdog", [&] { return com->SetWatchdog(10); }},
      {"GetWatchdog", [&] { return com->GetWatchdog(&byte); }},
      {"SetVelThresh", [&] { return com->SetVelThresh(10); }},
      {"GetVelThresh", [&] { return com->GetVelThresh(&word); }},
      {"SetMemAddr", [&] { return com->SetMemAddr(0, buf, 4); }},
      {"GetMemAddr", [&] { return com->GetMemAddr(0, buf, 8); }},
      {"SetFwAddr", [&] { return com->SetFwAddr(0, buf, 4); }},
      {"GetFwAddr", [&] { return com->GetFwAddr(0, buf, 8); }},
      {"WriteFw", [&] { return com->WriteFw(path, nullptr); }},
      {"WriteFwBuf", [&] { return com->WriteFwBuf(buf, 8, nullptr); }},
      {"ReadFw", [&] { return com->ReadFw(path, nullptr); }},
      {"EraseFw", [&] { return com->EraseFw(); }},
      {"checksum", [&] { return com->checksum(0, 0, &v16); }},
      {"SetOutput", [&] { return com->SetOutput(1); }},
      {"EnableGripperFrc", [&] { return com->EnableGripperFrc(1); }},
      {"WriteMot", [&] { return com->WriteMot(mot, 0x07); }},
      {"WriteRequest", [&] { return com->WriteRequest(); }},
      {"ReadEnc", [&] { return com->ReadEnc(e, 0x07, nullptr); }},
      {"overrideChecksum", [&] { return com->overrideChecksum(true); }},
      {"GetMot", [&] { return com->GetMot(mot, 0x07); }},
  };
  for (const auto &op : ops) {
    SCOPED_TRACE(op.first);
    tklSetError(0);
    EXPECT_EQ(op.second(), -1);
    EXPECT_EQ(LastError(), TKL_NOT_AVAILABLE);
  }
  EXPECT_EQ(std::memcmp(buf, untouched, sizeof buf), 0);
  EXPECT_EQ(word, 77u);
  EXPECT_EQ(byte, 77);
  EXPECT_EQ(v16, 77);
  EXPECT_TRUE(scope.backend.Writes().empty());  // nothing reached the device
  // ReadFw was given this path, so a file here would mean that it had started to write before
  // refusing.
  EXPECT_EQ(access(path.c_str(), F_OK), -1);    // nor the disk
  // What a device without these mechanisms may accept.
  EXPECT_EQ(com->SetBrakes(0xFF), 0);
  EXPECT_EQ(com->EmulateButton(0), 0);
  EXPECT_EQ(com->ReloadConfig(), 0);
  EXPECT_EQ(com->GetRMM(), 0);
  EXPECT_TRUE(scope.backend.Writes().empty());
}

// A preset moves the published value while the device keeps counting from its own. Channel 0 reads
// 10 and is preset to 100, a distance of 90, so after five more counts the raw 15 is published as
// 105. Channels outside the mask follow the device: 20 stays, and 30 becomes 35.
TEST_F(Torvik, PresetHonoursItsMask) {
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->enc[0] = 10;
    dev->enc[1] = 20;
    dev->enc[2] = 30;
  }
  Open();
  const int32_t target[8] = {100, 200, 300};
  ASSERT_EQ(com->Preset(target, 0x01), 0);
  EXPECT_EQ(com->Enc[0], 100);
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->enc[0] += 5;
    dev->enc[2] += 5;
  }
  int32_t e[8] = {};
  Throttled(false);
  ASSERT_EQ(com->GetEnc(e, 0x07, nullptr, false), 0);
  EXPECT_EQ(e[0], 105);
  EXPECT_EQ(e[1], 20);  // untouched by the mask
  EXPECT_EQ(e[2], 35);

  const int32_t zero[8] = {};
  const int32_t hundred[8] = {100, 0, 0};
  // Two presets in a row must not add up: the second is measured from the raw value, so channel 0
  // ends at exactly 100.
  ASSERT_EQ(com->Preset(zero, 0x07), 0);
  ASSERT_EQ(com->Preset(hundred, 0x07), 0);
  Throttled(false);
  ASSERT_EQ(com->GetEnc(e, 0x07, nullptr, false), 0);
  EXPECT_EQ(e[0], 100);
  EXPECT_EQ(e[1], 0);
  EXPECT_EQ(e[2], 0);

  // Extreme presets wrap instead of overflowing.
  const int32_t extreme[8] = {INT32_MAX, INT32_MIN, -1};
  // Channel 1 stands at raw 20, so its distance to INT32_MIN lies 20 below the 32-bit range. It
  // wraps, and adding the raw value wraps it back to INT32_MIN.
  ASSERT_EQ(com->Preset(extreme, 0x07), 0);
  ASSERT_EQ(com->IOSpin(false), 0);
  EXPECT_EQ(com->Enc[0], INT32_MAX);
  EXPECT_EQ(com->Enc[1], INT32_MIN);
  EXPECT_EQ(com->Preset(nullptr, 0x07), -1);
  EXPECT_EQ(LastError(), TKL_NULL_ARGUMENT);
}

// ---- identification -----------------------------------------------------------------

TEST_F(Torvik, IdentityQueries) {
  OpenScripted();
  EXPECT_EQ(com->GetSysType(), 60);  // also when no frame came
  double version = 0;
  int revision = -1;
  EXPECT_EQ(com->GetVersion(&version, &revision), 0);
  EXPECT_DOUBLE_EQ(version, 1.0);
  EXPECT_EQ(revision, 0);
  std::string text;
  EXPECT_EQ(com->GetVersion(&text), 0);
  EXPECT_EQ(text, "1.0.0");
  EXPECT_EQ(com->GetFwType(), 0xCB48);
  EXPECT_EQ(scope.backend.outEndpoint, 0x02);
  EXPECT_EQ(scope.backend.inEndpoint, 0x81);

  scope.backend.ClearLogs();
  scope.backend.ScriptRead({0x12, 0x34});
  // The answer {0x12, 0x34} gives 512 - 52 = 460: the first byte contributes 2 * 256 and the
  // second is subtracted.
  EXPECT_EQ(com->GetSerial(), 2 * 256 - 0x34);
  const auto c = scope.backend.Controls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].request, 9);
  EXPECT_EQ(c[0].value, 1);
  EXPECT_EQ(c[1].request, 3);
  EXPECT_EQ(c[1].value, 2);
  EXPECT_EQ(scope.backend.Writes().front(), Bytes{'A'});
  scope.backend.ScriptRead({0x12});  // a short answer
  // One byte is not enough for a serial number. The result is then 0, not a value built from half
  // an answer.
  EXPECT_EQ(com->GetSerial(), 0);
}

// ---- failures ------------------------------------------------------------------------

TEST_F(Torvik, TransferFailuresAndClosedTransport) {
  Open();
  const uint16_t mot[3] = {0x8000, 0x8000, 0x8000};
  scope.backend.FailReadAfter(0);
  EXPECT_EQ(com->SetMot(mot, 0x07), -1);
  EXPECT_EQ(LastError(), TKL_COM_ERROR);
  // Stays set until a later exchange succeeds, as the SetMot below shows.
  EXPECT_TRUE(com->ComError);
  scope.backend.FailWriteAfter(0);
  // Echo uses up the armed write failure, so the SetMot that follows gets through.
  EXPECT_EQ(com->Echo(nullptr, 0), -1);
  EXPECT_EQ(com->SetMot(mot, 0x07), 0);  // recovers
  EXPECT_FALSE(com->ComError);
  scope.backend.FailWriteAfter(0);
  EXPECT_EQ(com->Reset(), -1);
  scope.backend.FailWriteAfter(0);
  EXPECT_EQ(com->Stop(), -1);  // a stop that did not reach the device says so
  scope.backend.FailWriteAfter(0);
  const int32_t pre[8] = {5, 5, 5};
  const int32_t before = com->EncOffset[0];
  EXPECT_EQ(com->Preset(pre, 0x07), -1);
  // A preset whose exchange fails keeps the old offset, because there is no fresh reading to
  // measure the new one from.
  EXPECT_EQ(com->EncOffset[0], before);

  ASSERT_EQ(com->Close(), 0);
  // Closing twice is allowed and reports success.
  EXPECT_EQ(com->Close(), 0);
  int32_t e[8];
  uint32_t w;
  const std::vector<std::pair<const char *, std::function<int()>>> closed = {
      {"SetMot", [&] { return com->SetMot(mot, 0x07); }},
      {"GetEnc", [&] { return com->GetEnc(e, 0x07, nullptr, false); }},
      {"GetStatus", [&] { return com->GetStatus(&w, false); }},
      {"GetButtons", [&] { return com->GetButtons(&w, false); }},
      {"Stop", [&] { return com->Stop(); }},
      {"EnableFrc", [&] { return com->EnableFrc(1); }},
      {"Reset", [&] { return com->Reset(); }},
      {"GetSysType", [&] { return com->GetSysType(); }},
      {"WriteFirmware", [&] { return com->WriteFirmware(Bytes(100, 1).data(), 100); }},
  };
  Throttled(true);  // a recent exchange must not hide the closed state
  for (const auto &op : closed) {
    SCOPED_TRACE(op.first);
    tklSetError(0);
    EXPECT_EQ(op.second(), -1);
    EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
  }
}

TEST_F(Torvik, SynchronousModeExchangesFramesToo) {
  Open();
  ASSERT_EQ(com->SetMode(0), 0);
  const uint16_t mot[3] = {0x8001, 0x8000, 0x8000};
  ASSERT_EQ(com->SetMot(mot, 0x01), 0);
  EXPECT_EQ(LastWrite(), Str("<BAAAAAAAAAAAEA>"));
  // The exchange made by SetMot also delivers a reading to the device object.
  EXPECT_EQ(com->callbacks, 1);
}

// ---- opening and the firmware download ------------------------------------------------

TEST_F(Torvik, OpenFindsDevicesByIndex) {
  // Built by hand because the Open helper insists on success.
  com = std::make_unique<CountingTorvik>(nullptr);
  EXPECT_EQ(com->Open(1), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(com->Open(-1), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(tklComUSBTorvik::GetDeviceCount(), 1);
  EXPECT_EQ(tklComUSBTorvik::GetAvailableCount(), 1);
  ASSERT_EQ(com->Open(0), 0);
  EXPECT_TRUE(scope.backend.Controls().empty());  // an answering device: no download
  // Drops the count taken before the opening, so that the next one sees the device as claimed.
  tklComUSBTorvik::ResetCountCache();
  EXPECT_EQ(tklComUSBTorvik::GetAvailableCount(), 0);  // claimed
  tklComUSBTorvik other(nullptr);
  EXPECT_EQ(other.Open(0), -1);
  EXPECT_EQ(LastError(), TKL_NO_DEVICE_FOUND);
}

TEST_F(Torvik, SilentDeviceWithoutImageFailsAndFlashesNothing) {
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->running = false;
  }
  com = std::make_unique<CountingTorvik>(nullptr);
  EXPECT_EQ(com->Open(0), -1);
  EXPECT_EQ(LastError(), TKL_DEVICE_NOT_READY);
  EXPECT_TRUE(scope.backend.Controls().empty());
  // Only ordinary 16-byte frames may have gone out. A download would show up as shorter boot
  // loader messages such as a single 'A'.
  for (const auto &w : scope.backend.Writes()) {
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ(w.front(), '<');
  }
  std::lock_guard<std::mutex> g(dev->lock);
  EXPECT_TRUE(dev->image.empty());
}

using Req = std::pair<int, int>;  // request, value

// Thirteen requests in the order they must be sent. The control codes in
// EachDownloadStepReportsItsOwnFailure follow the same order, so a change here needs one there
// too.
std::vector<Req> DownloadRequests() {
  return {{0, 1},     {0, 2},     {9, 16},    {3, 0x4138}, {4, 8}, {2, 0}, {1, 0x200},
          {1, 0x100}, {1, 0x101}, {1, 0x100}, {3, 21},     {9, 1}, {3, 2}};
}

// The bytes run 3, 10, 17 and so on, and repeat only after 256. A lost, doubled or swapped 62-byte
// chunk therefore changes the sequence.
Bytes Image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// firstWrite is the index in the write log where the download begins: 11 after a waiting exchange
// that found nothing, 0 on a cleared log. Two boot loader messages come first, then the image in
// chunks.
void CheckDownload(TorvikFakeBackend &backend, const Bytes &image, size_t firstWrite) {
  std::vector<Req> got;
  for (const auto &c : backend.Controls()) {
    EXPECT_EQ(c.requestType, 0x40);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.length, 0);
    got.emplace_back(c.request, c.value);
  }
  EXPECT_EQ(got, DownloadRequests());
  const auto w = backend.Writes();
  ASSERT_GE(w.size(), firstWrite + 2);
  EXPECT_EQ(w[firstWrite], (Bytes{0x0A, 'C', 0x0D}));
  EXPECT_EQ(w[firstWrite + 1], Bytes{'A'});
  Bytes sent;
  size_t k = firstWrite + 2;
  // Ends once the image is complete, so a reset frame logged after it is not taken for image data.
  for (; k < w.size() && sent.size() < image.size(); ++k) {
    EXPECT_LE(w[k].size(), 62u);
    sent.insert(sent.end(), w[k].begin(), w[k].end());
  }
  EXPECT_EQ(sent, image);
  // Rounds up to whole chunks: 130 bytes give 191 / 62 = 3 writes.
  EXPECT_EQ(k, firstWrite + 2 + (image.size() + 61) / 62);
}

TEST_F(Torvik, RateCheckCoversTheOpenOnlyNotTheTimeSinceConstruction) {
  const Bytes image = Image(64);
  // The image is what gives this check its force: without one, Open could not start a download
  // however low the measured rate.
  tklComUSBTorvik::SetFirmwareImage(image.data(), image.size());
  com = std::make_unique<CountingTorvik>(nullptr);
  // Ten exchanges over the 0.1 s since construction would be 0.1 kHz.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(com->Open(0), 0);
  EXPECT_TRUE(scope.backend.Controls().empty());  // a healthy device is not reflashed
}

TEST_F(Torvik, SilentDeviceWithSuppliedImageIsFlashedThenReset) {
  const Bytes image = Image(8492);
  tklComUSBTorvik::SetFirmwareImage(image.data(), image.size());
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->running = false;
    dev->imageLength = image.size();
  }
  com = std::make_unique<CountingTorvik>(nullptr);
  ASSERT_EQ(com->Open(0), 0);
  // A waiting exchange of eleven frames found nothing; then the download.
  CheckDownload(scope.backend, image, 11);
  const auto w = scope.backend.Writes();
  // Eleven waiting frames and two boot loader messages make 13, and 8492 bytes need 137 chunks.
  // The reset frame is thus write number 151 and the last.
  const size_t afterImage = 13 + (image.size() + 61) / 62;
  ASSERT_EQ(w.size(), afterImage + 1);
  EXPECT_EQ(w.back(), Str("<AAAAAAAAAAAABA>"));  // the reset frame
  std::lock_guard<std::mutex> g(dev->lock);
  EXPECT_EQ(dev->image, image);
  EXPECT_EQ(dev->resets, 1);
}

TEST_F(Torvik, WriteFirmwareFromAFile) {
  OpenScripted();
  EXPECT_EQ(com->WriteFirmware(std::string()), -1);
  EXPECT_EQ(com->WriteFirmware(::testing::TempDir() + "no/such/torvik.bin"), -1);
  EXPECT_EQ(LastError(), TKL_FILE_NOT_FOUND);
  EXPECT_TRUE(scope.backend.Controls().empty());
  const Bytes image = Image(130);
  const std::string path = ::testing::TempDir() + "torvik_fw.bin";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  ASSERT_EQ(com->WriteFirmware(path), 0);
  // The log was cleared by the opening and the two refused calls sent nothing, so the download
  // starts at index 0.
  CheckDownload(scope.backend, image, 0);
  std::remove(path.c_str());
}

// Each step has its own negative result, so a caller can tell where a download ended. The numbers
// skipped by the control codes, -11, -12 and -15 to -18, belong to the bulk reads and writes.
TEST_F(Torvik, EachDownloadStepReportsItsOwnFailure) {
  struct Case {
    const char *name;
    std::function<void(TorvikFakeBackend &)> arm;
    int code;
  };
  std::vector<Case> cases;
  const int controlCodes[] = {-2, -3, -4, -5, -6, -7, -8, -9, -10, -13, -14, -20, -21};
  for (int k = 0; k < 13; ++k)
    cases.push_back({"control", [k](TorvikFakeBackend &b) { b.FailControlAfter(k); },
                     controlCodes[k]});
  cases.push_back({"write hello", [](TorvikFakeBackend &b) { b.FailWriteAfter(0); }, -11});
  cases.push_back({"read hello", [](TorvikFakeBackend &b) { b.FailReadAfter(0); }, -12});
  cases.push_back({"write start", [](TorvikFakeBackend &b) { b.FailWriteAfter(1); }, -15});
  cases.push_back({"read start", [](TorvikFakeBackend &b) { b.FailReadAfter(1); }, -16});
  // The argument is the number of transfers that still succeed. Writes 0 and 1 are the two opening
  // messages and write 2 is the first chunk, so the second chunk fails. The 200-byte image has
  // four.
  cases.push_back({"write chunk", [](TorvikFakeBackend &b) { b.FailWriteAfter(3); }, -17});
  cases.push_back({"read echo", [](TorvikFakeBackend &b) { b.FailReadAfter(3); }, -18});
  const Bytes image = Image(200);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.code));
    // Each case gets its own backend and device, so an armed failure cannot reach the next case.
    // The transport is declared last and so is destroyed first.
    TorvikFakeScope local;
    auto d = std::make_shared<TorvikDevice>();
    local.backend.Add(d);
    tklComUSBTorvik t(nullptr);
    ASSERT_EQ(t.Open(0), 0);
    {
      std::lock_guard<std::mutex> g(d->lock);
      d->running = false;
    }
    // Armed only after the opening, whose own transfers would otherwise use up the count.
    c.arm(local.backend);
    EXPECT_EQ(t.WriteFirmware(image.data(), static_cast<long>(image.size())), c.code);
  }
}

TEST_F(Torvik, SilentBootLoaderEndsTheDownloadAtItsDeadline) {
  OpenScripted();
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->echo = false;  // the bridge keeps sending bare status packets
  }
  const Bytes image = Image(100);
  // Reads keep succeeding with nothing but status bytes, so no transfer error ends the wait, only
  // the deadline. The step is the same -18 as a failed echo read, and TKL_TIMEOUT tells the two
  // apart.
  EXPECT_EQ(com->WriteFirmware(image.data(), static_cast<long>(image.size())), -18);
  EXPECT_EQ(LastError(), TKL_TIMEOUT);
  EXPECT_GT(scope.backend.Reads(), 3);
}

TEST_F(Torvik, OpenGivesUpAfterSevenFailedDownloads) {
  const Bytes image = Image(64);
  tklComUSBTorvik::SetFirmwareImage(image.data(), image.size());
  EXPECT_TRUE(tklComUSBTorvik::HasFirmwareImage());
  {
    std::lock_guard<std::mutex> g(dev->lock);
    dev->running = false;
  }
  // A hundred failures are more than the attempts can use, so every attempt ends at its first
  // control request and the log counts the attempts.
  scope.backend.FailControlAfter(0, 100);
  com = std::make_unique<CountingTorvik>(nullptr);
  EXPECT_EQ(com->Open(0), -1);
  EXPECT_EQ(LastError(), TKL_COM_ERROR);
  EXPECT_EQ(scope.backend.Controls().size(), 7u);  // step 1 of each attempt
  EXPECT_TRUE(com->Ready());  // kept open: the caller may retry the download
}

}  // namespace
