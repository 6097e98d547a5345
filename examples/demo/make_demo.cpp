// "Copper Sky", the bundled demo module, composed for this package and written out as an S3M file
// at build time: make_demo OUTPUT.s3m
//
// How it is made: every instrument is synthesised below from sine, saw, noise and a plucked
// string model (no recorded audio), then the song is entered pattern by pattern through the
// module writer of tests/support. Twelve sounding channels, hard left and right as the format's
// channel settings give them: kick and bass sound on a left and a right channel at once so that
// they stand in the middle; snare, pad A, arpeggio and the lead's echo are left; hats, pad B, lead
// and bell are right. A thirteenth channel carries only song commands. A minor, 125 beats per minute (speed
// 6, tempo 125: a row is a sixteenth).
//
// The song uses what the engine knows: volume slides (pad swells, fades, fine slides), tone
// portamento (bass glides, lead slides), pitch slides (bass drop, snare riser), vibrato and fine
// vibrato, vibrato + volume slide, portamento + volume slide, tremolo, arpeggio, retrigger (snare
// rolls), note cut (short hats, staccato), note delay (ghost snares, a late lead), sample offset,
// pattern loop (the breakdown), pattern break (the end of the build), pattern delay, speed and
// tempo changes and global volume (the outro).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/s3m_writer.h"

namespace {

using s3m::Cmd;
using s3m::Note;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleC = 261.6256;

// ---------------------------------------------------------------- instruments

std::vector<uint8_t> ToUnsigned(const std::vector<double>& wave, double peak = 0.9) {
  double max = 1e-9;
  for (double v : wave) max = std::max(max, std::fabs(v));
  std::vector<uint8_t> out(wave.size());
  for (size_t i = 0; i < wave.size(); ++i) {
    long q = std::lround(wave[i] / max * peak * 127.0);
    out[i] = static_cast<uint8_t>(128 + std::clamp(q, -128L, 127L));
  }
  return out;
}

// A band-limited sawtooth: the first `harmonics` partials.
double Saw(double phase, int harmonics) {
  double v = 0;
  for (int h = 1; h <= harmonics; ++h) v += std::sin(phase * h) / h;
  return v;
}

s3m::Instrument Kick() {
  const int rate = 22050, n = rate * 40 / 100;
  std::vector<double> w(n);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double f = 45 + 110 * std::exp(-t * 28);
    phase += 2 * kPi * f / rate;
    double click = i < 60 ? (1.0 - i / 60.0) * 0.6 : 0.0;
    w[i] = std::sin(phase) * std::exp(-t * 7.5) + click * std::sin(i * 1.7);
  }
  w.back() = 0;
  s3m::Instrument in;
  in.name = "kick: swept sine";
  in.data = ToUnsigned(w, 0.95);
  in.c2Rate = rate;
  in.volume = 64;
  return in;
}

s3m::Instrument Snare() {
  const int rate = 22050, n = rate * 26 / 100;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> w(n);
  double lp = 0, prev = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double x = noise(rng);
    lp += 0.55 * (x - lp);        // soften the hiss
    double hp = lp - prev * 0.4;  // and keep it bright
    prev = lp;
    double body = std::sin(2 * kPi * 185 * t) * std::exp(-t * 30);
    w[i] = hp * std::exp(-t * 14) * 0.8 + body * 0.7;
  }
  s3m::Instrument in;
  in.name = "snare: noise and tone";
  in.data = ToUnsigned(w, 0.9);
  in.c2Rate = rate;
  return in;
}

s3m::Instrument Hat(bool open) {
  const int rate = 22050, n = rate * (open ? 30 : 7) / 100;
  std::mt19937 rng(open ? 11 : 13);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> w(n);
  double prev = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double x = noise(rng);
    double hp = x - prev;  // first difference: only the top of the spectrum
    prev = x;
    w[i] = hp * std::exp(-t * (open ? 9 : 60));
  }
  s3m::Instrument in;
  in.name = open ? "open hat: filtered noise" : "closed hat: filtered noise";
  in.data = ToUnsigned(w, 0.7);
  in.c2Rate = rate;
  return in;
}

// A looped tone whose loop holds whole cycles of every voice, so it repeats without a click.
// C-4 sounds at middle C: the C2 rate is loop length x middle C / cycles.
s3m::Instrument LoopedTone(const std::string& name, int length,
                           const std::vector<std::pair<int, double>>& voices, int harmonics, double peak) {
  std::vector<double> w(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    double v = 0;
    for (auto [cycles, gain] : voices) v += gain * Saw(2 * kPi * cycles * i / length, harmonics);
    w[static_cast<size_t>(i)] = v;
  }
  s3m::Instrument in;
  in.name = name;
  in.data = ToUnsigned(w, peak);
  in.loop = true;
  in.loopStart = 0;
  in.loopEnd = static_cast<uint32_t>(length);
  in.c2Rate = static_cast<uint32_t>(std::lround(length * kMiddleC / voices.front().first));
  return in;
}

s3m::Instrument Bass() {
  // One cycle of 64 samples: a saw with a square's odd harmonics on top, rounded off.
  const int n = 64;
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) {
    double p = 2 * kPi * i / n;
    double square = 0;
    for (int h = 1; h <= 9; h += 2) square += std::sin(p * h) / h;
    w[static_cast<size_t>(i)] = Saw(p, 10) * 0.7 + square * 0.5;
  }
  s3m::Instrument in;
  in.name = "bass: saw and square";
  in.data = ToUnsigned(w, 0.9);
  in.loop = true;
  in.loopEnd = n;
  in.c2Rate = static_cast<uint32_t>(std::lround(n * kMiddleC));
  in.volume = 44;
  return in;
}

s3m::Instrument Pluck() {
  // A plucked string: a delay line of noise fed back through a two-sample average. The average
  // adds half a sample of delay, so the string sounds rate / (length + 0.5); the C2 rate is chosen
  // so that C-4 plays it at middle C.
  const int rate = 22050, n = rate * 7 / 10;
  const int len = static_cast<int>(std::lround(rate / kMiddleC - 0.5));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> line(static_cast<size_t>(len));
  for (double& v : line) v = noise(rng);
  std::vector<double> w(static_cast<size_t>(n));
  double soft = 0;
  for (int i = 0; i < n; ++i) {
    size_t k = static_cast<size_t>(i) % line.size();
    double out = line[k];
    line[k] = 0.5 * (line[k] + line[(k + 1) % line.size()]) * 0.997;
    soft = 0.7 * out + 0.3 * soft;
    w[static_cast<size_t>(i)] = soft * std::exp(-static_cast<double>(i) / rate * 2.5);
  }
  s3m::Instrument in;
  in.name = "pluck: plucked string";
  in.data = ToUnsigned(w, 0.9);
  in.c2Rate = static_cast<uint32_t>(std::lround(kMiddleC * (len + 0.5)));
  return in;
}

s3m::Instrument Bell() {
  // Two-operator FM: a modulator at 3.5 x the carrier whose depth falls faster than the tone.
  const int rate = 22050, n = rate * 14 / 10;
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double index = 2.2 * std::exp(-t * 4);
    double mod = std::sin(2 * kPi * kMiddleC * 3.5 * t) * index;
    w[static_cast<size_t>(i)] = std::sin(2 * kPi * kMiddleC * t + mod) * std::exp(-t * 2.2);
  }
  s3m::Instrument in;
  in.name = "bell: two-operator fm";
  in.data = ToUnsigned(w, 0.9);
  in.c2Rate = rate;
  in.volume = 40;
  return in;
}

// Instrument numbers as the patterns use them.
enum : uint8_t { kKick = 1, kSnare, kClosedHat, kOpenHat, kBass, kPad, kPluck, kLead, kBell };

// ---------------------------------------------------------------- notes

// Semitones.
enum : int { C = 0, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };

// Channels.
// kCtrl carries only song commands (speed, tempo, breaks, loops, global volume) and plays nothing.
enum : int {
  kKickL = 0,
  kKickR,
  kBassL,
  kBassR,
  kSnareCh,
  kHatCh,
  kPadA,
  kPadB,
  kArpCh,
  kLeadCh,
  kEchoCh,
  kBellCh,
  kCtrl
};

struct Chord {
  int root;        // semitone
  int bassOctave;  // octave of the bass root
  bool minor;
};
// Am | F | C | G and F | G | Am | Am
constexpr Chord kVerse[4] = {{A, 2, true}, {F, 2, false}, {C, 3, false}, {G, 2, false}};
constexpr Chord kChorus[4] = {{F, 2, false}, {G, 2, false}, {A, 2, true}, {A, 2, true}};

uint8_t Up(int octave, int semitone, int by) {
  int v = octave * 12 + semitone + by;
  return Note(v / 12, v % 12);
}

class Song {
 public:
  Song() : m_(13) {
    m_.name = "Copper Sky";
    m_.tracker = 0x1320;
    m_.sampleFormat = 2;
    m_.globalVolume = 64;
    m_.speed = 6;
    m_.tempo = 125;
    m_.masterVolume = 0x80 | 44;
    m_.instruments = {
        Kick(),     Snare(),
        Hat(false), Hat(true),
        Bass(),     LoopedTone("pad: three detuned saws", 8192, {{64, 1.0}, {63, 0.8}, {65, 0.8}}, 6, 0.9),
        Pluck(),    LoopedTone("lead: two detuned saws", 4096, {{64, 1.0}, {65, 0.6}}, 12, 0.9),
        Bell()};
    m_.instruments[kPad - 1].volume = 30;
    m_.instruments[kLead - 1].volume = 42;
  }

  s3m::Pattern& NewPattern(int& number) {
    number = static_cast<int>(m_.patterns.size());
    m_.patterns.emplace_back();
    return m_.patterns.back();
  }
  s3m::Module& module() { return m_; }

 private:
  s3m::Module m_;
};

using P = s3m::Pattern;

void Put(P& p, int row, int ch, std::optional<uint8_t> note, uint8_t inst,
         std::optional<uint8_t> vol = std::nullopt, std::optional<uint8_t> cmd = std::nullopt,
         uint8_t info = 0) {
  p.Put(row, ch, note, inst, vol, cmd, info);
}
void Effect(P& p, int row, int ch, uint8_t cmd, uint8_t info) {
  p.Put(row, ch, std::nullopt, 0, std::nullopt, cmd, info);
}

// Four on the floor, doubled left and right; `variant` adds a syncopated kick before beat 3.
void Kicks(P& p, int bar, bool variant) {
  for (int beat = 0; beat < 4; ++beat) {
    int r = bar * 16 + beat * 4;
    for (int ch : {kKickL, kKickR}) Put(p, r, ch, Note(4, C), kKick, 60);
  }
  if (variant) {
    for (int ch : {kKickL, kKickR})
      Put(p, bar * 16 + 7, ch, Note(4, C), kKick, 38, Cmd('O'), 0x08);  // softer, from its middle
  }
}

// Snare on 2 and 4 with ghost notes delayed inside their rows; hats on every eighth, the closed
// ones cut short.
void Backbeat(P& p, int bar, bool ghosts) {
  int r = bar * 16;
  Put(p, r + 4, kSnareCh, Note(4, C), kSnare, 50);
  Put(p, r + 12, kSnareCh, Note(4, C), kSnare, 52);
  if (ghosts) {
    Put(p, r + 9, kSnareCh, Note(4, D), kSnare, 14, Cmd('S'), 0xD3);
    Put(p, r + 14, kSnareCh, Note(4, C), kSnare, 12, Cmd('S'), 0xD2);
  }
  for (int e = 0; e < 8; ++e) {
    bool offbeat = (e % 2) == 1;
    if (offbeat && e == 7) {
      Put(p, r + e * 2, kHatCh, Note(5, C), kOpenHat, 26);
    } else {
      Put(p, r + e * 2, kHatCh, Note(5, C), kClosedHat, offbeat ? 34 : 24, Cmd('S'), 0xC2);
    }
  }
}

// Eighth-note bass on the root with an octave jump, gliding into the next bar's root.
void BassBar(P& p, int bar, const Chord& c, const Chord& next, bool glide) {
  int r = bar * 16;
  for (int e = 0; e < 8; ++e) {
    int octave = c.bassOctave + ((e == 3 || e == 6) ? 1 : 0);
    uint8_t vol = (e % 2 == 0) ? 44 : 34;
    for (int ch : {kBassL, kBassR}) {
      if (glide && e == 7) {
        // The last eighth slides towards the next chord's root.
        Put(p, r + e * 2, ch, Note(next.bassOctave, next.root), kBass, vol, Cmd('G'), 0x20);
      } else {
        Put(p, r + e * 2, ch, Note(octave, c.root), kBass, vol);
      }
    }
  }
}

// Pad: root and fifth left and right, new each bar; `swell` fades them in with a volume slide.
void PadBar(P& p, int bar, const Chord& c, bool swell) {
  int r = bar * 16;
  uint8_t root = Note(4, c.root);
  uint8_t third = Up(4, c.root, c.minor ? 3 : 4);
  uint8_t start = swell ? 4 : 26;
  Put(p, r, kPadA, root, kPad, start, swell ? std::optional<uint8_t>(Cmd('D')) : std::nullopt,
      swell ? 0x10 : 0);
  Put(p, r, kPadB, third, kPad, start, swell ? std::optional<uint8_t>(Cmd('D')) : std::nullopt,
      swell ? 0x10 : 0);
  if (swell) {
    for (int k = 1; k < 5; ++k) {
      Effect(p, r + k, kPadA, Cmd('D'), 0);  // memory: keep swelling
      Effect(p, r + k, kPadB, Cmd('D'), 0);
    }
  }
}

// The chord as a plucked arpeggio on every beat, minor or major from the root.
void ArpBar(P& p, int bar, const Chord& c) {
  int r = bar * 16;
  uint8_t info = c.minor ? 0x37 : 0x47;
  for (int beat = 0; beat < 4; ++beat) {
    Put(p, r + beat * 4, kArpCh, Note(5, c.root), kPluck, beat == 0 ? 34 : 26, Cmd('J'), info);
    for (int k = 1; k < 4; ++k) Effect(p, r + beat * 4 + k, kArpCh, Cmd('J'), 0);
  }
}

struct Tone {
  int row;
  std::optional<uint8_t> note;  // nullopt: only an effect
  uint8_t vol;
  uint8_t cmd;
  uint8_t info;
};

// A melody line on the lead, with its echo three rows later, softer, on the left.
void Melody(P& p, const std::vector<Tone>& tones, bool echo) {
  for (const Tone& t : tones) {
    std::optional<uint8_t> cmd = t.cmd ? std::optional<uint8_t>(t.cmd) : std::nullopt;
    if (t.note) {
      Put(p, t.row, kLeadCh, t.note, kLead, t.vol ? std::optional<uint8_t>(t.vol) : std::nullopt, cmd,
          t.info);
    } else if (cmd) {
      Effect(p, t.row, kLeadCh, *cmd, t.info);
    }
    if (echo && t.row + 3 < 64 && t.note) {
      Put(p, t.row + 3, kEchoCh, t.note, kLead, static_cast<uint8_t>((t.vol ? t.vol : 40) / 3), cmd, t.info);
    }
  }
}

void HoldVibrato(std::vector<Tone>& tones, int from, int to, uint8_t info) {
  for (int r = from; r < to; ++r)
    tones.push_back({r, std::nullopt, 0, Cmd('H'), static_cast<uint8_t>(r == from ? info : 0)});
}

std::vector<Tone> VerseLead(bool second) {
  std::vector<Tone> t = {
      // Am
      {0, Note(4, A), 40, 0, 0},
      {4, Note(5, C), 40, 0, 0},
      {6, Note(5, E), 42, 0, 0},
      {8, Note(5, D), 40, 0, 0},
      {12, Note(5, C), 38, 0, 0},
      // F
      {16, Note(4, A), 40, 0, 0},
      {22, Note(4, G), 36, 0, 0},
      {24, Note(4, A), 40, 0, 0},
      {28, Note(5, C), 40, Cmd('G'), 0x10},  // slide up from A
      // C
      {32, Note(4, G), 40, 0, 0},
      {36, Note(4, E), 38, 0, 0},
      {40, Note(4, G), 38, 0, 0},
      {42, Note(4, A), 38, 0, 0},
      {44, Note(5, C), 40, 0, 0},
      // G
      {48, Note(4, B), 42, 0, 0},
  };
  HoldVibrato(t, 50, 56, 0x44);
  if (second) {
    t.push_back({56, Note(5, D), 40, Cmd('L'), 0x02});  // slide up while fading: portamento + volume slide
    for (int r = 57; r < 60; ++r) t.push_back({r, std::nullopt, 0, Cmd('L'), 0});
    t.push_back({60, Note(4, A), 40, Cmd('S'), 0xD2});  // a late note
  } else {
    t.push_back({56, Note(5, D), 40, Cmd('G'), 0x18});
    t.push_back({60, Note(4, B), 36, Cmd('D'), 0x02});
    for (int r = 61; r < 64; ++r) t.push_back({r, std::nullopt, 0, Cmd('D'), 0});
  }
  return t;
}

std::vector<Tone> ChorusLead() {
  std::vector<Tone> t = {
      // F
      {0, Note(5, C), 42, 0, 0},
      {4, Note(4, A), 38, 0, 0},
      {6, Note(5, C), 40, 0, 0},
      {8, Note(5, F), 44, Cmd('G'), 0x28},
      {12, Note(5, E), 42, 0, 0},
      // G
      {16, Note(5, D), 42, 0, 0},
      {20, Note(4, B), 38, 0, 0},
      {22, Note(5, D), 40, 0, 0},
      {24, Note(5, G), 44, 0, 0},
      {28, Note(5, F), 40, 0, 0},
      {30, Note(5, E), 40, Cmd('S'), 0xC3},
      // Am
      {32, Note(5, E), 46, 0, 0},
  };
  HoldVibrato(t, 33, 40, 0x35);
  t.push_back({40, Note(5, C), 42, 0, 0});
  t.push_back({44, Note(5, D), 42, 0, 0});
  // Am, held: vibrato with a falling volume
  t.push_back({48, Note(5, E), 46, Cmd('K'), 0x01});
  for (int r = 49; r < 62; ++r) t.push_back({r, std::nullopt, 0, Cmd('K'), 0});
  t.push_back({62, s3m::kNoteOff, 0, 0, 0});
  return t;
}

void Bells(P& p, const std::vector<std::pair<int, uint8_t>>& notes, uint8_t vol) {
  for (auto [row, note] : notes) {
    Put(p, row, kBellCh, note, kBell, vol, Cmd('U'), 0x48);  // fine vibrato shimmer
  }
}

void Build(Song& song) {
  s3m::Module& m = song.module();

  // P0: intro. Pads swell in, bells answer; the speed and tempo are set on the first row.
  int intro;
  {
    P& p = song.NewPattern(intro);
    Effect(p, 0, kCtrl, Cmd('A'), 6);
    Effect(p, 0, kSnareCh, Cmd('T'), 125);
    for (int bar = 0; bar < 4; ++bar) PadBar(p, bar, kVerse[bar], true);
    Bells(p, {{8, Note(5, E)}, {24, Note(5, C)}, {40, Note(5, G)}, {56, Note(5, D)}}, 34);
    // Tremolo on the pad in the last bar, sine first, then a ramp.
    Effect(p, 48, kPadA, Cmd('S'), 0x40);
    for (int r = 49; r < 60; ++r) Effect(p, r, kPadA, Cmd('R'), r == 49 ? 0x64 : 0);
    Effect(p, 60, kPadB, Cmd('S'), 0x41);
    for (int r = 60; r < 64; ++r) Effect(p, r, kPadB, Cmd('R'), r == 60 ? 0x43 : 0);
    // Hats count in.
    for (int r = 56; r < 64; r += 2)
      Put(p, r, kHatCh, Note(5, C), kClosedHat, static_cast<uint8_t>(12 + (r - 56) * 2), Cmd('S'), 0xC2);
  }

  // P1: the beat and the bass come in.
  int groove;
  {
    P& p = song.NewPattern(groove);
    for (int bar = 0; bar < 4; ++bar) {
      Kicks(p, bar, bar == 3);
      Backbeat(p, bar, false);
      BassBar(p, bar, kVerse[bar], kVerse[(bar + 1) % 4], bar == 3);
      PadBar(p, bar, kVerse[bar], false);
    }
  }

  // P2: arpeggios join.
  int verseA;
  {
    P& p = song.NewPattern(verseA);
    for (int bar = 0; bar < 4; ++bar) {
      Kicks(p, bar, bar % 2 == 1);
      Backbeat(p, bar, bar >= 2);
      BassBar(p, bar, kVerse[bar], kVerse[(bar + 1) % 4], true);
      PadBar(p, bar, kVerse[bar], false);
      ArpBar(p, bar, kVerse[bar]);
    }
  }

  // P3 and P4: the lead sings, with its echo; P4 ends in a snare roll.
  int verseB, verseC;
  for (int k = 0; k < 2; ++k) {
    P& p = song.NewPattern(k == 0 ? verseB : verseC);
    for (int bar = 0; bar < 4; ++bar) {
      Kicks(p, bar, bar % 2 == 1);
      Backbeat(p, bar, true);
      BassBar(p, bar, kVerse[bar], kVerse[(bar + 1) % 4], true);
      PadBar(p, bar, kVerse[bar], false);
      if (k == 1 || bar >= 2) ArpBar(p, bar, kVerse[bar]);
    }
    Melody(p, VerseLead(k == 1), true);
    if (k == 1) {
      // A roll over the last bar: retriggers every 3 ticks, then every 2, rising in volume.
      for (int r = 48; r < 56; ++r)
        Put(p, r, kSnareCh, r == 48 ? std::optional<uint8_t>(Note(4, C)) : std::nullopt, kSnare,
            r == 48 ? std::optional<uint8_t>(20) : std::nullopt, Cmd('Q'), r == 48 ? 0x93 : 0);
      for (int r = 56; r < 64; ++r)
        Put(p, r, kSnareCh, r == 56 ? std::optional<uint8_t>(Note(4, C)) : std::nullopt, kSnare,
            r == 56 ? std::optional<uint8_t>(30) : std::nullopt, Cmd('Q'), r == 56 ? 0x92 : 0);
    }
  }

  // P5: breakdown. No drums; the bass drops away with a pitch slide, the last two bars loop once,
  // and a pattern delay holds the very last row.
  int breakdown;
  {
    P& p = song.NewPattern(breakdown);
    for (int ch : {kBassL, kBassR}) {
      Put(p, 0, ch, Note(2, A), kBass, 44, Cmd('E'), 0x06);
      for (int r = 1; r < 8; ++r) Effect(p, r, ch, Cmd('E'), 0);
      Put(p, 8, ch, s3m::kNoteOff, 0);
    }
    for (int bar = 0; bar < 4; ++bar) PadBar(p, bar, kChorus[bar], bar == 0);
    Bells(p,
          {{0, Note(5, A)},
           {6, Note(5, C)},
           {12, Note(5, E)},
           {16, Note(5, D)},
           {22, Note(5, B)},
           {28, Note(5, G)},
           {32, Note(5, E)},
           {38, Note(5, C)},
           {44, Note(4, A)}},
          38);
    Effect(p, 32, kCtrl, Cmd('S'), 0xB0);  // loop start
    for (int r = 32; r < 48; r += 4) Put(p, r, kArpCh, Note(5, A), kPluck, 22, Cmd('J'), 0x37);
    Effect(p, 47, kCtrl, Cmd('S'), 0xB1);  // play bars 3 and 4 once more
    // A riser: the snare climbs with a pitch slide up through the last bar.
    Put(p, 48, kSnareCh, Note(3, C), kSnare, 10, Cmd('F'), 0x03);
    for (int r = 49; r < 64; ++r)
      Put(p, r, kSnareCh, (r % 4 == 0) ? std::optional<uint8_t>(Note(3, C + (r - 48) / 4 * 2)) : std::nullopt,
          kSnare, static_cast<uint8_t>(10 + (r - 48) * 2), Cmd('F'), 0);
    Effect(p, 63, kCtrl, Cmd('S'), 0xE2);  // hold the last row
  }

  // P6: build, a little faster, broken off before its end.
  int build;
  {
    P& p = song.NewPattern(build);
    Effect(p, 0, kCtrl, Cmd('T'), 128);
    for (int bar = 0; bar < 3; ++bar) {
      Kicks(p, bar, false);
      BassBar(p, bar, kChorus[bar], kChorus[bar + 1], bar == 2);
      PadBar(p, bar, kChorus[bar], false);
      ArpBar(p, bar, kChorus[bar]);
    }
    for (int r = 0; r < 32; r += 4)
      Put(p, r + 2, kSnareCh, Note(4, C), kSnare, static_cast<uint8_t>(20 + r / 2), Cmd('S'), 0xC4);
    Put(p, 32, kSnareCh, Note(4, C), kSnare, 36, Cmd('Q'), 0x83);
    for (int r = 33; r < 40; ++r) Effect(p, r, kSnareCh, Cmd('Q'), 0);
    Put(p, 40, kSnareCh, Note(4, C), kSnare, 44, Cmd('Q'), 0x82);
    for (int r = 41; r < 48; ++r) Effect(p, r, kSnareCh, Cmd('Q'), 0);
    Effect(p, 47, kCtrl, Cmd('C'), 0x00);  // on to the chorus
  }

  // P7 and P8: chorus, the lead high, bells as a counter line in the second.
  int chorusA, chorusB;
  for (int k = 0; k < 2; ++k) {
    P& p = song.NewPattern(k == 0 ? chorusA : chorusB);
    if (k == 0) Effect(p, 0, kCtrl, Cmd('T'), 125);
    for (int bar = 0; bar < 4; ++bar) {
      Kicks(p, bar, bar == 1 || bar == 3);
      Backbeat(p, bar, true);
      BassBar(p, bar, kChorus[bar], kChorus[(bar + 1) % 4], bar != 2);
      PadBar(p, bar, kChorus[bar], false);
      ArpBar(p, bar, kChorus[bar]);
    }
    Melody(p, ChorusLead(), k == 0);
    if (k == 1) {
      Bells(p,
            {{4, Note(6, C)},
             {12, Note(5, A)},
             {20, Note(5, B)},
             {28, Note(6, D)},
             {36, Note(6, C)},
             {44, Note(5, A)}},
            24);
    }
  }

  // P9: outro. The beat stops, pads and bells fade under a falling global volume and slower rows.
  int outro;
  {
    P& p = song.NewPattern(outro);
    Effect(p, 0, kCtrl, Cmd('A'), 7);
    for (int bar = 0; bar < 4; ++bar) {
      const Chord& c = kVerse[bar % 4];
      // Fine slides down by one a row; D00 repeats the remembered fine slide.
      Put(p, bar * 16, kPadA, Note(4, c.root), kPad, 28, Cmd('D'), 0xF1);
      Put(p, bar * 16, kPadB, Up(4, c.root, c.minor ? 3 : 4), kPad, 28, Cmd('D'), 0xF1);
      for (int r = 1; r < 16; ++r) {
        Effect(p, bar * 16 + r, kPadA, Cmd('D'), 0);
        Effect(p, bar * 16 + r, kPadB, Cmd('D'), 0);
      }
      Put(p, bar * 16, kArpCh, Note(5, c.root), kPluck, 24, Cmd('J'), c.minor ? 0x37 : 0x47);
    }
    Bells(p, {{0, Note(5, E)}, {16, Note(5, C)}, {32, Note(4, G)}, {48, Note(4, A)}}, 30);
    for (int ch : {kBassL, kBassR}) Put(p, 0, ch, Note(2, A), kBass, 30, Cmd('S'), 0xC8);
    for (int r = 16; r < 64; r += 16) Effect(p, r, kCtrl, Cmd('V'), static_cast<uint8_t>(64 - r / 2));
    Effect(p, 62, kCtrl, Cmd('V'), 16);
    for (int ch : {kPadA, kPadB, kArpCh, kBellCh}) Put(p, 63, ch, s3m::kNoteOff, 0);
    Effect(p, 63, kSnareCh, Cmd('V'), 64);  // full volume again for the next round
    Effect(p, 63, kHatCh, Cmd('A'), 6);
    Effect(p, 63, kCtrl, Cmd('B'), 0);  // and back to the start
  }

  m.orders = {static_cast<uint8_t>(intro),   static_cast<uint8_t>(groove),
              static_cast<uint8_t>(verseA),  static_cast<uint8_t>(verseB),
              static_cast<uint8_t>(verseC),  static_cast<uint8_t>(breakdown),
              static_cast<uint8_t>(build),   static_cast<uint8_t>(chorusA),
              static_cast<uint8_t>(chorusB), static_cast<uint8_t>(verseB),
              static_cast<uint8_t>(chorusA), static_cast<uint8_t>(chorusB),
              static_cast<uint8_t>(outro),   255};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo OUTPUT.s3m\n");
    return 2;
  }
  try {
    Song song;
    Build(song);
    s3m::WriteFile(song.module(), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
