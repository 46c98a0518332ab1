#pragma once
// Cookies: reading the Cookie header of a request and writing Set-Cookie fields.
#include <string>
#include <string_view>
#include <vector>

#include "net/http/header.hpp"

namespace velunor::http {

enum class SameSite { Default, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  int maxAge = 0;  // 0: no Max-Age attribute; below 0: "Max-Age=0" (delete now)
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::Default;

  // The Set-Cookie value ("token=abc; Path=/; HttpOnly; SameSite=Strict"); empty when the name is
  // not a valid cookie name.
  std::string toString() const;
};

// The cookies of every Cookie field in order; pairs that do not parse are skipped. With a name,
// only cookies of that name.
std::vector<Cookie> readCookies(const Header& header, std::string_view name = {});

}  // namespace velunor::http
