#include "api/stream_line.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json.hpp"
#include "base/simd.hpp"
#include "base/text.hpp"

namespace velunor::api {

namespace {

using OJson = nlohmann::ordered_json;

#if defined(VELUNOR_AVX2_SCAN)
// The bytes that end a string's run of plain ones (a quote, a backslash, or a byte below 0x20 or
// from 0x80 up, both below 0x20 as signed bytes), thirty-two at a time on processors with AVX2.
__attribute__((target("avx2"))) inline __m256i stringStops(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
                         _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
}

#endif

// Objects, arrays, strings, literals and integers of up to 18 digits, nested at most this deep,
// in valid UTF-8. Anything else (fractions, exponents, long or malformed numbers, a repeated key,
// a lone surrogate, a control character in a string, trailing bytes) is left to the general parser.
constexpr int kMaxDepth = 32;

class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  bool whole(OJson& out) {
    space();
    if (!value(out, 1)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  bool more() const { return i_ < s_.size(); }
  char peek() const { return s_[i_]; }

  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  bool value(OJson& out, int depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{':
        return depth <= kMaxDepth && object(out, depth);
      case '[':
        return depth <= kMaxDepth && array(out, depth);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", OJson(true), out);
      case 'f':
        return literal("false", OJson(false), out);
      case 'n':
        return literal("null", OJson(nullptr), out);
      default:
        return integer(out);
    }
  }

  bool literal(std::string_view word, OJson v, OJson& out) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out = std::move(v);
    return true;
  }

  bool object(OJson& out, int depth) {
    ++i_;
    out = OJson::object();
    space();
    if (more() && peek() == '}') {
      ++i_;
      return true;
    }
    base::json::OrderedKeys keys(out);
    for (;;) {
      space();
      if (!more() || peek() != '"') return false;
      std::string key;
      if (!string(key) || keys.find(key)) return false;
      space();
      if (!more() || peek() != ':') return false;
      ++i_;
      space();
      OJson& v = keys.add(std::move(key));
      if (!value(v, depth + 1)) return false;
      space();
      if (!more()) return false;
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() != '}') return false;
      ++i_;
      return true;
    }
  }

  bool array(OJson& out, int depth) {
    ++i_;
    out = OJson::array();
    space();
    if (more() && peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      space();
      OJson v;
      if (!value(v, depth + 1)) return false;
      out.push_back(std::move(v));
      space();
      if (!more()) return false;
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() != ']') return false;
      ++i_;
      return true;
    }
  }

  bool integer(OJson& out) {
    const bool negative = peek() == '-';
    if (negative) ++i_;
    const size_t digits = i_;
    while (more() && peek() >= '0' && peek() <= '9') ++i_;
    const size_t n = i_ - digits;
    if (n == 0 || n > 18 || (n > 1 && s_[digits] == '0')) return false;
    if (more() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
    int64_t v = 0;
    for (size_t k = digits; k < i_; ++k) v = v * 10 + (s_[k] - '0');
    if (negative) out = OJson(static_cast<int64_t>(-v));
    else out = OJson(static_cast<uint64_t>(v));
    return true;
  }

  bool hex4(uint32_t& cp) {
    if (s_.size() - i_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // At the opening quote; the runs between escapes are copied whole. Bytes from 0x80 up stop the
  // scan only to be checked as UTF-8, so the line needs no pass of its own for that.
  bool string(std::string& out) {
    ++i_;
    size_t run = i_;
    for (;;) {
      static constexpr auto plain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
        return t;
      }();
      // Eight bytes at a time while all are ASCII and none is a quote, a backslash or below 0x20.
      auto plainWord = [](uint64_t w) {
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
        auto hasZero = [&](uint64_t v) { return ((v - ones) & ~v & high) != 0; };
        return !(w & high) && ((w - ones * 0x20) & ~w & high) == 0 && !hasZero(w ^ (ones * '"')) &&
               !hasZero(w ^ (ones * '\\'));
      };
#if defined(VELUNOR_AVX2_SCAN)
      // Short strings (most lines' keys and tokens) stay on SSE2: they would not fill a step.
      if (s_.size() - i_ >= 256 && base::hasAvx2()) i_ = base::avx2RunEnd<stringStops>(s_, i_);
#endif
#if defined(__SSE2__)
      // A quote, a backslash, or a byte below 0x20 or from 0x80 up (both below 0x20 as signed
      // bytes) ends the run. Sixty-four bytes a step while none does, then sixteen to find where.
      const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
      auto stops = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + at));
        return _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      };
      for (; i_ + 64 <= s_.size(); i_ += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(stops(i_), stops(i_ + 16)), _mm_or_si128(stops(i_ + 32), stops(i_ + 48)));
        if (_mm_movemask_epi8(any)) break;
      }
      for (; i_ + 16 <= s_.size(); i_ += 16) {
        if (const int mask = _mm_movemask_epi8(stops(i_))) {
          i_ += static_cast<size_t>(__builtin_ctz(mask));
          break;
        }
      }
#endif
      for (uint64_t w; i_ + 8 <= s_.size() && (std::memcpy(&w, s_.data() + i_, 8), plainWord(w));) i_ += 8;
      while (more() && plain[static_cast<unsigned char>(peek())]) ++i_;
      if (!more()) return false;
      if (static_cast<unsigned char>(peek()) >= 0x80) {
        // Invalid UTF-8 goes to the general parser, which says what is wrong.
        auto [r, n] = base::decodeRune(s_, i_);
        if (r == 0xFFFD && n == 1) return false;
        i_ += n;
        continue;
      }
      out.append(s_, run, i_ - run);
      if (static_cast<unsigned char>(peek()) < 0x20) return false;
      if (peek() == '"') {
        ++i_;
        return true;
      }
      ++i_;  // the backslash
      if (!more()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          base::appendRune(out, cp);
          break;
        }
        default:
          return false;
      }
      run = i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

base::Result<nlohmann::ordered_json> parseStreamLine(std::string_view line) {
  // Outside strings the reader takes ASCII only, and inside them valid UTF-8 only.
  if (OJson v; reader(line).whole(v)) return v;
  return base::json::parseOrdered(line);
}

}  // namespace velunor::api
