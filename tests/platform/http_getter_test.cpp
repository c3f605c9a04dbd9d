#include "platform/http_getter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_stream.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

// One connection on a free 127.0.0.1 port, answered by a script on its own thread. The thread
// waits at most a few seconds for the client, so a failing test cannot hang here.
class ScriptedPeer {
 public:
  // reply gets the stream and the request head the client sent.
  using Reply = std::function<void(TcpStream&, const std::string& head)>;

  explicit ScriptedPeer(Reply reply) : factory_(10000) {
    listener_ = factory_.Create();
    std::string address;
    if (!listener_->Listen("127.0.0.1", 0) || !listener_->LocalAddress(address, port_)) {
      port_ = 0;
      return;
    }
    thread_ = std::thread([this, reply = std::move(reply)] {
      std::unique_ptr<TcpStream> peer = listener_->Accept(10000);
      if (!peer) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const long n = peer->Receive(buffer, sizeof buffer);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
      }
      head_ = head;
      reply(*peer, head);
      peer->Close();
    });
  }
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path = "/pic.jpg") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request head; REQUIRES: the client's Get has returned.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  PosixTcpStreamFactory factory_;
  std::unique_ptr<TcpStream> listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string head_;
};

// Sends all of bytes; false when the client went away.
bool SendAll(TcpStream& stream, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = stream.Send(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

ScriptedPeer::Reply Answer(const std::string& response) {
  return [response](TcpStream& stream, const std::string&) { SendAll(stream, response); };
}

std::string Response(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

TEST(CurlHttpGetter, SendsNoCacheHeadersAndReturnsTheWholeBody) {
  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  ScriptedPeer peer(Answer(Response(200, body)));
  CurlHttpGetter getter;
  ByteBuffer got;
  ASSERT_TRUE(got.Assign("xyz", 3));  // replaced, not appended to
  ASSERT_TRUE(getter.Get(peer.Url("/cgi/snap.jpg?res=1"), got));
  EXPECT_EQ(std::string(got.data(), got.data() + got.size()), body);
  const std::string head = peer.head();
  EXPECT_EQ(head.rfind("GET /cgi/snap.jpg?res=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nPragma: no-cache\r\n"), std::string::npos) << head;
}

TEST(CurlHttpGetter, StatusFromFourHundredUpIsAFailureWithAnEmptyBody) {
  const struct {
    int status;
    bool ok;
  } cases[] = {{200, true},  {203, true},  {299, true},  {399, true},  {400, false},
               {401, false}, {403, false}, {404, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedPeer peer(Answer(Response(c.status, "page body")));
    CurlHttpGetter getter;
    std::vector<uint8_t> got;
    EXPECT_EQ(testing::GetVector(getter, peer.Url(), got), c.ok);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.ok ? "page body" : "");
  }
}

TEST(CurlHttpGetter, BodiesOverSixtyFourMebibytesAreRefused) {
  const size_t cap = CurlHttpGetter::kMaxBodyBytes;
  const std::string exact(cap, 'j');
  const struct {
    const char* name;
    std::string response;
    bool ok;
  } cases[] = {
      // Refused from the announced length, before any body arrives.
      {"announced",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) +
           "\r\nConnection: close\r\n\r\nxyz",
       false},
      // No length announced: the transfer is cut once the cap is passed.
      {"unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact + "j", false},
      {"exactly at the cap", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Answer(c.response));
    CurlHttpGetter getter;
    std::vector<uint8_t> got;
    EXPECT_EQ(testing::GetVector(getter, peer.Url(), got), c.ok);
    EXPECT_EQ(got.size(), c.ok ? cap : 0u);
  }
}

// The next fetch of an address goes over the connection the camera kept open: this peer
// accepts one connection only, so a second one would never be answered.
TEST(CurlHttpGetter, NextFetchOfTheSameAddressReusesTheOpenConnection) {
  ScriptedPeer peer([](TcpStream& stream, const std::string&) {
    if (!SendAll(stream, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const long n = stream.Receive(buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    SendAll(stream, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
  });
  CurlHttpGetter getter;
  getter.stall_timeout_s = 2;
  std::vector<uint8_t> got;
  ASSERT_TRUE(testing::GetVector(getter, peer.Url(), got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "first");
  ASSERT_TRUE(testing::GetVector(getter, peer.Url(), got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "second");
}

TEST(CurlHttpGetter, OnlyWebAddressesAreFetchedEvenThroughRedirects) {
  CurlHttpGetter getter;
  std::vector<uint8_t> got;
  EXPECT_FALSE(testing::GetVector(getter, "file:///etc/hostname", got));
  EXPECT_FALSE(testing::GetVector(getter, "not an address", got));
  EXPECT_FALSE(testing::GetVector(getter, "", got));
  ScriptedPeer peer(Answer(Response(302, "", "Location: file:///etc/hostname\r\n")));
  EXPECT_FALSE(testing::GetVector(getter, peer.Url(), got));
  EXPECT_TRUE(got.empty());
}

TEST(CurlHttpGetter, RefusedConnectionFails) {
  uint16_t port = 0;
  {
    // A port that was free a moment ago and has no listener now.
    PosixTcpStreamFactory factory;
    auto listener = factory.Create();
    std::string address;
    ASSERT_TRUE(listener->Listen("127.0.0.1", 0));
    ASSERT_TRUE(listener->LocalAddress(address, port));
  }
  CurlHttpGetter getter;
  std::vector<uint8_t> got;
  EXPECT_FALSE(
      testing::GetVector(getter, "http://127.0.0.1:" + std::to_string(port) + "/snap.jpg", got));
}

TEST(CurlHttpGetter, TransferLimitEndsAFetchThatNeverCompletes) {
  // The peer sends headers and part of the body, then waits for the client to leave.
  ScriptedPeer peer([](TcpStream& stream, const std::string&) {
    SendAll(stream, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart");
    char c;
    while (stream.Receive(&c, 1) > 0) {
    }
  });
  CurlHttpGetter getter;
  getter.transfer_timeout_s = 1;
  std::vector<uint8_t> got;
  EXPECT_FALSE(testing::GetVector(getter, peer.Url(), got));
  EXPECT_TRUE(got.empty());
}

// A server that stops sending is given up once nothing arrived for the no-progress time, long
// before the transfer limit; the peer tells whether the client hung up first (it waits ten
// seconds, then gives up itself).
TEST(CurlHttpGetter, ServerThatSendsNothingMoreIsGivenUpAfterTheNoProgressTime) {
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"silent after the request", ""},
      {"stalls in the headers", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"stalls in the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool client_left = false;
    {
      ScriptedPeer peer([&](TcpStream& stream, const std::string&) {
        if (!SendAll(stream, c.sent)) return;
        char byte;
        long n = 0;
        while ((n = stream.Receive(&byte, 1)) > 0) {
        }
        client_left = n == 0;
      });
      CurlHttpGetter getter;
      getter.stall_timeout_s = 1;
      ByteBuffer got;
      EXPECT_FALSE(getter.Get(peer.Url(), got));
      EXPECT_TRUE(got.empty());
      peer.head();  // joins the peer
    }
    EXPECT_TRUE(client_left);
  }
}

}  // namespace
}  // namespace korvane
