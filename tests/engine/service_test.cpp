// The block interrupt and the refill on the emulated card: the order of the acknowledge and the
// end-of-interrupt codes, the border colours, the ended and 16-bit paths, the foreground's EMS
// mapping, and the fatal EMS error.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "blaster/config.h"
#include "ems/ems.h"
#include "engine/buffers.h"
#include "engine/state.h"
#include "module/memory.h"
#include "platform/cpu.h"
#include "platform/far.h"
#include "tests/engine/engine_harness.h"

namespace kirvel::test {
namespace {

using player::engine;
using s3m::Cmd;
using s3m::Note;

s3m::Module Song(uint32_t sampleLength = 30000) {
  s3m::Module m = OnePattern();
  m.instruments = {Sample(sampleLength)};
  m.patterns[0].Put(0, 0, Note(4, 0), 1, 50).Put(0, 1, Note(5, 7), 1, 40).Put(16, 0, Note(4, 3), 1);
  return m;
}

// The colours written to the attribute controller, in order, as one character each.
std::string Borders(const std::vector<pc::PortAccess>& ports) {
  std::string out;
  bool index = true;
  for (const pc::PortAccess& a : ports) {
    if (a.port == 0x3DA && !a.write) index = true;
    if (a.port != 0x3C0 || !a.write) continue;
    if (index) {
      EXPECT_EQ(a.value, 0x31);
    } else {
      out += static_cast<char>('0' + a.value);
    }
    index = !index;
  }
  return out;
}

TEST(Service, BorderColours) {
  // Each block: 7, 1, then 3 and 1 around the clearing, 4 and 1 around each row step, 7, 0.
  SongRun dosRun = PlaySong(Song(), {.emsKB = 0, .playMs = 300, .recordPorts = true});
  ASSERT_EQ(dosRun.exitCode, 0) << dosRun.console;
  std::string colours = Borders(dosRun.ports);
  EXPECT_TRUE(std::regex_match(colours, std::regex("(7131(41)*70)+"))) << colours.substr(0, 200);
  EXPECT_NE(colours.find("41"), std::string::npos);

  // With an EMS sample played beyond its first 16 KB the stereo renderer shows 9 while it maps.
  s3m::Module deep = Song(40000);
  deep.patterns[0].Put(0, 0, Note(4, 0), 1, 50, Cmd('O'), 0x50);
  SongRun emsRun = PlaySong(deep, {.emsKB = 4096, .playMs = 300, .recordPorts = true});
  colours = Borders(emsRun.ports);
  EXPECT_TRUE(std::regex_match(colours, std::regex("(7131(41|91)*70)+"))) << colours.substr(0, 200);
  EXPECT_NE(colours.find("91"), std::string::npos);
}

// The first block interrupt's accesses up to the first border write of its refill: writes, and
// reads of the acknowledge port.
std::vector<std::string> InterruptEntry(const SongRun& run, uint16_t ack) {
  std::vector<std::string> out;
  for (size_t i = 0; i < run.ports.size(); ++i) {
    const pc::PortAccess& a = run.ports[i];
    if (run.portDepths[i] == 0) {
      if (!out.empty()) break;
      continue;
    }
    if (a.port == 0x3DA) break;
    if (a.write) out.push_back(std::to_string(a.port) + ":" + std::to_string(a.value));
    if (!a.write && a.port == ack) {
      if (!out.empty()) break;  // the next interrupt
      out.push_back("ack");
    }
  }
  return out;
}

TEST(Service, AcknowledgeThenEndOfInterrupt) {
  SongRun sb16 = PlaySong(Song(), {.playMs = 100, .recordPorts = true});
  EXPECT_EQ(InterruptEntry(sb16, 0x22E), (std::vector<std::string>{"ack", "160:32", "32:32"}));
  // DSP 1.xx: the next single-cycle block is armed right after the acknowledge (14h, length - 1).
  SongRun sb1 =
      PlaySong(Song(), {.card = "sb1", .stereo = false, .rate = 22050, .playMs = 100, .recordPorts = true});
  ASSERT_TRUE(sb1.started);
  const uint16_t n = static_cast<uint16_t>(engine.blockLength - 1);
  EXPECT_EQ(InterruptEntry(sb1, 0x22E),
            (std::vector<std::string>{"ack", "556:20", "556:" + std::to_string(n & 0xFF),
                                      "556:" + std::to_string(n >> 8), "160:32", "32:32"}));
  // With the re-arm the card plays on without gaps for the whole time.
  EXPECT_GT(sb1.audio.size(), 22050u / 10 * 9 / 10);
}

TEST(Service, SixteenBitTransferIsAcknowledgedAndNotRendered) {
  SongRun run = PlaySong(Song(), {.sixteen = true, .playMs = 100, .recordPorts = true});
  ASSERT_TRUE(run.sixteenUsed);
  EXPECT_EQ(InterruptEntry(run, 0x22F), (std::vector<std::string>{"ack", "160:32", "32:32"}));
  EXPECT_EQ(Borders(run.ports), "");
  ASSERT_EQ(run.format.bits, 16);
  for (size_t k = 0; k + 1 < run.audio.size(); k += 2) {
    ASSERT_EQ(run.audio[k] | run.audio[k + 1] << 8, 0x8000) << k;  // unsigned 16-bit silence
  }
}

// Without loopSong the song ends; within one pass over the ring every block is zero.
TEST(Service, EndedSongLeavesTheRingSilent) {
  s3m::Module m = Song();
  m.patterns[0].Put(1, 2, {}, 0, {}, Cmd('C'), 0);  // the song ends after two rows
  std::vector<uint8_t> ring;
  bool ended = false;
  SongRun run = PlaySong(m, {.loopSong = false, .playMs = 600, .afterWait = [&] {
                               ended = engine.songEnded;
                               for (uint16_t k = 0; k < engine.blockCount * engine.blockLength; ++k)
                                 ring.push_back(platform::PeekByte(player::engineBuffers.dmaBuffer + k));
                             }});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  EXPECT_TRUE(ended);
  EXPECT_EQ(ring, std::vector<uint8_t>(ring.size(), 0));
  // The card still played all the while.
  EXPECT_GT(run.audio.size(), 45454u * 2 / 2);
}

// A program in the foreground that maps its own EMS pages finds them mapped as it left them, while
// the interrupt maps samples and patterns of the module in between.
TEST(Service, ForegroundEmsMappingSurvivesTheInterrupts) {
  uint16_t handle = ems::kNoHandle;
  std::vector<uint8_t> marks;
  SongRun run =
      PlaySong(Song(40000), {.emsKB = 4096,
                             .playMs = 200,
                             .whilePlaying =
                                 [&] {
                                   handle = ems::EmsAllocate(4);
                                   for (uint8_t k = 0; k < 4; ++k) {
                                     ems::EmsMap(handle, static_cast<uint16_t>(3 - k), k);
                                     platform::PokeByte(ems::framePointer[k], static_cast<uint8_t>(0xA0 + k));
                                   }
                                 },
                             .afterWait =
                                 [&] {
                                   for (uint8_t k = 0; k < 4; ++k)
                                     marks.push_back(platform::PeekByte(ems::framePointer[k]));
                                   ems::EmsRelease(handle);
                                 }});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  EXPECT_GT(run.audio.size(), 45454u * 2 / 10);  // a dozen block interrupts and more
  EXPECT_EQ(marks, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
}

// A page mapping that fails during playback ends the program with run-time error 200; the
// library's exit procedure still stops the card, gives the buffers back and restores the vector.
TEST(Service, FailedMappingIsFatal) {
  SongRun run = PlaySong(Song(40000), {.emsKB = 4096, .playMs = 2000, .whilePlaying = [] {
                                         ems::EmsRelease(player::libMemory.sampleHandle);
                                       }});
  EXPECT_EQ(run.exitCode, 200);
  EXPECT_NE(run.console.find("Runtime error 200\r\n"), std::string::npos) << run.console;
  EXPECT_FALSE(player::engineBuffers.buffersAllocated);
  // The card stopped at once: far less than the two seconds were played.
  EXPECT_LT(run.audio.size(), 45454u * 2 / 5);
}

}  // namespace
}  // namespace kirvel::test
