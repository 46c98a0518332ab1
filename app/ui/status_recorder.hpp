#pragma once
// The response writer the route wrapper hands a handler: it passes everything through and
// remembers the status (for the access log) and whether a body has begun (for error replies).
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class statusRecorder final : public http::ResponseWriter {
 public:
  explicit statusRecorder(http::ResponseWriter& w) : w_(w) {}

  http::Header& header() override { return w_.header(); }
  void writeHeader(int status) override {
    code = status;
    w_.writeHeader(status);
  }
  base::Result<size_t> write(std::string_view data) override;
  // Streaming handlers always find a flush; it does nothing when the real writer cannot flush.
  bool canFlush() const override { return true; }
  base::Result<> flush() override;
  void abort() override { w_.abort(); }

  bool Written() const { return code != 0; }
  int Status() const { return code == 0 ? 200 : code; }

  // Whether the reply is under way (body bytes written or output flushed), and whether body
  // bytes were written whose last one was not a line feed.
  bool replyStarted() const { return bytes_ > 0 || flushed_; }
  bool inLine() const { return bytes_ > 0 && lastByte_ != '\n'; }
  size_t bodyBytes() const { return bytes_; }

  int code = 0;

 private:
  http::ResponseWriter& w_;
  size_t bytes_ = 0;
  bool flushed_ = false;
  char lastByte_ = 0;
};

}  // namespace velunor::ui
