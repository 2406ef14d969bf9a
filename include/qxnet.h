/*
 * Socket services of the foundation: the QXNET socket classes (C++) and the
 * qxn functions, which name sockets by small integer handles (C linkage).
 *
 * Result codes shared by both:
 *   -1  nothing to read / no room to send now on a non-blocking socket
 *   -2  no descriptor, peer closed, or any other system failure
 *   -3  (qxn functions) the handle names no socket of the right kind
 *   -4  no line end within the buffer (ReadLine)
 *   -5  the time-out of a blocking socket expired
 */
#ifndef QXNET_H
#define QXNET_H

#include "tklexport.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_in;

namespace QXNET {

TKL_API void GetVersion(int *major, int *minor, int *release, int *revision);
TKL_API const char *GetVersion(bool longForm = false);
// Monotonic clock in seconds.
TKL_API double GetTime();
TKL_API void Sleep(double seconds);

// A typed payload that the sockets send and receive with a framing of their
// own. Items are stored in host order: int and float 4 bytes, double 8,
// bool 1, texts and arrays as a 4-byte length followed by their bytes.
// Reads never go past the payload: an item that is not entirely there reads
// as zero (false, empty, null) and the read position stays where it was.
class TKL_API Message {
public:
  Message();
  Message(const Message &other);
  Message &operator=(const Message &other);
  virtual ~Message();

  void Clear();

  void PutInt(int value);
  void PutFloat(float value);
  void PutDouble(double value);
  void PutBool(bool value);
  void PutString(const std::string &text);
  void PutArray(const char *data, unsigned length);

  int GetInt();
  float GetFloat();
  double GetDouble();
  bool GetBool();
  std::string GetString();
  // A new array (free it with delete[]) and its length; null and length 0
  // when the array is not entirely in the payload.
  char *GetArray(unsigned *length);

  char *GetContainer() { return payload.empty() ? nullptr : payload.data(); }
  const char *GetContainer() const { return payload.empty() ? nullptr : payload.data(); }
  unsigned GetSize() const { return static_cast<unsigned>(payload.size()); }
  unsigned GetPointer() const { return readPos; }
  void ResetPointer() { readPos = 0; }

  // Stamped on reception.
  uint32_t GetSenderAddress() const { return senderAddress; }  // network order
  unsigned short GetSenderPort() const { return senderPort; }
  uint32_t GetSequence() const { return sequence; }
  int GetChunkCount() const { return chunkCount; }

private:
  friend class TCPSocket;
  friend class UDPSocket;
  friend class Reassembler;

  bool Take(void *out, std::size_t bytes);
  void Append(const void *data, std::size_t bytes);

  uint32_t readPos;
  uint32_t senderAddress;
  unsigned short senderPort;
  uint32_t sequence;
  int chunkCount;
  std::vector<char> payload;
};

// Operations shared by stream and datagram sockets. A socket object is used
// by one thread at a time.
class TKL_API BaseSocket {
public:
  // Attribute bits.
  enum : unsigned char { Blocking = 1, ReuseAddress = 2, NoDelay = 4 };
  // Largest message a peer may announce; anything larger is refused.
  static constexpr uint32_t MaxMessageSize = 16u << 20;

  BaseSocket();
  explicit BaseSocket(int descriptor);
  BaseSocket(const BaseSocket &) = delete;
  BaseSocket &operator=(const BaseSocket &) = delete;
  virtual ~BaseSocket();

  virtual unsigned char GetAttributes() = 0;
  virtual int SetAttributes(unsigned char attributes) = 0;
  // Sends the whole message or reports failure (negative code).
  virtual int SendMsg(const Message &message) = 0;
  // A complete message that the caller owns, or null.
  virtual Message *ReadMsg() = 0;

  // Broken-pipe policy bookkeeping: one count per live socket object.
  static int Initialize();
  static int Cleanup();
  static bool Initialized;
  static int SocketCount;

  int Close();
  int GetDescriptor() const { return descriptor; }

  int Read(char *buffer, unsigned size);
  int Read(std::string &text);
  int ReadLine(char *buffer, unsigned size);
  int ReadLine(std::string &text);
  int Peek(char *buffer, unsigned size);
  int Peek(std::string &text);
  int Send(const char *data, int length);
  int Send(const std::string &text);

  unsigned char GetBaseAttributes() const { return attributes; }
  int SetBaseAttributes(unsigned char attributes);

  double GetTimeout();
  int SetTimeout(double seconds);
  int GetSendSize();
  int GetRecvSize();
  int SetSendSize(int bytes);
  int SetRecvSize(int bytes);

  // The host's first address that is not a loopback one, else 127.0.0.1.
  static std::string GetLocalIP();
  unsigned short GetLocalPort() const { return localPort; }
  unsigned short GetRemotePort() const { return remotePort; }
  std::string GetRemoteIP() const;

protected:
  // Maps the result of a system receive or send to the codes above.
  int MapResult(long result, bool isReceive) const;
  // Sends all bytes, waiting for room when needed; 0 or a negative code.
  int SendAll(const char *data, std::size_t length, std::size_t *sent);
  void RefreshAddresses();

  int messageCounter;
  int descriptor;
  unsigned char attributes;
  char buffer[2048];
  uint32_t remoteAddress;  // network order
  unsigned short remotePort;
  uint32_t localAddress;  // network order
  unsigned short localPort;
};

class TKL_API TCPSocket : public BaseSocket {
public:
  TCPSocket();
  explicit TCPSocket(int descriptor);
  ~TCPSocket() override;

  int Connect(const char *host, unsigned short port, bool blocking, double timeout);
  int Listen(unsigned short port, bool blocking, bool loopbackOnly);
  TCPSocket *Accept(bool blocking, double timeout);

  unsigned char GetAttributes() override;
  int SetAttributes(unsigned char attributes) override;
  int SendMsg(const Message &message) override;
  Message *ReadMsg() override;

private:
  Message *incoming;
  uint32_t received;         // payload bytes of the message in progress
  unsigned char header[9];   // header of the message in progress
  unsigned headerBytes;
};

class Reassembler;

class TKL_API UDPSocket : public BaseSocket {
public:
  UDPSocket();
  ~UDPSocket() override;

  int Connect(const char *host, unsigned short remotePort, unsigned short localPort,
              bool blocking);
  int SetPeer(const char *host, unsigned short port, bool blocking);
  int Listen(unsigned short port, bool blocking, bool loopbackOnly);
  int Broadcast(unsigned short port, const char *data, int length);

  unsigned char GetAttributes() override;
  int SetAttributes(unsigned char attributes) override;
  int SendMsg(const Message &message) override;
  Message *ReadMsg() override;

private:
  Reassembler *partial;
};

}  // namespace QXNET

// The index-th IPv4 address among the host's interface addresses: 0; -2 when
// there are not that many; -1 when the list cannot be read.
TKL_API int SocketGetLocalIP(int index, sockaddr_in *address);

extern "C" {
#else
#include <stdbool.h>
#endif

TKL_API int qxnTCPOpen(void);
TKL_API int qxnUDPOpen(void);
TKL_API int qxnClose(int handle);
TKL_API int qxnDisconnect(int handle);
TKL_API int qxnTCPConnect(int handle, const char *host, int port, bool blocking, double timeout);
TKL_API int qxnTCPListen(int handle, int port, bool blocking, bool loopbackOnly);
TKL_API int qxnTCPAccept(int handle, bool blocking, double timeout);
TKL_API bool qxnTCPGetNoDelay(int handle);
TKL_API int qxnTCPSetNoDelay(int handle, bool noDelay);
TKL_API int qxnUDPListen(int handle, int port, bool blocking, bool loopbackOnly);
TKL_API int qxnUDPConnect(int handle, const char *host, int remotePort, int localPort,
                          bool blocking);
TKL_API int qxnUDPSetPeer(int handle, const char *host, int port, bool blocking);
TKL_API int qxnUDPBroadcast(int handle, int port, const char *data, int length);
TKL_API int qxnRead(int handle, char *buffer, int size);
TKL_API int qxnReadLine(int handle, char *buffer, int size);
TKL_API int qxnPeek(int handle, char *buffer, int size);
TKL_API int qxnSend(int handle, const char *data, int length);
TKL_API bool qxnGetBlock(int handle);
TKL_API int qxnSetBlock(int handle, bool blocking);
TKL_API double qxnGetTimeout(int handle);
TKL_API int qxnSetTimeout(int handle, double seconds);
TKL_API int qxnGetSendSize(int handle);
TKL_API int qxnGetRecvSize(int handle);
TKL_API int qxnSetSendSize(int handle, int bytes);
TKL_API int qxnSetRecvSize(int handle, int bytes);
TKL_API const char *qxnGetLocalIP(int handle);
TKL_API const char *qxnGetRemoteIP(int handle);
TKL_API int qxnGetLocalPort(int handle);
TKL_API int qxnGetRemotePort(int handle);
TKL_API double qxnGetTime(void);
TKL_API void qxnSleep(double seconds);
TKL_API void qxnGetVersion(int *major, int *minor, int *release, int *revision);
TKL_API const char *qxnGetVersionStr(bool longForm);

#ifdef __cplusplus
}
#endif

#endif
