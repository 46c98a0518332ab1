#pragma once
// The stand-in model runner: the runner HTTP API over the built-in models and the model store.
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "runner/options.hpp"

namespace velunor::http {
class ResponseWriter;
struct Request;
}  // namespace velunor::http

namespace velunor::runner {

class Runner {
 public:
  explicit Runner(Options options);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Binds options.listen and serves in the background.
  base::Result<> listen();
  std::string address() const;  // "127.0.0.1:43127"
  int port() const;
  // Ends every request in flight (their contexts are cancelled) and stops serving.
  base::Result<> shutdown(const base::Context& ctx = base::Context::background());

  void handle(http::ResponseWriter& w, http::Request& r);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program: "velunor serve" runs until SIGINT or SIGTERM; anything else prints the usage and
// fails.
int Main(int argc, char** argv);

}  // namespace velunor::runner
