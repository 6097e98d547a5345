// The in-memory module: the one loaded song, its instrument records and the layouts of patterns
// and samples in memory. The engine addresses instruments, patterns and samples by segment
// arithmetic on these layouts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/far.h"

namespace player {

constexpr uint16_t kMaxOrders = 256;
constexpr uint8_t kMaxInstruments = 100;
constexpr uint8_t kMaxPatterns = 101;  // numbers 0..100
constexpr uint8_t kRows = 64;
constexpr uint8_t kMaxChannels = 32;
constexpr uint8_t kSongNameLength = 28;

constexpr uint8_t kOrderMarker = 254;  // skipped
constexpr uint8_t kOrderEnd = 255;

// One S3M instrument header as read from the file (little-endian), with the word at offset 14
// replaced by the sample's placement word once the sample is placed.
struct Instrument {
  uint8_t sampleType;  // 1 sample, 0 empty, 2 and up AdLib (neither loaded nor played)
  char fileName[12];
  uint8_t memSegHigh;  // file: bits 16-23 of the sample's paragraph; kept as read
  uint16_t placement;  // file: bits 0-15 of that paragraph; memory: placement word
  uint32_t sampleLength;
  uint32_t loopStart;
  uint32_t loopEnd;  // first byte after the loop
  uint8_t defaultVolume;
  uint8_t reserved;
  uint8_t packing;      // 0 plain data
  uint8_t sampleFlags;  // bit 0: loops
  uint32_t c2Rate;      // Hz of the reference note
  uint8_t internal[12];
  char sampleName[28];
  char tag[4];  // "SCRS"
};
static_assert(sizeof(Instrument) == 80);
static_assert(offsetof(Instrument, memSegHigh) == 13);
static_assert(offsetof(Instrument, placement) == 14);
static_assert(offsetof(Instrument, sampleLength) == 16);
static_assert(offsetof(Instrument, loopStart) == 20);
static_assert(offsetof(Instrument, loopEnd) == 24);
static_assert(offsetof(Instrument, defaultVolume) == 28);
static_assert(offsetof(Instrument, packing) == 30);
static_assert(offsetof(Instrument, sampleFlags) == 31);
static_assert(offsetof(Instrument, c2Rate) == 32);
static_assert(offsetof(Instrument, sampleName) == 48);
static_assert(offsetof(Instrument, tag) == 76);

constexpr uint8_t kSampleInstrument = 1;
constexpr uint8_t kSampleLoops = 0x01;
constexpr uint16_t kInstrumentParagraphs = sizeof(Instrument) / 16;               // 5
constexpr uint16_t kInstrumentTableBytes = kMaxInstruments * sizeof(Instrument);  // 8000

// The loaded song, one global instance.
struct Module {
  char songName[kSongNameLength + 1];  // up to 28 characters, NUL-terminated
  uint16_t orderCount;
  uint16_t instrumentCount;
  uint16_t patternCount;
  uint8_t orders[kMaxOrders];  // pattern numbers, 254 marker, 255 end
  uint8_t channelCount;        // one more than the last enabled left/right channel
  uint16_t patternSize;        // channelCount x 320
  uint16_t trackerVersion;     // in hundredths: 320 for version 3.20
  uint8_t initialSpeed;
  uint8_t initialTempo;
  uint8_t masterVolume;  // 0..127
  bool signedSamples;
  bool amigaLimits;
  platform::FarPtr instruments;         // 100 records of 80 bytes, at offset 0 of their segment
  uint16_t patternTable[kMaxPatterns];  // placement word of each pattern
};

extern Module module;

// True from the end of a successful load until FreeModule.
extern bool moduleLoaded;

// Channel kinds from the header's channel settings; the engine plays only kinds 1 and 2.
constexpr uint8_t kKindLeft = 1, kKindRight = 2, kKindAdlib1 = 3, kKindAdlib2 = 4;

// Where a load puts what the header says beside the Module: the global volume, and each channel's
// enable flag and kind. Both belong to the playback engine, which installs its own functions when
// the library starts (until then they go nowhere). The reader calls them once per load; playback
// leaves what they set alone, so that a V command still holds after a restart.
struct LoadTarget {
  void (*setGlobalVolume)(uint8_t volume);
  void (*setChannel)(uint8_t channel, bool enabled, uint8_t kind);
};
extern LoadTarget loadTarget;

// The S3M reader's own status: 0 loaded, negative codes for its failures. Placement sets
// kLoadNoDosMemory when a pattern or a sample finds no DOS memory.
extern int16_t LoadStatus;
constexpr int16_t kLoadNoDosMemory = -1;

// Record i (0..99, instrument number i + 1) starts at offset 0 of segment table + 5 i.
inline platform::FarPtr InstrumentRecord(uint8_t index) {
  return platform::FarPtr(static_cast<uint16_t>(module.instruments.segment + kInstrumentParagraphs * index),
                          0);
}
// Copies of a whole record between the table and near memory.
void GetInstrument(uint8_t index, Instrument& record);
void PutInstrument(uint8_t index, const Instrument& record);

// ---- Placement words ----
// Pattern: 0 none; 1..BFFFh DOS segment (data at offset 0); C000h and up EMS: bits 0-7 logical
// page in patternHandle, bits 8-13 slot in that page.
// Sample: 0 none; 1..EFFFh DOS segment; F000h and up EMS: value - F000h is the first of
// SamplePages(L) consecutive logical pages in sampleHandle.
constexpr uint16_t kPatternInEms = 0xC000;
constexpr uint16_t kSampleInEms = 0xF000;
constexpr uint16_t kEmsPageBytes = 16384;

constexpr bool PatternWordInEms(uint16_t word) { return word >= kPatternInEms; }
constexpr uint16_t PatternWord(uint8_t slot, uint8_t page) {
  return static_cast<uint16_t>(kPatternInEms + slot * 256 + page);
}
constexpr uint8_t PatternPageOf(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint8_t PatternSlotOf(uint16_t word) { return static_cast<uint8_t>((word >> 8) & 0x3F); }
constexpr bool SampleWordInEms(uint16_t word) { return word >= kSampleInEms; }
constexpr uint16_t SampleFirstPage(uint16_t word) { return static_cast<uint16_t>(word - kSampleInEms); }

// ---- Pattern and sample data ----
// An unpacked pattern: 64 rows of channelCount cells of 5 bytes, row after row.
constexpr uint8_t kCellBytes = 5;
constexpr uint16_t kPatternBytesPerChannel = kRows * kCellBytes;    // 320
constexpr uint16_t kMaxPatternSize = 32 * kPatternBytesPerChannel;  // 10240
constexpr uint8_t kCellNote = 0, kCellInstrument = 1, kCellVolume = 2, kCellCommand = 3, kCellInfo = 4;
constexpr uint8_t kNoNote = 255, kNoteCut = 254, kNoVolume = 255, kNoCommand = 255;
constexpr uint8_t kEmptyCell[kCellBytes] = {kNoNote, 0, kNoVolume, kNoCommand, 0};
constexpr uint16_t CellOffset(uint8_t row, uint8_t channel, uint8_t channelCount) {
  return static_cast<uint16_t>((row * channelCount + channel) * kCellBytes);
}

// Sample data: L bytes as in the file, then kRunOut bytes (the loop body repeated, or 80h).
constexpr uint16_t kRunOut = 1024;
constexpr uint32_t kMaxSampleBytes = 64511;  // L + run-out fit in one segment and 4 EMS pages
// Bytes of a sample in memory: loopEnd for a looping sample, else sampleLength.
constexpr uint32_t SampleBytes(const Instrument& r) {
  return (r.sampleFlags & kSampleLoops) != 0 ? r.loopEnd : r.sampleLength;
}
// EMS pages that L bytes and their run-out take: ceil((L + 1024) / 16384).
constexpr uint16_t SamplePages(uint32_t bytes) {
  return static_cast<uint16_t>((bytes + kRunOut + kEmsPageBytes - 1) / kEmsPageBytes);
}

}  // namespace player
