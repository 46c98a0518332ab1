#pragma once
// Scans for the end of a run of plain bytes, thirty-two bytes a step on processors with AVX2,
// chosen at run time (the build targets processors without it too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELUNOR_AVX2_SCAN 1

namespace velunor::base {

inline bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Where the run from `i` ends: at the first byte `Stops` marks in its thirty-two (128 bytes a step
// while none does, then thirty-two to find it). The last partial step is left to the caller: the
// result is then where fewer than thirty-two bytes remain.
template <__m256i (*Stops)(const char*)>
__attribute__((target("avx2"))) size_t avx2RunEnd(std::string_view s, size_t i) {
  for (; i + 128 <= s.size(); i += 128) {
    const char* p = s.data() + i;
    const __m256i any = _mm256_or_si256(_mm256_or_si256(Stops(p), Stops(p + 32)), _mm256_or_si256(Stops(p + 64), Stops(p + 96)));
    if (_mm256_movemask_epi8(any)) break;
  }
  for (; i + 32 <= s.size(); i += 32)
    if (const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(Stops(s.data() + i))))
      return i + static_cast<size_t>(__builtin_ctz(mask));
  return i;
}

}  // namespace velunor::base
#endif
