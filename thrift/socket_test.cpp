#include "thrift/socket.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/error_matchers.h"
#include "tests/support/hex.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"
#include "thrift/binary_protocol.h"
#include "thrift/exceptions.h"

namespace brenvoll::thrift {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using testutil::Arrived;
using testutil::End;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::Listener;
using testutil::LoopbackSockets;

std::shared_ptr<TSocket> Connect(const Listener& l) {
  auto s = TSocket::Make(l.Address());
  EXPECT_TRUE(s.has_value());
  EXPECT_TRUE((*s)->Open().ok());
  return *s;
}

// The local port of the peer of an accepted descriptor: the client's port.
int PeerPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// How many bytes wait in the kernel's receive queue of the established IPv4 loopback
// socket from `local` to `remote` (the rx_queue column of /proc/net/tcp); -1 when it is
// not listed.
long ReceiveQueue(int local, int remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  char want_local[16], want_remote[16];
  std::snprintf(want_local, sizeof want_local, "0100007F:%04X", local);
  std::snprintf(want_remote, sizeof want_remote, "0100007F:%04X", remote);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from != want_local || to != want_remote || state != "01") continue;
    size_t colon = queues.find(':');
    return colon == std::string::npos ? -1 : std::stol(queues.substr(colon + 1), nullptr, 16);
  }
  return -1;
}

bool WaitForQueued(int local, int remote, long bytes) {
  for (int i = 0; i < 400; ++i) {
    if (ReceiveQueue(local, remote) == bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Closes `fd` with a reset instead of a FIN.
void CloseWithReset(int fd) {
  linger hard{1, 0};
  EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(fd);
}

void ExpectNotOpen(const Error& e) {
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kNotOpen);
  EXPECT_EQ(e.text(), "Connection not open");
}

TEST(SocketTest, MakeRefusesBadAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "address localhost: missing port in address"},
      {"127.0.0.1:", "address 127.0.0.1:: missing port in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]9090", "address [::1]9090: missing port in address"},
      {"::1:9090", "address ::1:9090: too many colons in address"},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    auto s = TSocket::Make(address);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), ErrorKind::kPlain);
    EXPECT_EQ(s.error().text(), text);
  }
  // The resolver's own reason, lower-case, behind the address.
  auto s = TSocket::Make("127.0.0.1:no-such-service");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text().rfind("lookup 127.0.0.1:no-such-service: ", 0), 0u)
      << s.error().text();
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(s.error().text().back())));
}

TEST(SocketTest, MakeRefusesPortsOutOfRange) {
  for (const char* port : {"65536", "99999", "-1"}) {
    for (const char* host : {"127.0.0.1", "[::1]"}) {
      const std::string address = std::string(host) + ":" + port;
      SCOPED_TRACE(address);
      auto s = TSocket::Make(address);
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().kind(), ErrorKind::kPlain);
      EXPECT_EQ(s.error().text(), "address " + address + ": invalid port");
    }
  }
  EXPECT_THAT(TSocket::Make("127.0.0.1:65535"), IsOk());
  EXPECT_THAT(TSocket::Make("127.0.0.1:0"), IsOk());
}

// The resolver would read the host or port only up to the NUL and reach the listener.
TEST(SocketTest, MakeRefusesANulInHostOrPort) {
  using namespace std::string_literals;
  Listener l;
  const std::string port = std::to_string(l.port());
  for (const auto& [address, text] : {
           std::pair{"127.0.0.1\0.db.example.com:"s + port,
                     "address 127.0.0.1\\x00.db.example.com:" + port + ": invalid host"},
           std::pair{"127.0.0.1:"s + port + "\0x"s,
                     "address 127.0.0.1:" + port + "\\x00x: invalid port"},
       }) {
    SCOPED_TRACE(text);
    auto s = TSocket::Make(address);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), ErrorKind::kPlain);
    EXPECT_EQ(s.error().text(), text);
  }
  EXPECT_EQ(l.Accepted(), 0);
}

TEST(SocketTest, MakeResolvesButDoesNotConnect) {
  auto s = TSocket::Make("[::1]:9");
  ASSERT_THAT(s, IsOk());
  EXPECT_FALSE((*s)->IsOpen());
  EXPECT_EQ((*s)->Address(), "[::1]:9");
  EXPECT_TRUE(TSocket::Make("localhost:9").has_value());
}

TEST(SocketTest, EveryOperationNeedsAnOpenSocket) {
  Listener l;
  auto s = *TSocket::Make(l.Address());
  char c = 'x';
  ExpectNotOpen(s->Write(&c, 1));
  ExpectNotOpen(s->ReadAll(&c, 1));
  EXPECT_TRUE(s->Close().ok());  // closing a socket that never opened is fine

  ASSERT_TRUE(s->Open().ok());
  EXPECT_TRUE(s->IsOpen());
  Error again = s->Open();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.type_code(), transport_error::kAlreadyOpen);

  EXPECT_TRUE(s->Close().ok());
  EXPECT_FALSE(s->IsOpen());
  EXPECT_TRUE(s->Close().ok());
  ExpectNotOpen(s->Write(&c, 1));
  ExpectNotOpen(s->ReadAll(&c, 1));
  EXPECT_TRUE(s->Flush().ok());

  // It can be opened again after a close.
  ASSERT_TRUE(s->Open().ok());
  EXPECT_TRUE(s->IsOpen());
}

TEST(SocketTest, ConnectRefusedIsNotOpenWithTheSystemsReason) {
  int port;
  {
    Listener gone;
    port = gone.port();
  }
  auto s = *TSocket::Make("127.0.0.1:" + std::to_string(port));
  Error e = s->Open();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kNotOpen);
  EXPECT_EQ(e.text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  EXPECT_FALSE(s->IsOpen());
}

TEST(SocketTest, BytesTravelBothWays) {
  Listener l;
  auto client = Connect(l);
  auto server = TSocket::Adopt(l.Accept());
  ASSERT_TRUE(server->IsOpen());

  ASSERT_TRUE(client->Write("hello", 5).ok());
  char buf[5];
  ASSERT_TRUE(server->ReadAll(buf, 5).ok());
  EXPECT_EQ(std::string(buf, 5), "hello");

  // Small reads come out of the transport's buffer, a large one straight from the
  // kernel; either way the bytes arrive whole and in order.
  std::string big(40000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(server->Write("abc", 3).ok());
  ASSERT_TRUE(server->Write(big.data(), big.size()).ok());
  char a;
  ASSERT_TRUE(client->ReadAll(&a, 1).ok());
  char bc[2];
  ASSERT_TRUE(client->ReadAll(bc, 2).ok());
  EXPECT_EQ(std::string(1, a) + std::string(bc, 2), "abc");
  std::string back(big.size(), '\0');
  ASSERT_TRUE(client->ReadAll(back.data(), back.size()).ok());
  EXPECT_EQ(back, big);
}

TEST(SocketTest, PeerCloseIsEof) {
  Listener l;
  auto client = Connect(l);
  auto server = TSocket::Adopt(l.Accept());
  ASSERT_TRUE(server->Write("ab", 2).ok());
  ASSERT_TRUE(server->Close().ok());
  char buf[4];
  Error e = client->ReadAll(buf, 4);  // two bytes, then the end
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kEndOfFile);
  EXPECT_EQ(e.text(), "EOF");
  e = client->ReadAll(buf, 1);
  EXPECT_EQ(e.text(), "EOF");
}

TEST(SocketTest, WriteAfterPeerClosedIsBrokenPipe) {
  Listener l;
  auto client = Connect(l);
  auto server = TSocket::Adopt(l.Accept());
  ASSERT_TRUE(server->Close().ok());
  char c;
  ASSERT_EQ(client->ReadAll(&c, 1).text(), "EOF");  // the peer's FIN has arrived

  // The first write still leaves; the peer answers it with a reset, and from then on
  // every write fails. The reset takes a moment to come back.
  Error e;
  for (int i = 0; i < 200 && e.ok(); ++i) {
    e = client->Write("x", 1);
    if (e.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kUnknown);
  std::string prefix = "write tcp 127.0.0.1:";
  EXPECT_EQ(e.text().rfind(prefix, 0), 0u) << e.text();
  std::string tail = "->" + l.Address() + ": write: broken pipe";
  ASSERT_GE(e.text().size(), tail.size());
  EXPECT_EQ(e.text().substr(e.text().size() - tail.size()), tail) << e.text();
  EXPECT_TRUE(client->IsOpen());  // the caller decides when to close
}

TEST(SocketTest, AMessageLeavesWholeAtItsFlush) {
  Listener l;
  auto client = Connect(l);
  int server = l.Accept();
  for (int round = 0; round < 2; ++round) {
    client->BeginMessage(/*call=*/true);
    ASSERT_TRUE(client->Write("ab", 2).ok());
    ASSERT_TRUE(client->WriteBuffered("cd", 2).ok());
    std::string big(10000, 'z');  // past the first size of the gathering buffer
    ASSERT_TRUE(client->WriteBuffered(big.data(), big.size()).ok());
    EXPECT_EQ(Arrived(server, 50), "") << round;
    ASSERT_TRUE(client->Flush().ok());
    EXPECT_EQ(Arrived(server, 2000), "abcd" + big) << round;
    EXPECT_TRUE(client->Flush().ok());  // nothing left to send
  }
  // Outside a message every write leaves at once.
  ASSERT_TRUE(client->Write("x", 1).ok());
  EXPECT_EQ(Arrived(server, 2000), "x");
  ::close(server);
}

TEST(SocketTest, AnAbandonedMessageNeverReachesTheWire) {
  Listener l;
  auto client = Connect(l);
  int server = l.Accept();
  TBinaryProtocol proto(client);
  ASSERT_TRUE(proto.WriteMessageBegin("first", T_CALL, 1).ok());
  ASSERT_TRUE(proto.WriteString("left behind").ok());
  // The next message starts without a flush of this one.
  ASSERT_TRUE(proto.WriteMessageBegin("next", T_CALL, 2).ok());
  ASSERT_TRUE(proto.WriteI32(7).ok());
  ASSERT_TRUE(proto.Flush().ok());
  EXPECT_EQ(Arrived(server, 2000),
            std::string("\x80\x01\x00\x01\0\0\0\x04next\0\0\0\x02\0\0\0\x07", 20));
  // A close drops a gathered message too.
  ASSERT_TRUE(proto.WriteMessageBegin("gone", T_CALL, 3).ok());
  ASSERT_TRUE(client->Close().ok());
  EXPECT_EQ(Arrived(server, 50), "");
  ::close(server);
}

// A reply (the serving side's message) to a client that has gone: each value is handed
// to the kernel as it is written, so the system's error comes from the values of the
// first reply itself, not from its flush. Gathered, the reply would leave whole at its
// flush and succeed, and only a later message would learn that the peer has gone.
TEST(SocketTest, AReplyToAClosedPeerGoesValueByValue) {
  Listener l;
  auto client = Connect(l);
  auto server = TSocket::Adopt(l.Accept());
  ASSERT_TRUE(client->Close().ok());
  char c;
  ASSERT_EQ(server->ReadAll(&c, 1).text(), "EOF");  // the client's FIN has arrived
  auto server_in_close_wait = [&] { return LoopbackSockets(End::kLocal, l.port(), "08"); };
  ASSERT_EQ(server_in_close_wait(), 1);  // and no reset yet

  // The header's first value leaves and draws the peer's reset. The reset may be back
  // before the header's next value; if not, the reply's next value meets it.
  TBinaryProtocol proto(server);
  Error e = proto.WriteMessageBegin("put", T_REPLY, 1);
  if (e.ok()) {
    ASSERT_TRUE(
        testutil::WaitUntil([&] { return server_in_close_wait() == 0; }, std::chrono::seconds(10)))
        << "nothing of the reply has left before its flush";
    e = proto.WriteString("row");
  }
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_THAT(e, HasErrorText(StartsWith("write tcp " + l.Address() + "->127.0.0.1:")));
  EXPECT_THAT(e, HasErrorText(EndsWith(": write: broken pipe")));
  EXPECT_TRUE(server->IsOpen());
}

TEST(SocketTest, AReplyToAResetConnectionGivesTheKernelsText) {
  Listener l;
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(l.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  auto server = TSocket::Adopt(l.Accept());
  sockaddr_in from{};
  socklen_t len = sizeof from;
  getsockname(client, reinterpret_cast<sockaddr*>(&from), &len);
  CloseWithReset(client);
  ASSERT_TRUE(testutil::WaitUntil([&] { return LoopbackSockets(End::kLocal, l.port(), "01") == 0; },
                                  std::chrono::seconds(2)));

  TBinaryProtocol proto(server);
  Error e = proto.WriteMessageBegin("put", T_REPLY, 1);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kUnknown);
  EXPECT_EQ(e.text(), "write tcp " + l.Address() +
                          "->127.0.0.1:" + std::to_string(ntohs(from.sin_port)) +
                          ": write: connection reset by peer");
}

// A call to a peer that has closed or reset the connection can get no reply. Nothing of
// it leaves: the socket closes, and the call meets "Connection not open" at its first
// value, whatever the kernel would have said to a send.
TEST(SocketTest, ACallToAPeerThatHasGoneClosesTheSocket) {
  enum class Peer { kShutsItsSendingSide, kCloses, kResets };
  const struct {
    const char* name;
    Peer peer;
    int32_t type;
  } cases[] = {
      {"the peer shut its sending side but still reads", Peer::kShutsItsSendingSide, T_CALL},
      {"the peer closed", Peer::kCloses, T_CALL},
      {"the peer closed, before a oneway call", Peer::kCloses, T_ONEWAY},
      {"the peer reset", Peer::kResets, T_CALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    auto client = Connect(l);
    int server = l.Accept();
    const int client_port = PeerPort(server);
    switch (c.peer) {
      case Peer::kShutsItsSendingSide:
        ::shutdown(server, SHUT_WR);
        break;
      case Peer::kCloses:
        ::close(server);
        break;
      case Peer::kResets:
        CloseWithReset(server);
        break;
    }
    // Until the client's kernel has the FIN (close-wait) or the reset (gone).
    ASSERT_TRUE(testutil::WaitUntil(
        [&] {
          return c.peer == Peer::kResets ? LoopbackSockets(End::kLocal, client_port, "01") == 0
                                         : LoopbackSockets(End::kLocal, client_port, "08") == 1;
        },
        std::chrono::seconds(10)));

    TBinaryProtocol proto(client);
    ExpectNotOpen(proto.WriteMessageBegin("put", c.type, 1));
    EXPECT_FALSE(client->IsOpen());
    ExpectNotOpen(proto.WriteString("row"));
    EXPECT_THAT(proto.Flush(), IsOk());  // nothing was gathered
    if (c.peer == Peer::kShutsItsSendingSide) {
      EXPECT_EQ(Arrived(server, 50), "");  // the peer, still reading, got nothing
      ::close(server);
    }
  }
}

// One stray byte arrives just ahead of a reply, and the old-form reading takes it and
// the reply's first three bytes for the length of a name of over a gigabyte. The
// header read fails at once with the size limit; nothing waits for those bytes, which
// a peer that keeps the connection open never sends.
TEST(SocketTest, AnImpossibleNameInAReplyHeaderFailsAtOnce) {
  Listener l;
  auto client = Connect(l);
  int server = l.Accept();
  TBinaryProtocol proto(client);
  ASSERT_THAT(proto.WriteMessageBegin("get", T_CALL, 1), IsOk());
  ASSERT_THAT(proto.Flush(), IsOk());
  ASSERT_EQ(Arrived(server, 2000).size(), 15u);
  // The stray byte, a strict reply header for "get" 1, and an empty result.
  const std::string reply = testutil::Unhex("55, 80010002 00000003 676574 00000001, 00");
  ASSERT_EQ(::send(server, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));

  // A guard, not a measure: a read that waits is ended by the peer's FIN after a while,
  // so that the test fails (with "EOF") instead of hanging.
  std::promise<void> read_done;
  std::thread guard([&, done = read_done.get_future()] {
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ::shutdown(server, SHUT_WR);
    }
  });
  TMessageHeader h;
  Error e = proto.ReadMessageBegin(h);
  read_done.set_value();
  guard.join();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
  EXPECT_EQ(e.type_code(), protocol_error::kSizeLimit);
  EXPECT_EQ(e.text(), "Message name too long: 1434452224 bytes, at most 65536");
  ::close(server);
}

// Stops the calling thread at each of its getpeername calls, until the test lets it go
// on: the system call runs only then, against whatever the connection has become.
class GetpeernameGate {
 public:
  // Empty when the calling thread is now gated, else why it cannot be.
  std::string Install() {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return "no seccomp architecture code for this machine";
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpeername, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    // Both hold for the calling thread only.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
      return std::string("prctl: ") + strerror(errno);
    fd_ = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    if (fd_ < 0) return std::string("seccomp user notification: ") + strerror(errno);
    return "";
  }
  ~GetpeernameGate() { Close(); }
  // From here on a gated call fails at once instead of waiting.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Waits until the gated thread stands at a getpeername; its id, or 0.
  uint64_t WaitForCall() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return 0;
    seccomp_notif n{};
    if (::ioctl(fd_, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0) return 0;
    return n.id;
  }
  // Lets the call run as it would have without the gate.
  bool Release(uint64_t id) {
    seccomp_notif_resp r{};
    r.id = id;
    r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return ::ioctl(fd_, SECCOMP_IOCTL_NOTIF_SEND, &r) == 0;
  }

 private:
  int fd_ = -1;
};

// The peer resets the connection between the connect and the socket's question for
// the peer's address: the error texts still name the address that was dialled.
TEST(SocketTest, AResetRightAfterConnectStillNamesTheDialledAddress) {
  Listener l;
  auto client = *TSocket::Make(l.Address());
  GetpeernameGate gate;
  std::promise<std::string> installed;
  Error opened;
  std::thread opener([&] {
    std::string missing = gate.Install();
    installed.set_value(missing);
    if (missing.empty()) opened = client->Open();
  });
  const std::string missing = installed.get_future().get();
  if (!missing.empty()) {
    opener.join();
    GTEST_SKIP() << missing;
  }
  const uint64_t call = gate.WaitForCall();
  if (call == 0) {
    gate.Close();  // a thread that stands there after all fails its call instead
    opener.join();
    FAIL() << "the connect never asked for the peer's address";
  }
  int server = l.Accept();
  const int client_port = PeerPort(server);
  CloseWithReset(server);
  EXPECT_TRUE(
      testutil::WaitUntil([&] { return LoopbackSockets(End::kLocal, client_port, "01") == 0; },
                          std::chrono::seconds(10)));
  EXPECT_TRUE(gate.Release(call));
  opener.join();
  ASSERT_THAT(opened, IsOk());

  Error e = client->Write("x", 1);
  EXPECT_EQ(e.text(), "write tcp 127.0.0.1:" + std::to_string(client_port) + "->" + l.Address() +
                          ": write: connection reset by peer");
}

// A call begins a new exchange: bytes that wait to be read then answer nothing that is
// asked, and the socket closes rather than let the call take them as its reply. A
// reply begun with bytes waiting (a pipelining client's next call) goes out as usual.
TEST(SocketTest, BytesWaitingBeforeACallCloseTheSocket) {
  struct Case {
    const char* name;
    std::string first, later;  // sent to the client: before and after it reads 2 bytes
    bool peer_closes;          // after sending
    int32_t type;              // of the message begun then
    bool closes;
  } cases[] = {
      {"nothing waiting", "ab", "", false, T_CALL, false},
      {"in the socket's buffer", "abcd", "", false, T_CALL, true},
      {"in the kernel's queue", "ab", "cd", false, T_CALL, true},
      {"in the kernel's queue, before the peer's FIN", "ab", "cd", true, T_CALL, true},
      {"before a oneway call", "abcd", "", false, T_ONEWAY, true},
      {"before a reply", "ab", "cd", false, T_REPLY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    auto client = Connect(l);
    int server = l.Accept();
    const int client_port = PeerPort(server);
    ASSERT_EQ(::send(server, c.first.data(), c.first.size(), 0),
              static_cast<ssize_t>(c.first.size()));
    ASSERT_TRUE(WaitForQueued(client_port, l.port(), static_cast<long>(c.first.size())));
    char two[2];
    ASSERT_THAT(client->ReadAll(two, 2), IsOk());
    if (!c.later.empty()) {
      ASSERT_EQ(::send(server, c.later.data(), c.later.size(), 0),
                static_cast<ssize_t>(c.later.size()));
      ASSERT_TRUE(WaitForQueued(client_port, l.port(), static_cast<long>(c.later.size())));
    }
    if (c.peer_closes) ::shutdown(server, SHUT_WR);

    TBinaryProtocol proto(client);
    Error e = proto.WriteMessageBegin("get", c.type, 2);
    if (c.closes) {
      ExpectNotOpen(e);
      EXPECT_FALSE(client->IsOpen());
      EXPECT_EQ(Arrived(server, 50), "");  // nothing of the call left
    } else {
      ASSERT_THAT(e, IsOk());
      ASSERT_THAT(proto.Flush(), IsOk());
      EXPECT_TRUE(client->IsOpen());
      EXPECT_EQ(Arrived(server, 2000).size(), 15u);  // the header, whole
      if (!c.later.empty()) {                        // what waited is still there to be read
        ASSERT_THAT(client->ReadAll(two, 2), IsOk());
        EXPECT_EQ(std::string(two, 2), c.later);
      }
    }
    ::close(server);
  }
}

}  // namespace
}  // namespace brenvoll::thrift
