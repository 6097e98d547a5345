// The DAC on its own, without the DSP: who owns it at each moment (a held level, a transfer, the
// test tone), what reaches the sinks and when, and how a transfer's bytes are assembled.
#include "pc/devices/sb/dac.h"

#include <gtest/gtest.h>

#include "pc/devices/sb/mixer.h"
#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::AudioFormat;
using pc::DspGeneration;
using pc::kMillisecond;
using pc::SbDac;

struct Bench {
  explicit Bench(DspGeneration gen, const pc::SbMixer* mixer = nullptr) : dac(machine, gen, mixer) {
    dac.AddSink(&out);
  }
  void Advance(uint64_t ns) { machine.AdvanceTo(machine.Now() + ns); }
  pc::Machine machine;
  SbDac dac;
  Recorder out;
};

SbDac::Units Mono8(uint32_t rateHz) {
  SbDac::Units u;
  u.format.rateHz = rateHz;
  u.byteNs = pc::kSecond / rateHz;
  return u;
}

// A held level streams at 44.1 kHz from its write until the next one, and ends 50 ms after the
// last; before 4.05 only with the speaker on, which also ends it when switched off.
TEST(SbDac, DirectOutputHoldsEachLevelAndEndsAfter50Ms) {
  Bench b(DspGeneration::k201);
  b.dac.SetSpeaker(true);
  const uint64_t start = b.machine.Now();
  b.dac.Direct(0x40, false);
  b.Advance(10 * kMillisecond);
  b.dac.Direct(0xC0, false);
  b.Advance(100 * kMillisecond);
  ASSERT_EQ(b.out.chunks.size(), 2u);
  EXPECT_EQ(b.out.chunks[0].startNs, start);
  EXPECT_EQ(b.out.chunks[0].frames, 441u);
  EXPECT_EQ(b.out.chunks[0].format, (AudioFormat{44100, 1, 8, false, true}));
  EXPECT_EQ(b.out.chunks[0].data.front(), 0x40);
  EXPECT_EQ(b.out.chunks[1].frames, 2205u);  // 50 ms held
  EXPECT_EQ(b.out.chunks[1].data.back(), 0xC0);

  b.out.chunks.clear();
  b.dac.Direct(0x10, false);
  b.Advance(5 * kMillisecond);
  b.dac.SetSpeaker(false);  // what was held so far goes out, then nothing
  b.dac.Direct(0x20, false);
  b.Advance(60 * kMillisecond);
  ASSERT_EQ(b.out.chunks.size(), 1u);
  EXPECT_EQ(b.out.chunks[0].frames, 220u);

  Bench sb16(DspGeneration::k405);  // the 4.05 DAC plays whatever the speaker flag says
  sb16.dac.Direct(0x33, false);
  sb16.Advance(60 * kMillisecond);
  ASSERT_EQ(sb16.out.chunks.size(), 1u);
  EXPECT_EQ(sb16.out.chunks[0].data.front(), 0x33);
}

// A connected stream is heard; another stream is not; direct writes are lost while the
// connected transfer plays and sound while it does not; the held level goes out before the
// transfer takes the DAC back, so the sinks get the sound in time order.
TEST(SbDac, TheConnectedTransferOwnsTheDac) {
  Bench b(DspGeneration::k405);
  SbDac::Stream heard, other;
  b.dac.Connect(heard);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  b.dac.Play(other, Mono8(8000), bytes, 4, b.machine.Now());
  EXPECT_TRUE(b.out.chunks.empty());
  b.dac.Play(heard, Mono8(8000), bytes, 4, b.machine.Now());
  ASSERT_EQ(b.out.chunks.size(), 1u);
  EXPECT_EQ(b.out.chunks[0].data, std::vector<uint8_t>(bytes, bytes + 4));

  b.dac.Direct(0x55, true);  // the transfer plays: lost
  b.Advance(60 * kMillisecond);
  EXPECT_EQ(b.out.chunks.size(), 1u);

  b.dac.Direct(0x66, false);  // paused or starved: the level is held
  b.Advance(2 * kMillisecond);
  b.dac.TakeBack(heard);
  ASSERT_EQ(b.out.chunks.size(), 2u);
  EXPECT_EQ(b.out.chunks[1].frames, 88u);
  const uint64_t after = b.machine.Now();
  b.dac.Play(heard, Mono8(8000), bytes, 4, after);
  EXPECT_EQ(b.out.chunks.back().startNs, after);
  b.Advance(60 * kMillisecond);
  EXPECT_EQ(b.out.chunks.size(), 3u);  // the hold ended when the transfer took the DAC back

  b.dac.Disconnect(other);  // not the connected one: no change
  EXPECT_TRUE(b.dac.Connected(heard));
  b.dac.Disconnect(heard);
  b.dac.Play(heard, Mono8(8000), bytes, 4, b.machine.Now());
  EXPECT_EQ(b.out.chunks.size(), 3u);
}

// F0h: a 1 kHz tone of eight samples at 8 kHz until stopped; meanwhile neither direct writes nor
// the connected transfer are heard.
TEST(SbDac, TheTestToneOwnsTheDacUntilStopped) {
  Bench b(DspGeneration::k302);
  b.dac.SetSpeaker(true);
  SbDac::Stream s;
  b.dac.Connect(s);
  const uint64_t start = b.machine.Now();
  b.dac.StartTone();
  b.Advance(25 * kMillisecond);
  b.dac.Direct(0x00, false);
  const uint8_t bytes[2] = {9, 9};
  b.dac.Play(s, Mono8(8000), bytes, 2, b.machine.Now());
  b.dac.StopTone();
  std::vector<uint8_t> tone;
  for (const auto& c : b.out.chunks) {
    EXPECT_EQ(c.format, (AudioFormat{8000, 1, 8, false, true}));
    tone.insert(tone.end(), c.data.begin(), c.data.end());
  }
  ASSERT_EQ(tone.size(), 200u);  // 25 ms
  EXPECT_EQ(b.out.chunks.front().startNs, start);
  const uint8_t cycle[8] = {128, 196, 224, 196, 128, 60, 32, 60};
  for (size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(tone[i], cycle[i % 8]) << i;
  b.Advance(50 * kMillisecond);
  const size_t n = b.out.chunks.size();
  b.dac.Play(s, Mono8(8000), bytes, 2, b.machine.Now());  // the transfer is heard again
  EXPECT_EQ(b.out.chunks.size(), n + 1);
}

// A frame split across two pulls goes out whole with the second, stamped at its first byte, or
// at the end of a level held while the transfer paused inside it.
TEST(SbDac, PartialFramesWaitForTheirRest) {
  Bench b(DspGeneration::k405);
  SbDac::Stream s;
  b.dac.Connect(s);
  SbDac::Units u;
  u.format = AudioFormat{10000, 2, 16, true};
  u.sb16Format = true;
  u.byteNs = 25000;  // 100 us a frame of four bytes
  const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t second[6] = {7, 8, 9, 10, 11, 12};
  b.dac.Play(s, u, first, 6, 1000000);
  b.dac.Play(s, u, second, 6, 1150000);
  ASSERT_EQ(b.out.chunks.size(), 2u);
  EXPECT_EQ(b.out.chunks[0].frames, 1u);
  EXPECT_EQ(b.out.chunks[1].frames, 2u);
  EXPECT_EQ(b.out.chunks[1].startNs, 1100000u);
  EXPECT_EQ(b.out.chunks[1].data, (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  s.Restart(false);  // a new transfer drops the partial frame
  b.dac.Play(s, u, first, 4, 2000000);
  EXPECT_EQ(b.out.chunks[2].data, (std::vector<uint8_t>{1, 2, 3, 4}));

  // A pause inside a frame with a level held meanwhile: the frame goes out after the level.
  b.Advance(3 * kMillisecond - b.machine.Now());
  b.dac.Play(s, u, first, 2, b.machine.Now());
  b.dac.Disconnect(s);
  b.dac.Direct(0x40, false);
  b.Advance(1 * kMillisecond);
  b.dac.Connect(s);
  const uint64_t resumed = b.machine.Now();
  b.dac.Play(s, u, second, 2, resumed);
  ASSERT_EQ(b.out.chunks.size(), 5u);
  EXPECT_TRUE(b.out.chunks[3].format.held);
  const Recorder::Chunk& held = b.out.chunks[3];
  EXPECT_EQ(b.out.chunks[4].startNs, held.startNs + held.frames * pc::kSecond / held.format.rateHz);
  EXPECT_LE(b.out.chunks[4].startNs, resumed);
  EXPECT_EQ(b.out.chunks[4].data, (std::vector<uint8_t>{1, 2, 7, 8}));
}

// ADPCM: the reference byte is a raw sample; each 4-bit code moves the level by its magnitude
// times the step, the top magnitude doubles the step and zero halves it. Worked by hand.
TEST(SbDac, AdpcmDecodesFromTheReferenceByte) {
  Bench b(DspGeneration::k201);
  b.dac.SetSpeaker(true);
  SbDac::Stream s;
  s.Restart(true);
  b.dac.Connect(s);
  SbDac::Units u = Mono8(8000);
  u.adpcmBits = 4;
  // 70h is the reference. 77h: code 7 adds (2*7+1)*1/2 = 7 -> 77h (step 2), again 15 -> 86h
  // (step 4). 80h: code 8 subtracts (2*0+1)*4/2 = 2 -> 84h (step 2), code 0 adds 1 -> 85h.
  const uint8_t bytes[3] = {0x70, 0x77, 0x80};
  b.dac.Play(s, u, bytes, 3, 0);
  ASSERT_EQ(b.out.chunks.size(), 1u);
  EXPECT_EQ(b.out.chunks[0].data, (std::vector<uint8_t>{0x70, 0x77, 0x86, 0x84, 0x85}));
  EXPECT_EQ(SbDac::SamplesPerByte(0), 1);
  EXPECT_EQ(SbDac::SamplesPerByte(4), 2);
  EXPECT_EQ(SbDac::SamplesPerByte(3), 3);
  EXPECT_EQ(SbDac::SamplesPerByte(2), 4);
}

// The Pro's stereo switch: bytes alternate left, right by a toggle that outlives a transfer; the
// stereo switch and a direct write re-arm it at the left DAC.
TEST(SbDac, ProStereoToggleCarriesOverAndIsReArmed) {
  pc::SbMixer mixer(pc::SbMixer::Chip::kPro, pc::CardSpec{});
  mixer.WriteIndex(0x0E);
  mixer.WriteData(0x02);
  Bench b(DspGeneration::k302, &mixer);
  b.dac.SetSpeaker(true);
  SbDac::Stream s;
  b.dac.Connect(s);
  const uint8_t odd[3] = {0x11, 0x22, 0x33};
  b.dac.Play(s, Mono8(44100), odd, 3, 0);
  const uint8_t next[1] = {0x44};
  b.dac.Play(s, Mono8(44100), next, 1, 1000);
  ASSERT_EQ(b.out.chunks.size(), 2u);
  EXPECT_EQ(b.out.chunks[0].format.channels, 2);
  EXPECT_EQ(b.out.chunks[0].format.rateHz, 22050u);
  EXPECT_EQ(b.out.chunks[0].data, (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(b.out.chunks[1].data, (std::vector<uint8_t>{0x33, 0x44}));
  b.dac.Play(s, Mono8(44100), odd, 1, 2000);  // left byte waiting
  b.dac.StereoSwitched();
  b.dac.Play(s, Mono8(44100), odd + 1, 2, 3000);
  EXPECT_EQ(b.out.chunks.back().data, (std::vector<uint8_t>{0x22, 0x33}));
  b.dac.Play(s, Mono8(44100), odd, 1, 4000);
  b.dac.Direct(0x80, true);
  b.dac.Play(s, Mono8(44100), odd + 1, 2, 5000);
  EXPECT_EQ(b.out.chunks.back().data, (std::vector<uint8_t>{0x22, 0x33}));
}

// 80h: the interrupt after the silence; a second 80h replaces the first; a reset drops it.
TEST(SbDac, SilenceEndsWithItsCallbackUnlessReplacedOrReleased) {
  Bench b(DspGeneration::k405);
  std::vector<uint64_t> ends;
  auto note = [&] { ends.push_back(b.machine.Now()); };
  const uint64_t t0 = b.machine.Now();
  b.dac.StartSilence(2 * kMillisecond, note);
  b.dac.StartSilence(3 * kMillisecond, note);
  b.Advance(10 * kMillisecond);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], t0 + 3 * kMillisecond);
  b.dac.StartSilence(2 * kMillisecond, note);
  b.dac.Release();
  b.Advance(10 * kMillisecond);
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_TRUE(b.out.chunks.empty());
}

}  // namespace
}  // namespace kirvel::test
