/*
 * These tests pin down both layers of the address policy. The first feeds texts straight to
 * restrictedAddressKind, with no resolver involved. The other two go through publicAddress, which
 * resolves the host first, and compare the whole error message as well as its kind. The last one
 * replaces the process's source of local addresses and puts the old one back before its final
 * check, so the order of its statements matters.
 */
#include "net/http/address_policy.hpp"

#include <gtest/gtest.h>

#include "platform/lan.hpp"

namespace velunor::http {
namespace {

TEST(AddressPolicy, KindsOfAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string_view> kind;
  };
  // An empty optional is expected for public addresses and for "example.com" alike, so nullopt by
  // itself does not prove that a text is a public address.
  const std::optional<std::string_view> pub;
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", "loopback address"},
           {"127.255.0.9", "loopback address"},
           {"::1", "loopback address"},
           {"[::1]", "loopback address"},
           {"::ffff:127.0.0.1", "loopback address"},
           {"::ffff:7f00:1", "loopback address"},
           {"::127.0.0.1", "loopback address"},
           {"0.0.0.0", "unspecified address"},
           {"0.1.2.3", "unspecified address"},
           {"::", "unspecified address"},
           {"::ffff:0.0.0.0", "unspecified address"},
           {"10.0.0.1", "private address"},
           {"172.16.0.1", "private address"},
           {"172.31.255.255", "private address"},
           {"192.168.1.1", "private address"},
           {"::ffff:192.168.1.1", "private address"},
           {"169.254.169.254", "link-local address"},
           {"fe80::1", "link-local address"},
           {"febf::1", "link-local address"},
           {"fe80::1%eth0", "link-local address"},
           {"100.64.0.1", "shared (CGNAT) address"},
           {"100.127.255.255", "shared (CGNAT) address"},
           {"fc00::1", "unique-local address"},
           {"fd12:3456::1", "unique-local address"},
           // The neighbours of each range are public.
           {"172.15.255.255", pub},
           {"172.32.0.0", pub},
           {"100.63.255.255", pub},
           {"100.128.0.0", pub},
           {"169.253.0.1", pub},
           {"11.0.0.1", pub},
           {"1.1.1.1", pub},
           {"fec0::1", pub},
           {"fe00::1", pub},
           {"2001:db8::1", pub},
           {"::ffff:8.8.8.8", pub},
           {"example.com", pub},
       }) {
    EXPECT_EQ(restrictedAddressKind(c.address), c.kind) << c.address;
  }
}

// Every spelling the resolver reads as this machine is refused, named as written and as resolved.
TEST(AddressPolicy, RefusesEverySpellingOfThisMachine) {
  // Spelled out here in full, so that a change to the default wording shows up as a failure.
  const std::string note = "(only configured services may be reached on this machine's own or private network)";
  struct Case {
    const char* host;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", "refusing to connect to 127.0.0.1: loopback address " + note},
           {"0x7f000001", "refusing to connect to 0x7f000001 (127.0.0.1): loopback address " + note},
           {"2130706433", "refusing to connect to 2130706433 (127.0.0.1): loopback address " + note},
           {"127.1", "refusing to connect to 127.1 (127.0.0.1): loopback address " + note},
           {"017700000001", "refusing to connect to 017700000001 (127.0.0.1): loopback address " + note},
           {"[::ffff:127.0.0.1]", "refusing to connect to ::ffff:127.0.0.1: loopback address " + note},
           {"localhost", "refusing to connect to localhost: loopback address " + note},
           {"api.localhost", "refusing to connect to api.localhost: loopback address " + note},
           {"0", "refusing to connect to 0 (0.0.0.0): unspecified address " + note},
           {"10.1", "refusing to connect to 10.1 (10.0.0.1): private address " + note},
           {"[::ffff:10.0.0.1]", "refusing to connect to ::ffff:10.0.0.1: private address " + note},
           {"[fe80::1]", "refusing to connect to fe80::1: link-local address " + note},
       }) {
    auto got = publicAddress(c.host);
    // The assertion ends the test on a success, since the lines below read an error that only a
    // failed result holds.
    ASSERT_FALSE(got) << c.host << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(got.error().is(base::ErrorKind::PermissionDenied));
  }
  auto open = publicAddress("8.8.8.8");
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(*open, "8.8.8.8");
  // An error becomes the empty string here and so fails the comparison. The brackets are gone from
  // the address handed back.
  EXPECT_EQ(publicAddress("[2001:4860::8888]").value_or(""), "2001:4860::8888");
}

// A public address of one of this machine's interfaces reaches its services as loopback does.
TEST(AddressPolicy, RefusesThisMachinesOwnPublicAddresses) {
  auto old = platform::setLocalAddressSource({[] { return std::optional<std::string>("203.0.113.7"); },
                                              [] { return std::vector<std::string>{"203.0.113.7", "192.168.1.4"}; },
                                              [] { return std::vector<std::string>{"2001:db8::7"}; }});
  // The IPv4-mapped and decimal spellings must match the plain entry in the list: 203*2^24 +
  // 113*2^8 + 7 is 3405803783.
  for (const auto& [host, shown] : std::vector<std::pair<std::string, std::string>>{
           {"203.0.113.7", "203.0.113.7"},
           {"[::ffff:203.0.113.7]", "::ffff:203.0.113.7"},
           {"3405803783", "3405803783 (203.0.113.7)"},
           {"[2001:db8::7]", "2001:db8::7"},
           {"[2001:db8:0::7]", "2001:db8:0::7 (2001:db8::7)"}}) {
    auto got = publicAddress(host, "a note");
    ASSERT_FALSE(got) << host << " gave " << *got;
    EXPECT_EQ(got.error().message(), "refusing to connect to " + shown + ": this machine's own address (a note)");
    EXPECT_TRUE(got.error().is(base::ErrorKind::PermissionDenied));
  }
  // Whole addresses are compared, so one that differs only in its last number passes.
  EXPECT_EQ(publicAddress("203.0.113.8").value_or(""), "203.0.113.8") << "a neighbour is someone else";
  platform::setLocalAddressSource(old);
  // With the old source back the same address is accepted, which shows that the refusals came from
  // the interface list and not from its range.
  EXPECT_EQ(publicAddress("203.0.113.7").value_or(""), "203.0.113.7");
}

}  // namespace
}  // namespace velunor::http
