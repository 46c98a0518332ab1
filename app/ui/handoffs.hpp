#pragma once
// The table of pending hand-offs of the hidden browser to the user, safe for concurrent use.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velunor::ui {

struct computerHandoff;

class HandoffTable {
 public:
  std::shared_ptr<computerHandoff> load(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(id);
    return it == m_.end() ? nullptr : it->second;
  }
  void store(const std::string& id, std::shared_ptr<computerHandoff> h) {
    std::lock_guard lk(mu_);
    m_[id] = std::move(h);
  }
  void erase(const std::string& id) {
    std::lock_guard lk(mu_);
    m_.erase(id);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<computerHandoff>> m_;
};

}  // namespace velunor::ui
