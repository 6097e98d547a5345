// Builds S3M module files in a few lines, for tests, fuzz seeds and the bundled demo module.
// Every field of the file can be set, the parts can be laid out in any order with gaps, and
// deliberate faults are a matter of setting the field (or patching the bytes afterwards).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s3m {

// Note byte: octave in the high nibble, semitone 0..11 in the low one.
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>(octave * 16 + semitone); }
constexpr uint8_t kNoteOff = 254;  // "^^": note cut
constexpr uint8_t kNoNote = 255;
// Command letters as numbers: A = 1, B = 2, ...
constexpr uint8_t Cmd(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

struct Cell {
  uint8_t channel = 0;
  std::optional<uint8_t> note;  // with an instrument byte (0 when not given)
  uint8_t instrument = 0;
  std::optional<uint8_t> volume;
  std::optional<uint8_t> command;  // with `info`
  uint8_t info = 0;
};

struct Pattern {
  std::array<std::vector<Cell>, 64> rows;
  bool absent = false;  // parapointer 0: the pattern has no data in the file
  // Raw packed bytes (after the length word) to write instead of packing `rows`.
  std::optional<std::vector<uint8_t>> raw;
  std::optional<uint16_t> lengthOverride;  // the length word N as written

  Cell& Set(int row, int channel);  // the cell of that row and channel, created when missing
  Pattern& Put(int row, int channel, std::optional<uint8_t> note, uint8_t instrument = 0,
               std::optional<uint8_t> volume = std::nullopt, std::optional<uint8_t> command = std::nullopt,
               uint8_t info = 0);
};

struct Instrument {
  uint8_t type = 1;                // 1 sample, 0 empty, 2+ AdLib
  std::string fileName;            // 12 bytes
  std::string name;                // 28 bytes
  std::vector<uint8_t> data;       // the bytes stored in the file as sample data
  std::optional<uint32_t> length;  // sampleLength field; default: samples in `data`
  uint32_t loopStart = 0, loopEnd = 0;
  bool loop = false;
  uint8_t volume = 64;
  uint8_t packing = 0;
  uint8_t extraFlags = 0;   // bit 1 stereo, bit 2 16-bit, as written into the flags byte
  uint32_t c2Rate = 8363;   // all 32 bits are written
  uint16_t gusAddress = 0;  // offset 40: where the format's own tracker had the sample in GUS memory
  std::optional<uint32_t> dataParagraph;  // where the header says the data is (default: where it is written)
};

// Where each part goes. Items are written in this order; each part starts on a paragraph.
struct Item {
  enum Kind { kInstrumentHeader, kPattern, kSampleData, kGap } kind;
  int index = 0;       // instrument (0-based) or pattern number
  uint32_t bytes = 0;  // for kGap
};

struct Module {
  std::string name = "test";
  uint8_t type = 16;
  uint16_t tracker = 0x1320;
  uint16_t sampleFormat = 2;  // 1 signed, 2 unsigned
  uint16_t flags = 0;
  std::string tag = "SCRM";
  uint8_t globalVolume = 64, speed = 6, tempo = 125, masterVolume = 0xB0;
  std::array<uint8_t, 32> channels{};  // default: 0..7 left, 8..15 right for the first 16? see Module()
  std::vector<uint8_t> orders;
  std::vector<Instrument> instruments;
  std::vector<Pattern> patterns;
  // Counts as written in the header; default: the sizes of the vectors.
  std::optional<uint16_t> orderCount, instrumentCount, patternCount;
  std::optional<std::vector<Item>> layout;  // default: instrument headers, patterns, sample data

  // Forms that other trackers write (see Tracker and As below).
  bool lengthCountsItself = true;     // false: a pattern's length word counts only the packed data
  uint8_t ultraClick = 16;            // offset 52
  uint16_t special = 0;               // offset 62
  std::array<uint8_t, 8> reserved{};  // offsets 54..61, where some trackers keep version details
  // Default pan positions, written behind the pattern parapointers with FCh at offset 53: bit 5
  // says the position (bits 0..3, 0 left .. 15 right) is given.
  std::optional<std::array<uint8_t, 32>> panTable;
  bool emptyPatternsAbsent = false;  // patterns without a cell get parapointer 0
  uint32_t cutBytes = 0;             // bytes taken off the end of the file (data past the file's end)

  // Channels 0..n-1 enabled, alternating left (0..7) and right (8..15) settings; the rest off.
  explicit Module(int enabledChannels = 4);
};

// Trackers that write S3M files, for the forms each writes (docs/trackers.md).
enum class Tracker {
  kScreamTracker,   // the format's own tracker, version 3.20: the writer's defaults
  kModPlug,         // ModPlug Tracker up to 1.16: disguised as 3.20
  kOpenMPT,         // version word 5xyy
  kImpulseTracker,  // version word 3xyy
  kSchism,          // version word 4xyy
  kVelvetStudio,    // disguised as 3.20
};

// Sets the header fields by which `tracker` is recognised and the forms it writes (pan table,
// channel settings, order padding, empty patterns). Pattern contents stay as they are: volume
// column pan values and the like are the test's to put in.
void As(Module& module, Tracker tracker);

std::vector<uint8_t> Write(const Module& module);
void WriteFile(const Module& module, const std::string& path);

// Packs one pattern's rows the way the file format does (without the length word).
std::vector<uint8_t> PackRows(const Pattern& pattern);

}  // namespace s3m
