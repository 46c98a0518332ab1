/*
 * Implements piecewise bodies: the general readAll drains read until it returns 0, StringBody
 * serves from memory, and FuncBody forwards to a callback.
 */
#include "net/http/body.hpp"

#include <cstring>

namespace velunor::http {

base::Result<std::string> Body::readAll() {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = read(buf);
    // Pieces collected so far are dropped; the caller gets the error alone.
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

base::Result<size_t> StringBody::read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size() - pos_);
  if (n) std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Result<std::string> StringBody::readAll() {
  // An untouched body gives up its string without a copy.
  std::string out = pos_ == 0 ? std::move(data_) : data_.substr(pos_);
  // Clearing both keeps pos_ within data_, so later reads return 0 instead of wrapping the
  // subtraction.
  data_.clear();
  pos_ = 0;
  return out;
}

std::shared_ptr<Body> stringBody(std::string data) { return std::make_shared<StringBody>(std::move(data)); }

namespace {
class FuncBody final : public Body {
 public:
  explicit FuncBody(std::function<base::Result<size_t>(std::span<char>)> fn) : fn_(std::move(fn)) {}
  base::Result<size_t> read(std::span<char> buf) override { return fn_(buf); }

 private:
  std::function<base::Result<size_t>(std::span<char>)> fn_;
};
}  // namespace

std::shared_ptr<Body> funcBody(std::function<base::Result<size_t>(std::span<char>)> read) {
  return std::make_shared<FuncBody>(std::move(read));
}

}  // namespace velunor::http
