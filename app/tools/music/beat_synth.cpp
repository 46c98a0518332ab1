/*
 * Synthesises a drum, bass and melody loop from plain arithmetic and returns it as the bytes of a
 * mono 16-bit WAV. resolveBeatSettings first turns the option words into frequencies, levels and
 * hit counts; buildBeatWavAdvanced then walks the beats and lets the voice functions add into one
 * shared buffer of doubles. The buffer is scaled only at the end, once its peak is known, so
 * voices may overlap and exceed 1 on the way. No random source is used, so equal arguments give
 * equal bytes.
 */
#include "app/tools/music/beat_synth.hpp"

#include <cmath>
#include <numbers>

#include "base/text.hpp"

namespace velunor::tools {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

std::string word(const std::string& s) { return base::toLowerAscii(base::trimSpace(s)); }

// Runs `sample(i, t)` over the voice's window of the mix.
template <class F>
void addVoice(std::vector<double>& mix, int64_t start, int64_t length, F&& sample) {
  // A voice that would start before the mix is dropped whole; one that runs past the end is cut
  // there, so callers need not check the last beat.
  if (start < 0 || length <= 0) return;
  int64_t end = std::min<int64_t>(start + length, int64_t(mix.size()));
  // `i` counts from the start of the mix, while `t` is seconds since the voice began, so each
  // voice starts its wave and decay afresh.
  for (int64_t i = start; i < end; ++i) mix[size_t(i)] += sample(i, double(i - start) / kBeatSampleRate);
}

}  // namespace

void addToneVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a) {
  // The decay is per second: after half a second exp(-3) leaves about 5% of the level.
  addVoice(mix, start, length, [&](int64_t, double t) { return a * std::sin(kTwoPi * f * t) * std::exp(-6 * t); });
}

void addNoiseVoice(std::vector<double>& mix, int64_t start, int64_t length, double a) {
  // A hash of the sample's index: the same beat every time.
  addVoice(mix, start, length, [&](int64_t i, double) {
    double x = std::sin(12.9898 * double(i)) * 43758.5453;
    double frac = x - std::floor(x);
    // frac lies in 0..1, so 2 * frac - 1 spans -1..1. The decay follows the share of `length` that
    // has passed, so a noise of any length fades to about exp(-10) at its end.
    return a * (2 * frac - 1) * std::exp(-10 * double(i - start) / double(length));
  });
}

void addBassVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a) {
  addVoice(mix, start, length, [&](int64_t, double t) {
    // The second sine is an octave below the note at a quarter of its level.
    return a * (std::sin(kTwoPi * f * t) + 0.25 * std::sin(kTwoPi * (0.5 * f) * t)) * std::exp(-2.8 * t);
  });
}

void addPadVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a) {
  addVoice(mix, start, length, [&](int64_t, double t) {
    // The partial at 1.5 times the frequency is a fifth above. This is the slowest decay of the
    // pitched voices, so the pad holds its sound while plucks die away.
    return a * (0.45 * std::sin(kTwoPi * f * t) + 0.2 * std::sin(kTwoPi * (1.5 * f) * t)) * std::exp(-0.8 * t);
  });
}

void addPluckVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a) {
  addVoice(mix, start, length, [&](int64_t, double t) {
    return a * (std::sin(kTwoPi * f * t) + 0.12 * std::sin(kTwoPi * (2 * f) * t)) * std::exp(-8.5 * t);
  });
}

void addBellVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a) {
  addVoice(mix, start, length, [&](int64_t, double t) {
    // The upper partials are not whole multiples, which gives the metallic ring: a 200 Hz note
    // also sounds 402 and 624 Hz.
    return a *
           (0.8 * std::sin(kTwoPi * f * t) + 0.25 * std::sin(kTwoPi * (2.01 * f) * t) +
            0.1 * std::sin(kTwoPi * (3.12 * f) * t)) *
           std::exp(-4.2 * t);
  });
}

// The order of the blocks matters: texture sets the hat and snare levels, then energy and
// variation scale them. Dark, low and sparse together give a hat level of 0.08 * 0.78 * 0.8 =
// 0.04992.
beatSettings resolveBeatSettings(int64_t samplesPerBeat, const std::string& style, const std::string& groove,
                                 const std::string& variation, const beatWavOptions& opts) {
  struct styleRow {
    const char* name;
    double bass, hat, kick, snare, root;
    const char* melody;
  };
  // The unnamed first row serves a blank style and any style not in the table.
  static constexpr styleRow kStyles[] = {
      {"", 92, 8200, 58, 180, 220, "pluck"},           {"dnb", 92, 11800, 50, 175, 196, "arp"},
      {"pop", 98, 9800, 62, 198, 261.63, "pluck"},     {"lofi", 87, 7200, 56, 145, 220, "piano"},
      {"trap", 82, 11000, 52, 160, 207.65, "pluck"},   {"drill", 76, 10800, 48, 150, 233.08, "pluck"},
      {"house", 110, 9600, 64, 210, 261.63, "arp"},    {"ambient", 65, 5200, 42, 108, 174.61, "pad"},
      {"afrobeats", 104, 9800, 60, 170, 246.94, "arp"}, {"cinematic", 70, 6000, 46, 120, 196, "pad"},
  };
  const styleRow* row = &kStyles[0];
  for (const auto& r : kStyles) {
    if (word(style) == r.name) row = &r;
  }
  beatSettings s{};
  s.bassHz = row->bass;
  s.hatHz = row->hat;
  s.kickHz = row->kick;
  s.snareHz = row->snare;
  s.melodyRootHz = row->root;

  std::string texture = word(opts.texture);
  s.hatLevel = 0.12;
  s.snareNoiseLevel = 0.42;
  if (texture == "bright") {
    s.hatHz *= 1.12;
    s.hatLevel = 0.16;
  } else if (texture == "airy") {
    s.bassHz *= 0.94;
    s.hatLevel = 0.14;
  } else if (texture == "dark") {
    s.hatHz *= 0.78;
    s.hatLevel = 0.08;
    s.snareNoiseLevel = 0.3864;
  }

  std::string energy = word(opts.energy);
  if (energy == "low") {
    s.kickLevel = 0.6724;
    s.hatLevel *= 0.78;
    s.snareNoiseLevel *= 0.84;
    s.melodyLevel = 0.05;
  } else if (energy == "high") {
    s.kickLevel = 0.8856;
    s.hatLevel *= 1.12;
    s.snareNoiseLevel *= 1.06;
    s.melodyLevel = 0.11;
  } else {
    s.kickLevel = 0.82;
    s.melodyLevel = 0.08;
  }
  // Must follow the energy block, which assigns melodyLevel outright: high energy with a dark
  // texture gives 0.11 * 0.9 = 0.099.
  if (base::equalFoldAscii(base::trimSpace(opts.texture), "dark")) s.melodyLevel *= 0.9;

  std::string g = word(groove);
  if (g == "swing" || g == "shuffle") {
    s.hatHits = 3;
    s.swing = samplesPerBeat / 6;
  } else if (g == "halftime") {
    s.hatHits = 1;
  } else {
    s.hatHits = 2;
  }
  std::string v = word(variation);
  if (v == "busy") {
    s.hatHits += 1;
    s.hatLevel *= 1.18;
  } else if (v == "sparse") {
    // Never below one, because the renderer divides the beat by hatHits; halftime with sparse
    // would otherwise reach zero.
    s.hatHits = std::max(1, s.hatHits - 1);
    s.hatLevel *= 0.8;
  }

  // Frequency ratios of a three-note chord to its root. 1.2 is a minor third and 1.25 a major one;
  // the tense set narrows the fifth to 1.414, half an octave.
  std::string mood = word(opts.chordMood);
  if (mood == "dark") {
    s.ratios = {1, 1.2, 1.5};
  } else if (mood == "warm") {
    s.ratios = {1, 1.25, 1.498};
  } else if (mood == "tense") {
    s.ratios = {1, 1.189, 1.414};
  } else if (mood == "uplifting") {
    s.ratios = {1, 1.26, 1.5};
  } else {
    s.ratios = {1, 1.25, 1.5};
  }

  // Only "auto" takes the style's own melody; another word is passed on even if the renderer has
  // no branch for it.
  s.melody = base::equalFoldAscii(base::trimSpace(opts.melodyStyle), "auto") ? row->melody : word(opts.melodyStyle);
  s.padLayer = base::equalFoldAscii(style, "cinematic") || base::equalFoldAscii(opts.texture, "airy");
  s.busy = base::equalFoldAscii(variation, "busy");
  s.drop = base::equalFoldAscii(opts.arrangement, "drop");
  return s;
}

// Expects a bpm above zero, since it divides by it. With no bars the loop does not run and the
// result is the 44-byte header alone.
std::string buildBeatWavAdvanced(int64_t bpm, int64_t bars, const std::string& style, const std::string& groove,
                                 const std::string& variation, const beatWavOptions& opts) {
  const double secondsPerBeat = 60.0 / double(bpm);
  const int64_t beats = 4 * bars;
  const auto total = int64_t(double(beats) * secondsPerBeat * kBeatSampleRate);
  // A beat is cut to whole samples, so the grid may end slightly before `total`; the rest of the
  // buffer takes the tails of the last voices.
  const auto P = int64_t(kBeatSampleRate * secondsPerBeat);
  std::vector<double> mix(size_t(std::max<int64_t>(total, 0)), 0.0);
  const beatSettings s = resolveBeatSettings(P, style, groove, variation, opts);
  const std::string arrangement = word(opts.arrangement);
  const std::string bassline = word(opts.basslineStyle);

  for (int64_t j = 0; j < beats; ++j) {
    const int64_t bar = j / 4, b = j % 4, start = j * P;
    double G = 1;
    // Drop and intro hold the first bar back and lift the level from the second bar on.
    if (arrangement == "drop") G = bar == 0 ? 0.42 : 1.12;
    if (arrangement == "intro") G = bar == 0 ? 0.58 : 1;

    addToneVoice(mix, start, 7938, s.kickHz, s.kickLevel * G);
    addNoiseVoice(mix, start + 1323, 1323, 0.08);
    // `b` counts from 0, so the snare falls on the second and fourth beats of the bar.
    if (b == 1 || b == 3) {
      addToneVoice(mix, start, 5292, s.snareHz, 0.28 * G);
      addNoiseVoice(mix, start, 3969, s.snareNoiseLevel * G);
    }
    if (s.busy && (b == 0 || b == 2)) addToneVoice(mix, start + P / 2, 3528, 1.08 * s.kickHz, 0.32 * G);
    for (int k = 0; k < s.hatHits; ++k) {
      int64_t p = start + k * (P / s.hatHits);
      // Delays every second hat. With swing and a beat of 600 samples the step is 200 and the
      // delay 100, so the hats fall at 0, 300 and 400.
      if (s.hatHits > 1 && k % 2 == 1) p += s.swing;
      addNoiseVoice(mix, p, 1103, s.hatLevel * G);
      addToneVoice(mix, p, 662, s.hatHz, 0.05 * G);
    }
    if (bassline == "root") {
      addBassVoice(mix, start, 20286, s.bassHz, 0.18 * G);
    } else if (bassline == "walk") {
      static constexpr double kWalk[] = {1, 1.122, 1.26, 1.498};
      // Climbs one step per beat and restarts with the bar: a 92 Hz bass plays about 92, 103, 116
      // and 138 Hz.
      addBassVoice(mix, start, 14994, s.bassHz * kWalk[b], 0.18 * G);
    } else {
      addBassVoice(mix, start, 14994, s.bassHz, 0.18 * G);
    }
    if (s.padLayer) addPadVoice(mix, start, int64_t(0.7 * double(P)), 0.5 * s.bassHz, 0.06 * G);

    // The bar number shifts the chord's starting note: beats use ratios 0, 1, 2, 0 in the first
    // bar and 1, 2, 0, 1 in the second.
    const double n = s.ratios[size_t((b + bar) % 3)] * s.melodyRootHz;
    const double L = s.melodyLevel;
    if (s.melody == "arp") {
      addPluckVoice(mix, start, 7938, n, L * G);
      // `n` is already a chord note and is multiplied by a further ratio: with root 220 and the
      // default chord, the first beat plays 220 and then 275 Hz.
      addPluckVoice(mix, start + P / 2, 6174, s.ratios[size_t((b + 1) % 3)] * n, 0.85 * L * G);
    } else if (s.melody == "pad") {
      // Pads sound once a bar, or on each beat in a drop.
      if (b == 0 || s.drop) {
        int64_t len = int64_t(0.95 * double(P));
        addPadVoice(mix, start, len, n, L * G);
        addPadVoice(mix, start, len, 1.5 * n, 0.55 * L * G);
      }
    } else if (s.melody == "bell") {
      if (b == 0 || b == 2) addBellVoice(mix, start + P / 4, 9702, 2 * n, L * G);
    } else if (s.melody == "none") {
    } else if (s.melody == "piano") {
      addPluckVoice(mix, start, 7056, n, 0.95 * L * G);
      if (b == 2) addPluckVoice(mix, start + P / 3, 5292, 1.5 * n, 0.72 * L * G);
    } else {
      // Plays for "pluck" and for any word not matched above; "none" has its empty branch so that
      // it does not end up here.
      addPluckVoice(mix, start, 5292, n, L * G);
      if (s.busy) addPluckVoice(mix, start + P / 2, 4410, 1.5 * n, 0.82 * L * G);
    }
  }

  double peak = 0;
  for (double x : mix) peak = std::max(peak, std::abs(x));
  // Loud mixes are brought down to a peak of 1, while quiet ones keep their level instead of being
  // raised.
  const double divisor = peak < 1 ? 1 : peak;

  const auto dataSize = uint32_t(mix.size() * 2);
  std::string wav;
  wav.reserve(44 + size_t(dataSize));
  auto u32 = [&](uint32_t v) {
    // Shifting out the lowest byte first gives the little-endian order WAV needs, whatever the
    // host's own order.
    for (int k = 0; k < 4; ++k) wav.push_back(char((v >> (8 * k)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(char(v & 0xff));
    wav.push_back(char(v >> 8));
  };
  wav += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's head make 36.
  u32(36 + dataSize);
  wav += "WAVEfmt ";
  u32(16);
  // Format 1 is uncompressed PCM, and the next field is the channel count. The later fields follow
  // from one 2-byte sample per frame and must change together with it.
  u16(1);
  u16(1);
  u32(kBeatSampleRate);
  u32(kBeatSampleRate * 2);
  u16(2);
  u16(16);
  wav += "data";
  u32(dataSize);
  // After the division a sample lies within -1..1, so it stays within 30000 either way and fits 16
  // bits. -0.5 becomes -15000, stored as its two's complement 50536.
  for (double x : mix) u16(uint16_t(int16_t(x / divisor * 30000)));
  return wav;
}

}  // namespace velunor::tools
