/*
 * Tests PosixTcpStream over loopback connections: listening on a port the system picks, connecting
 * by address and by host name, sending and receiving in both directions, and a large transfer. It
 * also covers how failures show, with Receive giving 0 when the peer closed and -1 on timeout or
 * on an unconnected stream. Send fails with -1 rather than a signal, and Connect, Listen and
 * Accept report refusal or timeout.
 */
#include "platform/tcp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

// A listener on a free loopback port and a client connected to it.
struct LoopbackPair {
  // Port 0 lets the system choose a free port, which LocalAddress then reports for Connect.
  // Failures here are only recorded with EXPECT, so each test asserts server before using the
  // pair. Accept has its own 2000 ms bound, separate from the factory timeout.
  explicit LoopbackPair(int timeout_ms = 2000) : factory(timeout_ms) {
    listener = factory.Create();
    EXPECT_TRUE(listener->Listen("127.0.0.1", 0));
    EXPECT_TRUE(listener->LocalAddress(address, port));
    client = factory.Create();
    EXPECT_TRUE(client->Connect("127.0.0.1", port));
    server = listener->Accept(2000);
    EXPECT_TRUE(server);
  }
  PosixTcpStreamFactory factory;
  std::unique_ptr<TcpStream> listener, client, server;
  std::string address;
  uint16_t port = 0;
};

TEST(PosixTcpStream, ListenOnFreePortAndExchangeBytesBothWays) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.server);
  EXPECT_EQ(pair.address, "127.0.0.1");
  EXPECT_NE(pair.port, 0);

  std::string local;
  uint16_t local_port = 0;
  ASSERT_TRUE(pair.client->LocalAddress(local, local_port));
  EXPECT_EQ(local, "127.0.0.1");
  // The client end gets a port of its own, never the listening one.
  EXPECT_NE(local_port, pair.port);

  EXPECT_EQ(pair.client->Send("hello\r\n", 7), 7);
  char buffer[64] = {};
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "hello\r\n");
  EXPECT_EQ(pair.server->Send("ok", 2), 2);
  EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer), 2);
}

TEST(PosixTcpStream, LargeTransferArrivesWhole) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.server);
  // Four mebibytes in a pattern that shifts by one every 8192 bytes, so a dropped, repeated or
  // reordered chunk changes the comparison.
  std::vector<char> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 13));
  // Sending on its own thread lets the receiver drain the socket at the same time; otherwise Send
  // would stall once the buffers fill. Close makes the receive loop end on 0.
  std::thread sender([&] {
    size_t sent = 0;
    while (sent < data.size()) {
      long n = pair.client->Send(data.data() + sent, data.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    pair.client->Close();
  });
  std::vector<char> got;
  char buffer[8192];
  for (;;) {
    long n = pair.server->Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  sender.join();
  EXPECT_TRUE(got == data);
}

TEST(PosixTcpStream, PeerCloseReadsAsZeroAndSendFailsWithoutSignal) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.server);
  pair.server->Close();
  EXPECT_FALSE(pair.server->IsOpen());
  char buffer[16];
  EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer), 0);
  // The first send may still be accepted; later ones meet the reset. A SIGPIPE would end the
  // test program here.
  long result = 0;
  // Stops at the first negative result, within 50 tries.
  for (int i = 0; i < 50 && result >= 0; ++i) result = pair.client->Send("x", 1);
  EXPECT_EQ(result, -1);
}

TEST(PosixTcpStream, ReceiveAndAcceptGiveUpAfterTimeout) {
  LoopbackPair pair(100);
  ASSERT_TRUE(pair.server);
  char buffer[16];
  // With nothing sent, Receive gives up after the factory's 100 ms and returns -1, unlike the 0 of
  // a closed peer.
  EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer), -1);
  // No client is waiting, so Accept returns null after its own 50 ms.
  EXPECT_EQ(pair.listener->Accept(50), nullptr);
}

TEST(PosixTcpStream, ConnectFailures) {
  PosixTcpStreamFactory factory(2000);
  // A port that was just free: nothing listens there any more.
  auto probe = factory.Create();
  ASSERT_TRUE(probe->Listen("127.0.0.1", 0));
  std::string address;
  uint16_t port = 0;
  ASSERT_TRUE(probe->LocalAddress(address, port));
  probe->Close();

  auto stream = factory.Create();
  EXPECT_FALSE(stream->Connect("127.0.0.1", port));
  EXPECT_FALSE(stream->IsOpen());
  // After the failed Connect, every call on the stream fails rather than acting on a closed
  // socket.
  EXPECT_FALSE(stream->Connect("", 21));
  EXPECT_EQ(stream->Send("x", 1), -1);
  char c;
  EXPECT_EQ(stream->Receive(&c, 1), -1);
  EXPECT_FALSE(stream->LocalAddress(address, port));
}

TEST(PosixTcpStream, ConnectsByHostName) {
  PosixTcpStreamFactory factory(2000);
  auto listener = factory.Create();
  ASSERT_TRUE(listener->Listen("127.0.0.1", 0));
  std::string address;
  uint16_t port = 0;
  ASSERT_TRUE(listener->LocalAddress(address, port));
  auto client = factory.Create();
  ASSERT_TRUE(client->Connect("localhost", port));
  EXPECT_TRUE(client->IsOpen());
  EXPECT_NE(listener->Accept(2000), nullptr);
}

TEST(PosixTcpStream, ListenRefusesAnAddressThatIsNotOne) {
  PosixTcpStreamFactory factory;
  auto listener = factory.Create();
  EXPECT_FALSE(listener->Listen("not an address", 0));
  // An empty address listens on every interface, reported as 0.0.0.0.
  EXPECT_TRUE(listener->Listen("", 0));
  std::string address;
  uint16_t port = 0;
  ASSERT_TRUE(listener->LocalAddress(address, port));
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_NE(port, 0);
}

}  // namespace
}  // namespace korvane
