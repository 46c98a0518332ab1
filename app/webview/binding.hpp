#pragma once
// Program functions callable from the page: the page passes its arguments as a JSON array, each
// is decoded into the type of its parameter, and the function's result is the JSON answer. The
// parameter and result types decide the rules:
//   - the count must match exactly; a last parameter `Variadic<T>` takes any further arguments;
//   - a function's result is its answer (void answers null), `base::Result<void>` answers null or
//     fails with its error, `base::Result<T>` answers its value or fails with its error;
//   - a function whose first parameter is `Reply` answers later, from any thread, through it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velunor::webview {

// The answer of one page call: status 0 resolves the page's promise with the JSON text, anything
// else rejects it.
using Settle = std::function<void(int status, const std::string& json)>;

// The later answer of a call. Copyable; the first answer counts, later ones are dropped.
class Reply {
 public:
  explicit Reply(Settle settle);
  void value(const nlohmann::json& v) const;
  void error(const std::string& text) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

template <class T>
struct Variadic {
  std::vector<T> items;
};

// The adapter of one bound function: runs it with the request's JSON array and settles the call.
using CallAdapter = std::function<void(const std::string& params, Reply reply)>;

namespace detail {

template <class T> struct isVariadic : std::false_type {};
template <class T> struct isVariadic<Variadic<T>> : std::true_type {
  using element = T;
};
template <class T> struct isResult : std::false_type {};
template <class T> struct isResult<base::Result<T>> : std::true_type {
  using valueType = T;
};

// "json: cannot unmarshal <kind> into value of type <name>" and the like.
std::string mismatchText(const nlohmann::json& v, const char* typeName);
base::Result<nlohmann::json> parseParams(const std::string& params);
inline constexpr const char* kArgumentsMismatch = "function arguments mismatch";

template <class T>
const char* typeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_integral_v<T>) return "int";
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else return "object";
}

template <class T>
base::Result<T> decode(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else {
    if (v.is_null()) return T{};  // null leaves the zero value
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return base::fail(mismatchText(v, "bool"));
      return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (v.is_number_integer()) return v.get<T>();
      if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<T>(d);
      }
      return base::fail(mismatchText(v, "int"));
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return base::fail(mismatchText(v, "float64"));
      return v.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return base::fail(mismatchText(v, "string"));
      return v.get<std::string>();
    } else {
      try {
        return v.get<T>();
      } catch (const std::exception&) {
        return base::fail(mismatchText(v, typeName<T>()));
      }
    }
  }
}

template <class F> struct signature : signature<decltype(&F::operator())> {};
template <class C, class R, class... A> struct signature<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A> struct signature<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A> struct signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};

template <class Tuple, size_t... I>
base::Result<Tuple> decodeAll(const nlohmann::json& arr, std::index_sequence<I...>) {
  Tuple out;
  std::string err;
  [[maybe_unused]] auto one = [&](auto& slot, size_t i) {
    using T = std::decay_t<decltype(slot)>;
    if (!err.empty()) return;
    if constexpr (isVariadic<T>::value) {
      for (size_t k = i; k < arr.size(); ++k) {
        auto d = decode<typename isVariadic<T>::element>(arr[k]);
        if (!d) {
          err = d.error().message();
          return;
        }
        slot.items.push_back(std::move(*d));
      }
    } else {
      auto d = decode<T>(arr[i]);
      if (!d) {
        err = d.error().message();
        return;
      }
      slot = std::move(*d);
    }
  };
  (one(std::get<I>(out), I), ...);
  if (!err.empty()) return base::fail(err);
  return out;
}

template <class Tuple>
constexpr bool lastIsVariadic() {
  if constexpr (std::tuple_size_v<Tuple> == 0) return false;
  else return isVariadic<std::tuple_element_t<std::tuple_size_v<Tuple> - 1, Tuple>>::value;
}

void answer(const Reply& reply, const nlohmann::json& value);

template <class Tuple>
constexpr bool firstIsReply() {
  if constexpr (std::tuple_size_v<Tuple> == 0) return false;
  else return std::is_same_v<std::tuple_element_t<0, Tuple>, Reply>;
}

template <class Tuple> struct tail;
template <class H, class... T> struct tail<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

}  // namespace detail

// Wraps a function (or lambda) in its call adapter.
template <class F>
CallAdapter adapt(F fn) {
  using Sig = detail::signature<F>;
  using R = typename Sig::result;
  using All = typename Sig::args;
  return [fn = std::move(fn)](const std::string& params, Reply reply) mutable {
    constexpr bool async = detail::firstIsReply<All>();
    auto arr = detail::parseParams(params);
    if (!arr) {
      reply.error(arr.error().message());
      return;
    }
    auto call = [&](auto argsTag) {
      using Args = typename decltype(argsTag)::type;
      constexpr size_t n = std::tuple_size_v<Args>;
      constexpr bool variadic = detail::lastIsVariadic<Args>();
      if (variadic ? arr->size() < n - 1 : arr->size() != n) {
        reply.error(detail::kArgumentsMismatch);
        return;
      }
      auto decoded = detail::decodeAll<Args>(*arr, std::make_index_sequence<n>{});
      if (!decoded) {
        reply.error(decoded.error().message());
        return;
      }
      if constexpr (async) {
        static_assert(std::is_void_v<R>, "a function answering through Reply returns nothing");
        std::apply([&](auto&&... a) { fn(reply, std::move(a)...); }, std::move(*decoded));
      } else if constexpr (std::is_void_v<R>) {
        std::apply(fn, std::move(*decoded));
        detail::answer(reply, nullptr);
      } else if constexpr (detail::isResult<R>::value) {
        R r = std::apply(fn, std::move(*decoded));
        if (!r) {
          reply.error(r.error().message());
        } else if constexpr (std::is_void_v<typename detail::isResult<R>::valueType>) {
          detail::answer(reply, nullptr);
        } else {
          detail::answer(reply, nlohmann::json(*r));
        }
      } else {
        detail::answer(reply, nlohmann::json(std::apply(fn, std::move(*decoded))));
      }
    };
    if constexpr (async) {
      call(std::type_identity<typename detail::tail<All>::type>{});
    } else {
      call(std::type_identity<All>{});
    }
  };
}

// The process's table of dispatched work and bound adapters, under one lock and one id counter.
// An id stays with its entry until the entry is taken out; the counter stays on the last id
// handed out, so a finished id is handed out again next.
class Registry {
 public:
  static Registry& process();

  uintptr_t storeDispatch(std::function<void()> fn);
  // Takes the entry out and runs it (nothing when the id holds none).
  void runDispatch(uintptr_t id);
  uintptr_t storeBinding(CallAdapter adapter);
  CallAdapter binding(uintptr_t id);

 private:
  std::mutex mu_;
  uintptr_t counter_ = 0;
  std::map<uintptr_t, std::function<void()>> dispatch_;
  std::map<uintptr_t, CallAdapter> bindings_;
};

}  // namespace velunor::webview
