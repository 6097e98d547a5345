// Runs the playback engine on a fresh emulated PC with modules from the module writer: tick by
// tick (one block per tick, no card) for the sequencer and the effects, or whole songs through the
// emulated card with its output captured.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "pc/core/audio.h"
#include "pc/core/bus.h"
#include "tests/support/program_run.h"
#include "tests/support/s3m_writer.h"
#include "tests/support/temp_dir.h"

namespace kirvel::test {

// A sample instrument of `length` bytes (a ramp), looped over all of it unless told otherwise.
s3m::Instrument Sample(uint32_t length = 2000, bool loop = true, uint32_t c2Rate = 8363, uint8_t volume = 64);

// A module of `channels` channels with one pattern and instrument 1 = Sample().
s3m::Module OnePattern(int channels = 4);

// Four channels of everything the engine knows, two patterns: slides, portamento, vibrato,
// tremolo, arpeggio, retrigger, offset, cut, delay, loop, pattern delay, tempo and volume.
s3m::Module Workout();

// The player library's start-up inside a program body: EMS, the driver's defaults, the library.
void StartLibrary();

// The state after one tick: the song position and every channel record.
struct Tick {
  uint8_t order, row, tickCounter, speed, tempo, globalVolume, patternDelay;
  uint16_t samplesPerTick;
  bool songEnded;
  player::ChannelState ch[player::kMaxChannels];
};

struct TraceOptions {
  uint32_t emsKB = 0;   // EMS of the emulated PC (0: everything in DOS memory)
  bool stereo = false;  // the stereo renderer (else mono)
  uint16_t mixRate = 45454;
  bool loopSong = true;
  bool stopAtEndMarker = true;
  // Runs inside the program after the tables are built and before the first tick.
  std::function<void()> prepare;
};

struct TraceResult {
  int exitCode = -1;
  std::string console;
  std::vector<Tick> ticks;
  // The mix buffer of each tick's block, when asked for.
  std::vector<std::vector<uint16_t>> mix;
};

// Loads `m` and renders `ticks` ticks, one block each (blockLength follows samplesPerTick).
TraceResult Trace(const s3m::Module& m, int ticks, const TraceOptions& options = {}, bool keepMix = false);
// The same for the module file `file` in the host directory `directory`.
TraceResult Trace(const std::string& directory, const std::string& file, int ticks,
                  const TraceOptions& options = {}, bool keepMix = false);

// A whole song through the emulated card.
struct SongOptions {
  std::string card = "sb16";
  uint32_t emsKB = 4096;
  bool stereo = true;
  bool sixteen = false;
  bool halfRate = false;
  uint16_t rate = 45454;
  bool loopSong = true;
  uint32_t playMs = 2000;              // the foreground waits this long after the start
  bool recordPorts = false;            // from just before StartPlayback to the end of the wait
  std::function<void()> whilePlaying;  // foreground, after the start (before the wait)
  std::function<void()> afterWait;     // foreground, after the wait, before stopping
};

struct SongRun {
  int exitCode = -1;
  std::string console;
  bool started = false;
  bool stereoUsed = false, sixteenUsed = false;
  std::vector<uint8_t> audio;  // every byte the card played, chunk after chunk
  pc::AudioFormat format;
  std::vector<pc::PortAccess> ports;
  std::vector<int> portDepths;  // for each access: 0 in the foreground, 1 and more in a handler
};

SongRun PlaySong(const std::string& directory, const std::string& file, const SongOptions& options = {});
SongRun PlaySong(const s3m::Module& m, const SongOptions& options = {});

// FNV-1a, 64 bits, as 16 hexadecimal digits.
std::string Checksum(const std::vector<uint8_t>& bytes);

}  // namespace kirvel::test
