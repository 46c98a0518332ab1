#pragma once
// Beast's parser with the body handed to one function, framed or chunked alike. Only for the
// translation units that already use Beast (the server and the upstream client).
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>

namespace velunor::http::detail {

template <bool isRequest>
class BodyPieceParser : public boost::beast::http::basic_parser<isRequest> {
 protected:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;
  // Body bytes as they are parsed; how many of them were taken.
  virtual size_t take(string_view body) = 0;

 private:
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override { return take(body); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return take(body); }
  void on_finish_impl(error_code&) override {}
};

}  // namespace velunor::http::detail
