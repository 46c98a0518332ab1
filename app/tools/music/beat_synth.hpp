#pragma once
// The built-in beat synthesiser: drums, bass, an optional pad layer and a melody rendered into a
// mono 16-bit 44,100 Hz WAV file, a pure function of its words and numbers.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velunor::tools {

inline constexpr int kBeatSampleRate = 44100;

// The six further words of a beat.
struct beatWavOptions {
  std::string arrangement;
  std::string basslineStyle;
  std::string texture;
  std::string melodyStyle;
  std::string energy;
  std::string chordMood;
};

// What the words come to: frequencies, levels, the hat pattern and the melody.
struct beatSettings {
  double bassHz, hatHz, kickHz, snareHz, melodyRootHz;
  std::string melody;  // trimmed, lower-cased: arp, pad, bell, none, piano or anything else (pluck)
  double hatLevel, snareNoiseLevel, kickLevel, melodyLevel;
  int hatHits;
  int64_t swing;
  std::array<double, 3> ratios;
  bool padLayer;
  bool busy;
  bool drop;
};
beatSettings resolveBeatSettings(int64_t samplesPerBeat, const std::string& style, const std::string& groove,
                                 const std::string& variation, const beatWavOptions& opts);

// The voices, each added into `mix` from `start` for `length` samples (cut at the end of the mix).
void addToneVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a);
void addNoiseVoice(std::vector<double>& mix, int64_t start, int64_t length, double a);
void addBassVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a);
void addPadVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a);
void addPluckVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a);
void addBellVoice(std::vector<double>& mix, int64_t start, int64_t length, double f, double a);

// The whole WAV file.
std::string buildBeatWavAdvanced(int64_t bpm, int64_t bars, const std::string& style, const std::string& groove,
                                 const std::string& variation, const beatWavOptions& opts);

}  // namespace velunor::tools
