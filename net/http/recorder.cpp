/*
 * Records a reply in memory; write and flush go through writeHeader(200), which counts only if no
 * status was set before.
 */
#include "net/http/recorder.hpp"

namespace velunor::http {

void ResponseRecorder::writeHeader(int status) {
  if (wroteHeader) return;
  wroteHeader = true;
  code = status;
  // A copy, so later changes to header_ don't reach the recorded result.
  sent_ = header_;
}

base::Result<size_t> ResponseRecorder::write(std::string_view data) {
  if (aborted) return base::fail("http: response aborted", base::ErrorKind::Io);
  writeHeader(200);
  body.append(data);
  return data.size();
}

base::Result<> ResponseRecorder::flush() {
  writeHeader(200);
  flushed = true;
  return {};
}

}  // namespace velunor::http
