#pragma once
// A ResponseWriter that keeps what a handler wrote, for tests of handlers without a server.
#include <string>

#include "net/http/response_writer.hpp"

namespace velunor::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int status) override;
  base::Result<size_t> write(std::string_view data) override;
  bool canFlush() const override { return true; }
  base::Result<> flush() override;
  void abort() override { aborted = true; }

  // The header as it was when the status was written (the live one before that).
  const Header& resultHeader() const { return wroteHeader ? sent_ : header_; }

  int code = 200;
  std::string body;
  bool wroteHeader = false;
  bool flushed = false;
  bool aborted = false;

 private:
  Header header_;
  Header sent_;
};

}  // namespace velunor::http
