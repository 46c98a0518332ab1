#include "app/webview/binding.hpp"

#include <atomic>

#include "base/json.hpp"

namespace velunor::webview {

struct Reply::State {
  Settle settle;
  std::atomic<bool> done{false};
};

Reply::Reply(Settle settle) : s_(std::make_shared<State>()) { s_->settle = std::move(settle); }

void Reply::value(const nlohmann::json& v) const {
  if (s_->done.exchange(true)) return;
  s_->settle(0, base::json::write(v));
}

void Reply::error(const std::string& text) const {
  if (s_->done.exchange(true)) return;
  s_->settle(-1, base::json::write(nlohmann::json(text)));
}

namespace detail {

std::string mismatchText(const nlohmann::json& v, const char* typeName) {
  std::string kind;
  if (v.is_string()) kind = "string";
  else if (v.is_number()) kind = "number " + base::json::write(v);
  else if (v.is_boolean()) kind = "bool";
  else if (v.is_array()) kind = "array";
  else if (v.is_object()) kind = "object";
  else kind = "null";
  return "json: cannot unmarshal " + kind + " into value of type " + typeName;
}

base::Result<nlohmann::json> parseParams(const std::string& params) {
  auto v = base::json::parse(params);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return base::fail(mismatchText(*v, "[]json.RawMessage"));
  return std::move(*v);
}

void answer(const Reply& reply, const nlohmann::json& value) { reply.value(value); }

}  // namespace detail

Registry& Registry::process() {
  static Registry r;
  return r;
}

uintptr_t Registry::storeDispatch(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  while (dispatch_.contains(counter_)) ++counter_;
  dispatch_[counter_] = std::move(fn);
  return counter_;
}

void Registry::runDispatch(uintptr_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    auto it = dispatch_.find(id);
    if (it == dispatch_.end()) return;
    fn = std::move(it->second);
    dispatch_.erase(it);
  }
  fn();
}

uintptr_t Registry::storeBinding(CallAdapter adapter) {
  std::lock_guard lk(mu_);
  while (bindings_.contains(counter_)) ++counter_;
  bindings_[counter_] = std::move(adapter);
  return counter_;
}

CallAdapter Registry::binding(uintptr_t id) {
  std::lock_guard lk(mu_);
  auto it = bindings_.find(id);
  return it == bindings_.end() ? CallAdapter() : it->second;
}

}  // namespace velunor::webview
