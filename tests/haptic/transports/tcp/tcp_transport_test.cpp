// The network transport against the loopback device server: the bytes of
// every request, the state record, the open handshake, misbehaving servers
// and the lost connection.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "haptic/transports/tklComSimul.h"
#include "tcp_support.h"
#include "tkl.h"

namespace tcptest {
namespace {

class Requests : public Session {};

// Each case makes one call on the same open session and compares the newest recorded request with
// the bytes listed. Type 33 fixes the length of the per-channel requests: three channels are sent
// although the arrays hold eight.
TEST_F(Requests, ByteExactTable) {
  OpenOn(33);  // three encoder channels
  ASSERT_EQ(com_->EncCount, 3);
  struct Case {
    const char *name;
    std::function<int(tklComTCP &)> call;
    Bytes expected;
  };
  const int32_t values[8] = {1, -2, 0x01020304, 4, 5, 6, 7, 8};
  const uint16_t commands[8] = {0x8001, 0x1234, 0xFFFF, 9, 9, 9, 9, 9};
  // The fields do not share one byte order. SetVelThresh sends 258 (0x0102) high byte first as 0,
  // 0, 1, 2, while SetOutput sends the same number low byte first as 2, 1, 0, 0. Motor commands
  // and encoder values go low byte first, memory addresses high byte first. The mask does not
  // shorten a request: Preset with 0x05 still carries channel 1, the -2 sent as FE FF FF FF.
  const Case cases[] = {
      {"SetVelThresh", [](tklComTCP &c) { return c.SetVelThresh(258); }, {60, 0, 0, 1, 2}},
      {"SetOutput", [](tklComTCP &c) { return c.SetOutput(258); }, {71, 2, 1, 0, 0}},
      {"SetMot", [&](tklComTCP &c) { return c.SetMot(commands, 0x07); },
       {33, 0x07, 0x01, 0x80, 0x34, 0x12, 0xFF, 0xFF}},
      {"Preset", [&](tklComTCP &c) { return c.Preset(values, 0x05); },
       {12, 0x05, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}},
      {"SetBrakes", [](tklComTCP &c) { return c.SetBrakes(0x0F); }, {22, 0xF0}},
      {"SetMemAddr", [](tklComTCP &c) {
         // A memory write is the code, two address bytes, the length and then the data itself; the
         // read below it stops after the length.
         const uint8_t d[3] = {7, 8, 9};
         return c.SetMemAddr(0x1234, d, 3);
       }, {15, 0x12, 0x34, 3, 7, 8, 9}},
      {"GetMemAddr", [](tklComTCP &c) {
         uint8_t d[2];
         return c.GetMemAddr(0x0102, d, 2);
       }, {16, 1, 2, 2}},
      {"SetFwAddr", [](tklComTCP &c) {
         const uint8_t d[1] = {5};
         return c.SetFwAddr(0x0A0B, d, 1);
       }, {160, 0x0A, 0x0B, 1, 5}},
      {"GetFwAddr", [](tklComTCP &c) {
         uint8_t d[4];
         return c.GetFwAddr(16, d, 4);
       }, {161, 0, 16, 4}},
      {"SetPersistent", [](tklComTCP &c) { return c.SetPersistent(0x1234, 0x00FF); },
       {100, 0x12, 0x34, 0x00, 0xFF}},
      {"GetEnc", [](tklComTCP &c) {
         int32_t e[8];
         return c.GetEnc(e, 0x05, nullptr, false);
       }, {39, 0x05}},
      {"GetStatus", [](tklComTCP &c) {
         uint32_t s;
         return c.GetStatus(&s, false);
       }, {50}},
      {"Reset", [](tklComTCP &c) { return c.Reset(); }, {10}},
      {"SelfCalib", [](tklComTCP &c) { return c.SelfCalib(); }, {11}},
      {"ResetWrist", [](tklComTCP &c) { return c.ResetWrist(); }, {13}},
      {"EnableFrc", [](tklComTCP &c) { return c.EnableFrc(1); }, {162, 1}},
      {"EmulateButton", [](tklComTCP &c) { return c.EmulateButton(0); }, {170, 0}},
      {"SetWatchdog", [](tklComTCP &c) { return c.SetWatchdog(7); }, {62, 7}},
      {"ReloadEEPROM", [](tklComTCP &c) { return c.ReloadEEPROM(); }, {180}},
      {"overrideChecksum", [](tklComTCP &c) { return c.overrideChecksum(true); }, {200, 1}},
  };
  // The records are not cleared between cases, so the list grows and Last() picks its newest
  // entry.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    tklComTCP &c = *com_;
    // Any result from 0 up counts as success, because a call may succeed with more than 0, as
    // GetStatus does when it answers from its cache.
    EXPECT_GE(k.call(c), 0) << tklErrorGetLast();
    EXPECT_EQ(Last(), k.expected);
  }
}

// Simulation requests have a fixed size whatever the device type: all eight channels are sent even
// though type 33 has three.
TEST_F(Requests, SimulationRequestsCarryEveryChannel) {
  OpenOn(33);
  const int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, -1};
  ASSERT_EQ(com_->SimulateSetEnc(enc, 0x81, 1.5), 0);
  Bytes sent = Last();
  // 42 bytes are 1 for the code, 8 * 4 for the encoders, 1 for the mask and 8 for the time.
  // Channel 7 therefore starts at 1 + 7 * 4 = 29, the mask is at 33 and the time at 34.
  ASSERT_EQ(sent.size(), 42u);
  EXPECT_EQ(sent[0], 253);
  EXPECT_EQ(Bytes(sent.begin() + 29, sent.begin() + 33), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(sent[33], 0x81);
  double t;
  // The time is copied out because offset 34 is not aligned for a double.
  std::memcpy(&t, sent.data() + 34, 8);
  EXPECT_EQ(t, 1.5);

  const double pos[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  com_->SimulateSetPos(pos, 2.0);
  sent = Last();
  // Positions are doubles and this request has no mask, so the size is 1 + 8 * 8 + 8 = 73 and the
  // time starts at 65.
  ASSERT_EQ(sent.size(), 73u);
  EXPECT_EQ(sent[0], 254);
  std::memcpy(&t, sent.data() + 65, 8);
  EXPECT_EQ(t, 2.0);
}

TEST_F(Requests, EchoComesBack) {
  OpenOn(33);
  char text[4] = {'a', 'b', 'c', 'd'};
  // The length is one less than the array, so the fourth character must be neither sent nor
  // overwritten by the reply.
  ASSERT_EQ(com_->Echo(text, 3), 0);
  EXPECT_EQ(Last(), (Bytes{0, 3, 'a', 'b', 'c'}));
  EXPECT_EQ(std::string(text, 4), "abcd");
}

// WriteMot and WriteRequest send without taking the reply, and ReadEnc collects it later. The test
// follows the pending reply through the normal order, through an unrelated request in between, and
// through a read with nothing pending.
TEST_F(Requests, SplitExchangeTakesItsReply) {
  OpenOn(33);
  const uint16_t commands[8] = {0x8000, 0x8000, 0x8000};
  ASSERT_EQ(com_->WriteMot(commands, 0x07), 0);
  EXPECT_EQ(Last(1).size(), 8u);
  int32_t enc[8] = {};
  EXPECT_EQ(com_->ReadEnc(enc, 0x07, nullptr), 0);
  ASSERT_EQ(com_->WriteRequest(), 0);
  // WriteRequest returns before any reply, so the test has to wait for the second record. The
  // request is the one GetEnc sends, code 39, with every channel in the mask.
  EXPECT_EQ(Last(2), (Bytes{39, 0xFF}));
  // Another request before the ReadEnc: the pending reply is taken first,
  // so every later reply still belongs to its request.
  uint8_t w = 0;
  ASSERT_EQ(com_->SetWatchdog(9), 0);
  // If the reply to WriteRequest were still queued, this read would take the wrong bytes, so
  // getting 9 back shows that requests and replies are in step.
  ASSERT_EQ(com_->GetWatchdog(&w), 0);
  EXPECT_EQ(w, 9);
  // Nothing in flight: no wait and no lost connection.
  EXPECT_EQ(com_->ReadEnc(enc, 0x07, nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  // A successful exchange here proves that the refused ReadEnc left the connection open.
  EXPECT_EQ(com_->Stop(), 0);
}

// The server and transport are built by hand because OpenOn clears the records, and the handshake
// is what is examined here.
TEST_F(Requests, OpenAndCloseTraffic) {
  server_ = std::make_unique<DevServer>(0);
  ASSERT_TRUE(server_->Start());
  com_ = std::make_unique<tklComTCP>(nullptr);
  // Must be read before the open, which moves the index on. Each step is worth two ports: index 0
  // announces 28598, index 1 announces 28600.
  const int first = tklComTCP::PortIndex.load();
  ASSERT_EQ(com_->Open("127.0.0.1", server_->Port()), 0);
  EXPECT_EQ(com_->ClientPort, 28598 + 2 * first);
  const std::string request = server_->Texts().at(0);
  EXPECT_EQ(request, std::string("TKL_TCP_OPENANY ") + qxnGetLocalIP(-1) + " " +
                         std::to_string(com_->ClientPort));
  // The text has 14 characters; the length of 15 takes in the terminating zero byte, which is sent
  // too.
  EXPECT_EQ(server_->Accepts().at(0), std::string("TKL_TCP_ACCEPT", 15));
  // After the handshake the open sends codes 81 and 20, then reads 16 bytes of memory as eight
  // reads of 2 bytes, at addresses 0, 2 and so on up to 14.
  std::vector<Bytes> expected = {{81}, {20}};
  for (uint8_t i = 0; i < 8; ++i) expected.push_back({16, 0, static_cast<uint8_t>(2 * i), 2});
  EXPECT_EQ(server_->Requests(), expected);

  server_->ClearRecords();
  EXPECT_EQ(com_->Close(), 0);
  EXPECT_EQ(com_->Socket, -1);
  EXPECT_FALSE(com_->IsOpen);
  Last(2);  // the close code has no reply
  EXPECT_EQ(server_->Requests(), (std::vector<Bytes>{{20}, {255}}));
  // Closing again succeeds without doing anything, whereas a command such as Stop on a closed
  // transport is an error.
  EXPECT_EQ(com_->Close(), 0);
  EXPECT_EQ(com_->Stop(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
}

TEST_F(Requests, TheSecondOpenAnnouncesTheNextPort) {
  server_ = std::make_unique<DevServer>(0, std::vector<DevServer::DeviceSpec>{{33, 1}, {33, 2}});
  ASSERT_TRUE(server_->Start());
  tklComTCP a(nullptr), b(nullptr);
  // The first open picks the second device by its serial number, so the open by type has to skip
  // that one and take the device still free.
  ASSERT_EQ(a.OpenSerial("127.0.0.1", server_->Port(), 2), 0);
  ASSERT_EQ(b.OpenType("127.0.0.1", server_->Port(), 33), 0);
  EXPECT_EQ(b.ClientPort, a.ClientPort + 2);
  EXPECT_TRUE(server_->InUse(0));
  EXPECT_TRUE(server_->InUse(1));
  const auto texts = server_->Texts();
  EXPECT_EQ(texts.at(0).rfind("TKL_TCP_OPENSERIAL ", 0), 0u);
  // The wanted serial number or type is the last field of the request, after the address and port.
  EXPECT_EQ(texts.at(0).substr(texts.at(0).size() - 2), " 2");
  EXPECT_EQ(texts.at(1).substr(texts.at(1).size() - 3), " 33");
}

TEST_F(Requests, ReplyFieldsAndByteOrders) {
  OpenOn(33);
  double version = 0;
  int revision = 0;
  ASSERT_EQ(com_->GetVersion(&version, &revision), 0);
  // Byte 41 divided by 10 in single precision.
  EXPECT_EQ(version, static_cast<double>(41.0f / 10.0f));
  EXPECT_EQ(revision, 670969907);
  std::string text;
  ASSERT_EQ(com_->GetVersion(&text), 0);
  // The text form joins the version and the revision with a dot.
  EXPECT_EQ(text, "4.1.670969907");

  ASSERT_EQ(com_->SetPersistent(0x1234, 0xFFFF), 0);
  uint16_t persistent = 0;
  ASSERT_EQ(com_->GetPersistent(&persistent), 0);
  EXPECT_EQ(persistent, 0x1234);

  // Four different bytes, so that any mix-up of the order between the request and the reply
  // changes the value.
  ASSERT_EQ(com_->SetVelThresh(0x01020304), 0);
  uint32_t threshold = 0;
  ASSERT_EQ(com_->GetVelThresh(&threshold), 0);
  EXPECT_EQ(threshold, 0x01020304u);

  const uint8_t data[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(com_->SetMemAddr(4000, data, 5), 0);
  uint8_t back[5] = {};
  ASSERT_EQ(com_->GetMemAddr(4000, back, 5), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 5));

  EXPECT_EQ(com_->GetSysType(), 33);
  EXPECT_TRUE(com_->IsSimulator());
  EXPECT_TRUE(com_->IsVirtual());
  EXPECT_TRUE(com_->HasWatchdog());
  EXPECT_EQ(com_->GetFwType(), 2);
}

// The first question about the mode goes to the server, and its answer then serves IsSimulator,
// IsVirtual and GetMode alike. SetMode has to come before that first question to have an effect.
TEST_F(Requests, ModeIsAskedOnceAndKept) {
  OpenOn(33);
  server_->SetMode(0);
  EXPECT_FALSE(com_->IsSimulator());
  server_->ClearRecords();
  EXPECT_FALSE(com_->IsVirtual());
  EXPECT_EQ(com_->GetMode(), 0);
  EXPECT_TRUE(server_->Requests().empty());
  com_->Close();
  // The kept answer outlives the connection, so it is still given when there is no server left to
  // ask.
  EXPECT_EQ(com_->GetMode(), 0);
}

TEST_F(Requests, EncoderCountsFollowTheType) {
  // Device type, encoder channels, 24-bit encoders.
  const struct {
    int type, channels;
    bool wide;
  } table[] = {{33, 3, false}, {34, 6, false}, {35, 7, false}, {104, 7, false}, {110, 8, true}, {111, 8, false}};
  for (const auto &t : table) {
    SCOPED_TRACE(t.type);
    OpenOn(t.type);
    EXPECT_EQ(com_->EncCount, t.channels);
    EXPECT_EQ(com_->Enc24Bit, t.wide);
    const uint16_t commands[8] = {};
    ASSERT_EQ(com_->SetMot(commands, 0xFF), 0);
    // Code and mask take 2 bytes and each channel 2 more: type 35 with seven channels gives 16.
    // Preset uses 4 per channel, which gives 30, and sends them all even with an empty mask.
    EXPECT_EQ(Last().size(), 2u + 2u * t.channels);
    const int32_t values[8] = {};
    ASSERT_EQ(com_->Preset(values, 0), 0);
    EXPECT_EQ(Last().size(), 2u + 4u * t.channels);
    // Ends this round before OpenOn replaces both objects: the transport goes first, then its
    // server stops. The framework calls TearDown once more after the loop, when the transport is
    // already gone.
    TearDown();
  }
}

// ---------------------------------------------------------------- state

class StateRecord : public Session {};

TEST_F(StateRecord, MaskSelectsChannelsAndTimeIsTheDevices) {
  OpenOn(111);  // eight encoder channels
  const int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Sets the simulated device directly on the server's side, so the values read below can only
  // have come over the connection.
  server_->WithDevice(0, [&](TKL &, tklComSimul &sim) {
    sim.Preset(enc, 0xFF);  // marks the encoders initialised
    sim.SetEnc(enc, 0xFF, 1.5);
  });
  // The -1 marks channels that the call leaves alone. Mask 0x05 selects channels 0 and 2, so only
  // those two change.
  int32_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  double time = 0;
  ASSERT_EQ(com_->GetEnc(out, 0x05, &time, false), 0);
  EXPECT_EQ(Last(), (Bytes{39, 0x05}));
  const int32_t expected[8] = {1, -1, 3, -1, -1, -1, -1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(time, 1.5);
  // The reply carries all eight channels and the transport keeps them all; the mask only limits
  // what is copied to the caller.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(com_->RawEnc[i], enc[i]);

  uint32_t serverStatus = 0, serverButtons = 0;
  server_->WithDevice(0, [&](TKL &, tklComSimul &sim) {
    sim.GetStatus(&serverStatus, false);
    sim.GetButtons(&serverButtons, false);
  });
  // Status and buttons arrive in the same record as the encoders, so the one GetEnc has refreshed
  // them without requests of their own.
  EXPECT_EQ(com_->StatusWord, serverStatus);
  EXPECT_EQ(com_->ButtonWord, serverButtons);
  // Bit 0x4 is the initialised mark set by the Preset above. Checking it keeps the comparison from
  // passing on two empty words.
  EXPECT_TRUE(serverStatus & 0x4u);
}

TEST_F(StateRecord, NonFiniteDeviceTimeIsRefused) {
  OpenOn(33);
  const int32_t enc[8] = {5, 6, 7};
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(bad);
    // The bad time is accepted on the way out; it is refused when the state record brings it back.
    ASSERT_EQ(com_->SimulateSetEnc(enc, 0x07, bad), 0);
    int32_t out[8] = {-1, -1, -1};
    double t = 123.0;
    EXPECT_EQ(com_->GetEnc(out, 0x07, &t, false), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    EXPECT_EQ(out[0], -1) << "nothing of the record is handed out";
    EXPECT_EQ(t, 123.0);
    EXPECT_TRUE(std::isfinite(com_->DeviceTime));
  }
  // The same connection then delivers a finite time, so the refusals neither closed it nor put it
  // out of step.
  ASSERT_EQ(com_->SimulateSetEnc(enc, 0x07, 2.5), 0);
  int32_t out[8] = {};
  double t = 0.0;
  EXPECT_EQ(com_->GetEnc(out, 0x07, &t, false), 0);
  EXPECT_EQ(t, 2.5);
}

TEST_F(StateRecord, CachedStatusUntilAnExchangeFails) {
  OpenOn(33);
  uint32_t status = 0;
  ASSERT_EQ(com_->GetStatus(&status, false), 0);
  server_->ClearRecords();
  uint32_t cached = 0;
  // A result of 1 tells the caller that the value came from the cache; a fresh exchange returns 0.
  EXPECT_EQ(com_->GetStatus(&cached, true), 1);
  EXPECT_EQ(cached, status);
  EXPECT_TRUE(server_->Requests().empty());
  // A refused exchange marks nothing as lost, but a short reply does; the
  // cache then no longer answers.
  server_->SetFault(DevServer::Fault::Short, 50);
  // The fault is set for code 50, the request GetStatus sends, so this fresh read is the one that
  // gets the short reply.
  EXPECT_EQ(com_->GetStatus(&cached, false), -1);
  EXPECT_EQ(com_->GetStatus(&cached, true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
}

// ------------------------------------------------------------ handshake

TEST(Handshake, AnswersTable) {
  // Only the exact answer opens the transport: one character more or fewer is refused. An answer
  // that refuses leaves the last error alone, while no answer at all, by closing or by silence,
  // reports that no device was found.
  const struct {
    const char *name;
    DevServer::Handshake mode;
    const char *text;
    int result;
    int error;  // expected last error; -1: left as it was (here 21)
  } table[] = {
      {"ok", DevServer::Handshake::Ok, "", 0, -1},
      {"longer", DevServer::Handshake::Text, "TKL_TCP_OKX", -1, -1},
      {"shorter", DevServer::Handshake::Text, "TKL_TCP_O", -1, -1},
      {"busy", DevServer::Handshake::Text, "TKL_TCP_BUSY", -1, -1},
      {"closing", DevServer::Handshake::Close, "", -1, TKL_NO_DEVICE_FOUND},
      {"silent", DevServer::Handshake::Silent, "", -1, TKL_NO_DEVICE_FOUND},
  };
  for (const auto &k : table) {
    SCOPED_TRACE(k.name);
    DevServer server(0);
    ASSERT_TRUE(server.Start());
    server.SetHandshake(k.mode, k.text);
    tklComTCP com(nullptr);
    // Set after the transport is made and just before the open, so a value still there afterwards
    // shows that the open did not touch it.
    tklSetError(TKL_INVALID);
    const double start = Now();
    EXPECT_EQ(com.Open("127.0.0.1", server.Port()), k.result);
    EXPECT_LT(Now() - start, 1.5);
    EXPECT_EQ(tklErrorGetLast(), k.error < 0 ? TKL_INVALID : k.error);
    EXPECT_EQ(com.IsOpen, k.result == 0);
    if (k.result < 0) {
      EXPECT_EQ(com.Socket, -1);
      server.Stop();  // collects what the client sent after the answer
      EXPECT_TRUE(server.Accepts().empty()) << "nothing more is sent after a refusal";
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(Handshake, NoServerIsNoDevice) {
  DevServer server(0);
  ASSERT_TRUE(server.Start());
  // The server is started only to obtain a port number, then stopped so that nothing listens on
  // it.
  const uint16_t port = server.Port();
  server.Stop();
  tklComTCP com(nullptr);
  EXPECT_EQ(com.Open("127.0.0.1", port), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST(Handshake, AllDevicesTakenIsRefused) {
  DevServer server(0);
  ASSERT_TRUE(server.Start());
  tklComTCP a(nullptr), b(nullptr);
  ASSERT_EQ(a.Open("127.0.0.1", server.Port()), 0);
  // The default server has a single device, which the first transport holds.
  EXPECT_EQ(b.Open("127.0.0.1", server.Port()), -1);
  a.Close();
  // The session ends on the server's side a moment after the close code.
  for (int i = 0; i < 1000 && server.InUse(0); ++i) qxoSleepMs(5);
  // The transport refused earlier is used again without being remade, so a refused open must leave
  // it fit for another try. The wait above lasts at most 1000 * 5 ms, about 5 seconds.
  EXPECT_EQ(b.Open("127.0.0.1", server.Port()), 0);
}

// ------------------------------------------------------------ failures

TEST(Faults, BadRepliesLoseTheConnection) {
  const struct {
    const char *name;
    DevServer::Fault fault;
    bool lost;  // the connection is closed afterwards
  } table[] = {
      {"drop", DevServer::Fault::Drop, true},       {"late", DevServer::Fault::Late, true},
      {"short", DevServer::Fault::Short, true},     {"long", DevServer::Fault::Long, true},
      {"silent", DevServer::Fault::Silent, true},
      // A reply of the right length is still in step: its result byte
      // (0xA5) refuses it.
      {"garbage", DevServer::Fault::Garbage, false},
      {"failure byte", DevServer::Fault::Failure, false},
  };
  for (const auto &k : table) {
    SCOPED_TRACE(k.name);
    DevServer server(0);
    ASSERT_TRUE(server.Start());
    tklComTCP com(nullptr);
    ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
    // Set after the open, and only for code 39, so the handshake and the opening requests stay
    // undisturbed and the GetEnc below meets the fault.
    server.SetFault(k.fault, 39);
    int32_t enc[8];
    const double start = Now();
    EXPECT_EQ(com.GetEnc(enc, 0xFF, nullptr, false), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    EXPECT_LT(Now() - start, 0.9);
    // A lost connection shows in the socket number, not in IsOpen: that flag stays true until
    // Close, which still succeeds.
    EXPECT_EQ(com.Socket < 0, k.lost);
    EXPECT_EQ(com.IsOpen, true);
    // The fault struck once: a kept connection works again, a lost one
    // fails at once.
    const double again = Now();
    EXPECT_EQ(com.GetEnc(enc, 0xFF, nullptr, false), k.lost ? -1 : 0);
    // Staying below the reply time-out shows that a transport which lost its connection fails
    // without waiting for a server again.
    EXPECT_LT(Now() - again, 0.8 * tklComTCP::ReplyTimeout) << "no wait for a reply time-out";
    if (k.lost) {
      EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    }
    EXPECT_EQ(com.Close(), 0);
  }
}

TEST(Faults, FailureByteOfDataRepliesIsNoFailure) {
  DevServer server(0);
  ASSERT_TRUE(server.Start());
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
  // A refused memory read copies nothing.
  server.SetFault(DevServer::Fault::Failure, 16);
  // The filler value shows whether a refused read wrote into the caller's buffer.
  uint8_t data[2] = {0xEE, 0xEE};
  EXPECT_EQ(com.GetMemAddr(0, data, 2), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  EXPECT_EQ(data[0], 0xEE);
  // Byte 0 of the type and mode replies is data.
  server.SetMode(1);
  // The 1 has to come back as the mode and must not be judged as a result byte.
  EXPECT_EQ(com.GetMode(), 1);
}

// The system reuses handle numbers. Once the first transport has lost its connection, its old
// number may belong to another one, and neither its requests nor its Close may act on that.
TEST(Faults, StaleHandleNeverReachesAnotherConnection) {
  DevServer a(0), b(0);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  tklComTCP first(nullptr);
  ASSERT_EQ(first.Open("127.0.0.1", a.Port()), 0);
  // Noted while the connection is alive, since the number is no longer available from the
  // transport after the loss.
  const int handle = first.Socket;
  a.SetFault(DevServer::Fault::Drop, 33);
  const uint16_t commands[8] = {0x8000, 0x8000, 0x8000};
  EXPECT_EQ(first.SetMot(commands, 0x07), -1);
  // The servers' threads may free lower handle numbers at the same time
  // (server a drops its side): connections are kept open until one of
  // them gets the first transport's old number.
  std::vector<std::unique_ptr<tklComTCP>> opened;
  tklComTCP* second = nullptr;
  while (second == nullptr && opened.size() < 16) {
    opened.push_back(std::make_unique<tklComTCP>(nullptr));
    ASSERT_EQ(opened.back()->Open("127.0.0.1", b.Port()), 0);
    // A new connection normally gets the lowest free number. A match is the case wanted; a higher
    // number means the old one is already taken, so opening more would not help.
    if (opened.back()->Socket == handle) second = opened.back().get();
    else if (opened.back()->Socket > handle) break;
  }
  if (second == nullptr) GTEST_SKIP() << "another thread took the handle number first";
  // Removes the second server's opening traffic, so that any request found later must have come
  // from the first transport.
  b.ClearRecords();
  EXPECT_EQ(first.SetMot(commands, 0x07), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  EXPECT_EQ(first.Close(), 0);
  EXPECT_TRUE(b.Requests().empty()) << "the first transport's requests reached the second server";
  // Each of these connections still answers, so closing the first transport did not close the
  // number it once had.
  for (auto& c : opened) EXPECT_EQ(c->Stop(), 0);
}

TEST(Faults, KilledServerMidLoop) {
  DevServer server(0);
  ASSERT_TRUE(server.Start());
  tklComTCP com(nullptr);
  ASSERT_EQ(com.Open("127.0.0.1", server.Port()), 0);
  const uint16_t commands[8] = {0x8000, 0x8000, 0x8000};
  for (int i = 0; i < 200; ++i) ASSERT_EQ(com.SetMot(commands, 0x07), 0);
  server.Stop();
  const double start = Now();
  // Only the first failing call may spend time finding out that the server is gone. All ten calls
  // together must fit into one reply time-out plus 0.2 seconds.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(com.SetMot(commands, 0x07), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
    int32_t enc[8];
    // Even a read that would accept cached values fails once the connection is lost.
    EXPECT_EQ(com.GetEnc(enc, 0x07, nullptr, true), -1);
  }
  EXPECT_LT(Now() - start, tklComTCP::ReplyTimeout + 0.2);
  EXPECT_TRUE(com.ComError);
  EXPECT_EQ(com.Close(), 0);
}

TEST(Faults, ClosedTransportIsNotReady) {
  tklComTCP com(nullptr);
  uint32_t status;
  int32_t enc[8];
  const uint16_t commands[8] = {};
  // Asking for the cached value does not get round the check: a transport that was never opened
  // has nothing to hand out.
  EXPECT_EQ(com.GetStatus(&status, true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
  EXPECT_EQ(com.GetEnc(enc, 0xFF, nullptr, true), -1);
  EXPECT_EQ(com.SetMot(commands, 0xFF), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY);
  EXPECT_FALSE(com.IsSimulator());
  EXPECT_EQ(com.Close(), 0);
}

TEST(Advertisement, OnlyTheSendersOwnAddressIsOpened) {
  // The text is an address, white space and a port; leading blanks and anything after the port are
  // ignored. The address must equal the sender's and be numeric, so a host name fails even when
  // both agree. Ports 0 and 65536 lie outside the valid range of 1 to 65535.
  const struct {
    const char *text;
    const char *sender;
    bool ok;
    const char *address;
    int port;
  } table[] = {
      {"192.168.1.5 28596", "192.168.1.5", true, "192.168.1.5", 28596},
      {"  10.0.0.2\t4000 extra", "10.0.0.2", true, "10.0.0.2", 4000},
      {"192.168.1.5 28596", "192.168.1.6", false, "", 0},  // names another host
      {"evil.example 28596", "evil.example", false, "", 0},
      {"192.168.1.5 0", "192.168.1.5", false, "", 0},
      {"192.168.1.5 65536", "192.168.1.5", false, "", 0},
      {"192.168.1.5", "192.168.1.5", false, "", 0},
      {"", "127.0.0.1", false, "", 0},
  };
  for (const auto &k : table) {
    SCOPED_TRACE(k.text);
    std::string address;
    uint16_t port = 0;
    EXPECT_EQ(tklComTCP::ParseAdvertisement(k.text, static_cast<int>(std::strlen(k.text)), k.sender,
                                            &address, &port),
              k.ok);
    // The address and port are compared only after a success; the test makes no demand on them
    // after a refusal.
    if (k.ok) {
      EXPECT_EQ(address, k.address);
      EXPECT_EQ(port, k.port);
    }
  }
}

// Nobody answers the advertisement here (the test servers speak TCP only):
// the open fails after the reply time-out and says why, instead of leaving
// whatever error the thread had before.
TEST(Advertisement, NoAnsweringServerIsNoDevice) {
  tklComTCP com(nullptr);
  tklSetError(TKL_NO_ERROR);
  const double start = Now();
  // This form of Open takes the complete request text instead of an address and a port, and has to
  // find the server by itself.
  EXPECT_EQ(com.Open(std::string("TKL_TCP_OPENANY 127.0.0.1 28598")), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  // Bounds the wait, so an open that nobody answers cannot hang.
  EXPECT_LT(Now() - start, 2.0);
  EXPECT_FALSE(com.Ready());
}

}  // namespace
}  // namespace tcptest
