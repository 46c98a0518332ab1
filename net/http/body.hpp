#pragma once
// Message bodies read piece by piece: a request body as the server hands it to a handler, or an
// upload the client sends.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"

namespace velunor::http {

class Body {
 public:
  virtual ~Body() = default;
  // Reads up to buf.size() bytes into buf; 0 at the end of the body.
  virtual base::Result<size_t> read(std::span<char> buf) = 0;
  // Everything not read yet.
  virtual base::Result<std::string> readAll();
};

// A body held in memory.
class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> read(std::span<char> buf) override;
  base::Result<std::string> readAll() override;
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

std::shared_ptr<Body> stringBody(std::string data);
// A body produced by a callback with the contract of Body::read.
std::shared_ptr<Body> funcBody(std::function<base::Result<size_t>(std::span<char>)> read);

}  // namespace velunor::http
