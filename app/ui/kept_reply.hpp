#pragma once
// A reply's bytes kept for the version of the data they were made from, shared by the handler
// threads: a route answers from it while the version holds and makes the bytes again when it has
// moved on.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velunor::ui {

class KeptReply {
 public:
  // The bytes made at `version`; null when none are kept for it.
  std::shared_ptr<const std::string> at(uint64_t version) const {
    std::lock_guard lk(mu_);
    return version == version_ ? body_ : nullptr;
  }
  // Keeps bytes made from data read after `version` was taken, unless bytes of a later version are
  // kept already (a slower reader of older data must not replace them).
  void keep(uint64_t version, std::shared_ptr<const std::string> body) {
    std::lock_guard lk(mu_);
    if (body_ && version < version_) return;
    version_ = version;
    body_ = std::move(body);
  }

 private:
  mutable std::mutex mu_;
  uint64_t version_ = 0;
  std::shared_ptr<const std::string> body_;
};

}  // namespace velunor::ui
