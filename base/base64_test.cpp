#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace velunor::base::base64 {
namespace {

TEST(Base64, EncodesAndDecodesEachAlphabet) {
  struct Case {
    std::string data;
    Encoding enc;
    std::string text;
  } cases[] = {
      {"", StdEncoding, ""},
      {"f", StdEncoding, "Zg=="},
      {"fo", StdEncoding, "Zm8="},
      {"foo", StdEncoding, "Zm9v"},
      {"foobar", StdEncoding, "Zm9vYmFy"},
      {"f", RawStdEncoding, "Zg"},
      {"fo", RawStdEncoding, "Zm8"},
      {"\xfb\xff\xbf", StdEncoding, "+/+/"},
      {"\xfb\xff\xbf", URLEncoding, "-_-_"},
      {"\xfb\xff", URLEncoding, "-_8="},
      {"\xfb\xff", RawURLEncoding, "-_8"},
      {std::string("\0\x01\x02", 3), StdEncoding, "AAEC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.data, c.enc), c.text);
    auto back = decode(c.text, c.enc);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.data) << c.text;
  }
}

TEST(Base64, SkipsLineBreaks) {
  auto d = decode("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, "foobar");
}

TEST(Base64, RejectsMalformedInput) {
  struct Case {
    std::string text;
    Encoding enc;
    std::string err;
  } cases[] = {
      {"Zg", StdEncoding, "illegal base64 data at input byte 0"},     // padding missing
      {"Zg=", StdEncoding, "illegal base64 data at input byte 3"},    // padding short
      {"Zg==", RawStdEncoding, "illegal base64 data at input byte 2"},  // padding refused
      {"Z===", StdEncoding, "illegal base64 data at input byte 1"},
      {"Zg==Zg==", StdEncoding, "illegal base64 data at input byte 4"},
      {"Zm9v!", StdEncoding, "illegal base64 data at input byte 4"},
      {"-_8=", StdEncoding, "illegal base64 data at input byte 0"},
      {"+/8=", URLEncoding, "illegal base64 data at input byte 0"},
      {"Z", RawStdEncoding, "illegal base64 data at input byte 1"},
  };
  for (const auto& c : cases) {
    auto d = decode(c.text, c.enc);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message(), c.err) << c.text;
  }
}

}  // namespace
}  // namespace velunor::base::base64
