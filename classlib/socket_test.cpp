// Sockets on 127.0.0.1 only, with ports the system picks.
#include <gtest/gtest.h>

#include <string>

#include "sorbel.h"

namespace {

// Startup and shutdown run once for the whole suite, while each test gets three new sockets that
// their destructors close. Tests that need a connection call connectPair themselves.
class Sockets : public ::testing::Test {
protected:
  static void SetUpTestSuite() { WSocketUtils::startup(); }
  static void TearDownTestSuite() { WSocketUtils::shutdown(); }

  // A listening server, a client connected to it and the accepted peer.
  void connectPair() {
    // The temporary has no open handle yet, so its destructor closes nothing; create then opens
    // the handle in the member. Port 0 is replaced there, so getPort is of use only afterwards.
    server = WServerSocket(WIPAddress("127.0.0.1", 0), 4);
    server.create();
    client = WSocket(WIPAddress("127.0.0.1", server.getPort()));
    client.create(false);
    // The system completes the connection in the listen queue, so connect returns before accept is
    // called and one thread is enough.
    client.connect();
    ASSERT_TRUE(server.accept(peer));
  }

  WServerSocket server;
  WSocket client;
  WSocket peer;
};

TEST_F(Sockets, ServerOnPortZeroReportsTheChosenPort) {
  WServerSocket s(WIPAddress("127.0.0.1", 0), 1);
  s.create();
  EXPECT_NE(s.getPort(), 0u);
  WIPAddress local;
  s.getLocalName(local);
  // Compares the stored port with the one the system reports for the handle.
  EXPECT_EQ(local.getPort(), s.getPort());
  EXPECT_STREQ(local.getIpAddressStr(), "127.0.0.1");
}

TEST_F(Sockets, LinesArriveWithoutCarriageReturnsAndWhole) {
  connectPair();
  // Longer than readln's block of 255, so the line has to be joined from two pieces.
  const std::string longLine(300, 'x');
  client.write("hi\r\n");
  client.writeln(longLine.c_str());
  client.writeln(WString("last"));
  WString line;
  ASSERT_TRUE(peer.readln(line));
  EXPECT_STREQ(line, "hi");
  ASSERT_TRUE(peer.readln(line));
  EXPECT_EQ(std::string(line), longLine);
  ASSERT_TRUE(peer.readln(line));
  EXPECT_STREQ(line, "last");

  // writeln ends with a line feed alone.
  client.writeln("ab");
  // Bytes already sent still arrive after the close. The loop below reads them first and ends only
  // through the exception with id -6.
  client.close();
  std::string raw;
  char buf[8];
  try {
    for (;;) raw.append(buf, peer.read(buf, sizeof buf, false));
  } catch (const WSocketException& e) {
    EXPECT_EQ(e.getId(), -6);
  }
  EXPECT_EQ(raw, "ab\n");
}

TEST_F(Sockets, AnUnfinishedLineIsLostWhenThePeerCloses) {
  connectPair();
  client.write("no end");
  client.close();
  WString line("before");
  // The six characters never reached a line feed, so the close makes readln answer false.
  EXPECT_FALSE(peer.readln(line));
}

TEST_F(Sockets, ReadingAndPeeking) {
  connectPair();
  ASSERT_TRUE(peer.setNonBlocking(true));
  char buf[16];
  // An idle non-blocking socket gives 0 and no exception, and the stored count becomes 0 too.
  EXPECT_EQ(peer.read(buf, sizeof buf, false), 0);
  EXPECT_EQ(peer.getEOFBytes(), 0u);

  // Back to blocking, so that the reads below wait for the data and cannot run ahead of it.
  ASSERT_TRUE(peer.setNonBlocking(false));
  client.write("abcd", 4);
  // The peek leaves its two bytes queued, which is why the next read still gets all four.
  EXPECT_EQ(peer.read(buf, 2, true), 2);
  EXPECT_EQ(peer.read(buf, 4, false), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(peer.getEOFBytes(), 4u);

  client.close();
  try {
    peer.read(buf, sizeof buf, false);
    FAIL() << "no exception";
  } catch (const WSocketException& e) {
    EXPECT_EQ(e.getId(), -6);
    EXPECT_STREQ(e.getMessage(), "Connection was closed.");
  }
}

TEST_F(Sockets, AReceiveTimeOutIsItsOwnError) {
  connectPair();
  // The socket stays blocking, so an elapsed wait has to surface as id -5 and not as the 0 of a
  // non-blocking read.
  ASSERT_TRUE(peer.setRecvTimeout(50));
  char buf[4];
  try {
    peer.read(buf, sizeof buf, false);
    FAIL() << "no exception";
  } catch (const WSocketException& e) {
    EXPECT_EQ(e.getId(), -5);
    EXPECT_STREQ(e.getMessage(), "Read timeout");
  }
}

TEST_F(Sockets, ConnectingToAClosedPortNamesAddressAndPort) {
  unsigned long port;
  {
    // Listens only to learn a port number. The destructor closes it at the end of the block, so
    // the connection below is refused.
    WServerSocket s(WIPAddress("127.0.0.1", 0), 1);
    s.create();
    port = s.getPort();
  }
  WSocket c(WIPAddress("127.0.0.1", port));
  c.create(false);
  try {
    c.connect();
    FAIL() << "connected";
  } catch (const WSocketException& e) {
    EXPECT_EQ(e.getId(), -2);
    EXPECT_EQ(std::string(e.getMessage()), "Cannot connect to 127.0.0.1:" + std::to_string(port));
    // Shows that the system's error code survived the formatting of the message.
    EXPECT_NE(e.getSysErrCode(), 0u);
  }
  // ping connects with a socket of its own to the address stored in c, so it meets the same
  // refusal.
  EXPECT_THROW(WSocketUtils::ping(c), WSocketException);
}

TEST_F(Sockets, BindingABusyPortFails) {
  WServerSocket first(WIPAddress("127.0.0.1", 0), 1);
  first.create();
  // create turns on address reuse, yet Linux still refuses to bind a port on which another socket
  // listens. The failure comes from bind, hence id -7.
  WServerSocket second(WIPAddress("127.0.0.1", first.getPort()), 1);
  try {
    second.create();
    FAIL() << "bound twice";
  } catch (const WSocketException& e) {
    EXPECT_EQ(e.getId(), -7);
    EXPECT_EQ(std::string(e.getMessage()),
              "Cannot bind to 127.0.0.1:" + std::to_string(first.getPort()));
  }
}

TEST_F(Sockets, NonBlockingAcceptWithNothingPendingAnswersFalse) {
  WServerSocket s(WIPAddress("127.0.0.1", 0), 1);
  s.create();
  ASSERT_TRUE(s.setNonBlocking(true));
  WSocket c;
  EXPECT_FALSE(s.accept(c));
  // When nothing is pending the client object must stay untouched.
  EXPECT_EQ(c.getHandle(), SORBEL_INVALID_SOCKET);
}

TEST_F(Sockets, GroupKeepsOnlyTheReadySocketsAfterWait) {
  connectPair();
  WServerSocket idle(WIPAddress("127.0.0.1", 0), 1);
  idle.create();
  WSocketGroup group;
  group.add(peer.getHandle());
  group.add(idle.getHandle());
  // A duplicate, which add ignores, so the size stays 2.
  group.add(peer.getHandle());
  EXPECT_EQ(group.size(), 2u);

  // A wait of 0 ms only looks. Neither socket is ready, so both are dropped and must be added
  // again below.
  EXPECT_EQ(group.wait(0), 0);
  EXPECT_EQ(group.size(), 0u);

  group.add(peer.getHandle());
  group.add(idle.getHandle());
  client.write("x");
  // Waits without limit until the byte arrives; only peer is then left in the group.
  EXPECT_EQ(group.wait(-1), 1);
  EXPECT_TRUE(group.isEvent(peer.getHandle()));
  EXPECT_FALSE(group.isEvent(idle.getHandle()));

  // A connection waiting to be accepted counts as ready too.
  group.removeAll();
  group.add(idle.getHandle());
  WSocket knock(WIPAddress("127.0.0.1", idle.getPort()));
  knock.create(false);
  // Nobody accepts this connection; being queued is enough to make the listener ready.
  knock.connect();
  EXPECT_EQ(group.wait(-1), 1);
  EXPECT_TRUE(group.isEvent(idle.getHandle()));
}

TEST(WSocketGroup, HoldsAtMost64AndRemovesInPlace) {
  WSocketGroup group;
  // Plain numbers will do as handles, because add, remove and isEvent only compare them. The 65th
  // finds the group full and is dropped.
  for (int i = 1; i <= 65; ++i) group.add(static_cast<WSocketHandle>(i));
  EXPECT_EQ(group.size(), 64u);
  EXPECT_TRUE(group.isEvent(static_cast<WSocketHandle>(64)));
  EXPECT_FALSE(group.isEvent(static_cast<WSocketHandle>(65)));
  group.remove(static_cast<WSocketHandle>(1));
  EXPECT_EQ(group.size(), 63u);
  EXPECT_FALSE(group.isEvent(static_cast<WSocketHandle>(1)));
  // Removing handle 1 freed a place, so 65 now fits and the size is 64 again.
  group.add(static_cast<WSocketHandle>(65));
  EXPECT_TRUE(group.isEvent(static_cast<WSocketHandle>(65)));
  WSocketGroup copy;
  copy = group;
  EXPECT_EQ(copy.size(), 64u);
}

TEST_F(Sockets, AddressesAndTheirTexts) {
  struct Case {
    const char* text;
    bool address;
  } cases[] = {{"127.0.0.1", true}, {"10.1.2.3", true}, {"255.255.255.255", false},
               {"not.an.address", false}};
  for (const Case& c : cases) EXPECT_EQ(WSocketUtils::isIpAddress(c.text), c.address) << c.text;
  // htonl puts the bytes into network order, so 0x01020304 lies in memory as 1, 2, 3, 4.
  EXPECT_EQ(WSocketUtils::ipAddr2NBO("1.2.3.4"), htonl(0x01020304u));
  EXPECT_STREQ(WSocketUtils::ipAddr2String(htonl(0x0a000001u)), "10.0.0.1");

  WIPAddress any("", 80);
  EXPECT_EQ(any.getIpAddress(), 0u);
  EXPECT_EQ(any.getPort(), 80u);
  WIPAddress dotted("192.168.1.9", 7);
  EXPECT_STREQ(dotted.getIpAddressStr(), "192.168.1.9");

  try {
    // The top-level name "invalid" is reserved and is never assigned to a host, so the lookup must
    // fail.
    WIPAddress bad("no-such-host.invalid", 1);
    FAIL() << "resolved";
  } catch (const WUnknownHostException& e) {
    EXPECT_EQ(e.getId(), -1);
    EXPECT_STREQ(e.getMessage(), "Cannot resolve host no-such-host.invalid");
  }

  WString host;
  WSocketUtils::getLocalHost(host);
  EXPECT_GT(host.length(), 0u);
  EXPECT_GE(host.getBufLength(), 128u);
}

TEST_F(Sockets, DatagramSocketsTakeATimeToLive) {
  WDatagramSocket d;
  // Opens a datagram socket without binding or connecting it: the options need only an open
  // handle, and no packet is sent.
  d.create(true);
  EXPECT_TRUE(d.setTTL(4));
  EXPECT_TRUE(d.setSendBufSize(8192));
  EXPECT_TRUE(d.setRecvBufSize(8192));
}

}  // namespace
