// The DMA demos run end to end on the emulated PC with an SB16: port traces from the start to the
// end, the card's output against the built-in sound, the part messages, keys, the 64K rule for
// each kind of placement, and the no-card and no-memory paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demos/kirvel_sounds.h"
#include "tests/demos/demo_run.h"

extern const platform::ProgramInfo kKirvel3Program, kKirvel4Program, kKirvel5Program, kKirvel6Program,
    kKirvel7Program, kKirvel8Program, kKirvel10Program, kKirvel11Program, kKirvel12Program;

namespace kirvel::test {
namespace {

constexpr uint32_t N = kirvel::kSoundLength;
const std::string kNoCard = "\r\nNo SoundBlaster at this BASEADDR ! PROGRAM HALTED.";
const std::string kNoMemory = "\r\nNot enough memory to creat the DMA buffer";

// Where the DMA area goes: two copies in the data, a copy in a DOS buffer, a 16-bit area of
// words in a DOS buffer, or a refilled area on the 8-bit channel (placed like a copy).
enum class Placement { kTwoCopies, kBufferCopy, kWordArea, kByteArea };

// How a member starts the card once its interrupt vector is in place: the DMA channel's mode
// byte and last unit (a byte, or a word on the 16-bit channel of a word area), then the DSP
// commands of rate, format and length.
struct Start {
  uint8_t dmaMode;
  uint16_t dmaLast;
  std::vector<uint8_t> dsp;
};

struct Member {
  std::string name;
  const platform::ProgramInfo* info;
  std::string intro;
  Placement placement;
  uint8_t pause, resume;  // DSP commands of the p key (0: no pause key)
  bool dropsWaitingKey;   // reads one waiting key at the end
  std::string endKey;
  Start start;
  // Selects the 8-bit DMA channel in mixer register 81h before the reset, and puts the register
  // back at the end.
  bool selectsDma8 = false;
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {"KIRVEL3",
       &kKirvel3Program,
       "\r\nKIRVEL3.EXE - repeat a 8bit mono sound again and again\r\nusing autoinit mode (not highspeed) - "
       "hope you're not to bored ;)\r\nstop playing with <ESC> ...",
       Placement::kTwoCopies,
       0,
       0,
       true,
       "esc",
       {0x59, 0x3551, {0x40, 0xA5, 0x48, 0xA8, 0x1A, 0x1C}}},
      {"KIRVEL4",
       &kKirvel4Program,
       "\r\nKIRVEL4.EXE - repeat sound again and again\r\nPause playing with key \"p\" and continue it then "
       "with any key.\r\nStop playing with <ESC>.",
       Placement::kTwoCopies,
       0xD0,
       0xD4,
       false,
       "esc",
       {0x59, 0x3551, {0x40, 0xA5, 0x48, 0xA8, 0x1A, 0x1C}}},
      {"KIRVEL5",
       &kKirvel5Program,
       "\r\nKIRVEL5.EXE - play/pause/restart a sound now in highspeed\r\nmode (up to 44kHz samplerate)\r\n "
       "Keys :\r\n \"R\" ........... restart sample\r\n \"P\" ........... pause playing and continue then "
       "with any key (SB16+)\r\n any other ..... quit program",
       Placement::kTwoCopies,
       0xD0,
       0xD4,
       false,
       "x",
       {0x49, 0x3551, {0x40, 0xA5, 0x48, 0x51, 0x35, 0x90}}},
      {"KIRVEL6",
       &kKirvel6Program,
       "\r\nKIRVEL6.EXE - DMA autoinit highspeed mode\r\nPause playing with key \"p\" and continue it then "
       "with any key (SB16+).\r\nStop playing with <ESC>.",
       Placement::kTwoCopies,
       0xD0,
       0xD4,
       true,
       "esc",
       {0x59, 0x3551, {0x40, 0xA5, 0x48, 0xA8, 0x1A, 0x90}}},
      {"KIRVEL7",
       &kKirvel7Program,
       "\r\nKIRVEL7.EXE - DMA autoinit highspeed mode\r\n(the DMA init routine is different to "
       "KIRVEL6)\r\nPause playing with key \"p\" and continue it then with any key (SB16+).\r\nStop playing "
       "with <ESC>.",
       Placement::kBufferCopy,
       0xD0,
       0xD4,
       true,
       "esc",
       {0x59, 0x3551, {0x40, 0xA5, 0x48, 0xA8, 0x1A, 0x90}}},
      {"KIRVEL8",
       &kKirvel8Program,
       "\r\nKIRVEL8.EXE - play 8bit mono data with sign (that does only work on a\r\nSB16/SB16ASP) signed "
       "data : -128..127 (e.g. amiga samples)\r\nPause playing with key \"p\" and continue it then with any "
       "key.\r\nStop playing with <ESC>.",
       Placement::kBufferCopy,
       0xD0,
       0xD4,
       true,
       "esc",
       {0x59, 0x3551, {0x40, 0xA5, 0xC6, 0x10, 0xA8, 0x1A}}},
      {"KIRVEL10",
       &kKirvel10Program,
       "\r\nKIRVEL10.EXE - play 16bit mono data unsigned (that does only work on a\r\nSB16/SB16ASP)\r\nPause "
       "playing with key \"p\" and continue it then with any key.\r\nStop playing with <ESC>.\n",
       Placement::kWordArea,
       0xD5,
       0xD6,
       true,
       "esc",
       {0x59, 0x0FFF, {0x41, 0x2A, 0xED, 0xB6, 0x00, 0xFF, 0x07}}},
      {"KIRVEL11",
       &kKirvel11Program,
       "\r\nKIRVEL11.EXE - play 16bit stereo data unsigned (that does only work on "
       "a\r\nSB16/SB16ASP)\r\nPause playing with key \"p\" and continue it then with any key.\r\nStop "
       "playing with <ESC>.\n",
       Placement::kWordArea,
       0xD5,
       0xD6,
       true,
       "esc",
       {0x59, 0x0FFF, {0x41, 0x2A, 0xED, 0xB6, 0x20, 0xFF, 0x07}}},
      {"KIRVEL12",
       &kKirvel12Program,
       "\r\nKIRVEL12.EXE - play 16bit mono unsigned data with 8bit DMA (that does only\r\nword on a "
       "SB16/SB16ASP)\r\nPause playing with key \"p\" and continue it then with any key.\r\nStop playing "
       "with <ESC>.\n",
       Placement::kByteArea,
       0xD5,
       0xD6,
       true,
       "esc",
       {0x59, 0x1FFF, {0x41, 0x2A, 0xED, 0xB6, 0x00, 0xFF, 0x07}},
       true},
  };
  return members;
}

void PrintTo(const Member& m, std::ostream* os) { *os << m.name; }

const Member& Get(const std::string& name) {
  for (const Member& m : Members()) {
    if (m.name == name) return m;
  }
  throw std::runtime_error("no member " + name);
}

bool Refills(const Member& m) {
  return m.placement == Placement::kWordArea || m.placement == Placement::kByteArea;
}
bool HasBuffer(const Member& m) { return m.placement != Placement::kTwoCopies; }

// The linear address the program's placement starts from: its data record, or its DOS buffer.
uint32_t Base(const Member& m, const DemoRun& run) {
  if (!HasBuffer(m)) return static_cast<uint32_t>(run.dataSegment) << 4;
  EXPECT_EQ(run.ownedBlocks.size(), 1u) << m.name << ": one DOS buffer";
  return run.ownedBlocks.empty() ? 0 : static_cast<uint32_t>(run.ownedBlocks[0]) << 4;
}

// The 64K rule as the programs apply it.
uint32_t Area(const Member& m, uint32_t base) {
  switch (m.placement) {
    case Placement::kTwoCopies:
      return (base & 0xFFFF) + N <= 0x10000 ? base : base + N;
    case Placement::kBufferCopy:
    case Placement::kByteArea:
      return (base & 0xFFFF) + N + 1 <= 0x10000 ? base : base + N + 1;
    case Placement::kWordArea:
      return ((base >> 1) & 0xFFFF) + 4097 <= 0x10000 ? base : base + 8192;
  }
  return 0;
}

// The member's start of the card from its table entry: the DMA channel, then the DSP commands.
Expect StartCard(const Member& m, uint32_t area) {
  Expect e;
  if (m.placement == Placement::kWordArea) {
    e.Dma16(m.start.dmaMode, area, m.start.dmaLast);
  } else {
    e.Dma8(m.start.dmaMode, area, m.start.dmaLast);
  }
  return e.Dsp(m.start.dsp);
}

// Start of a member up to its first interrupt: DSP reset, speaker, vector, DMA, DSP commands.
Expect StartOf(const Member& m, const DemoRun& run, uint32_t area) {
  Expect e;
  uint8_t dmaSelect = run.mixer81Before.value_or(0xFF);
  if (m.selectsDma8) e.Out(0x224, 0x81).In(0x225, dmaSelect).Out(0x224, 0x81).Out(0x225, dmaSelect & 0x0F);
  e.DspReset().Dsp({0xD1}).InstallIrq7(run.picMaskBefore);
  return e.Then(StartCard(m, area));
}

Expect EndOf(const Member& m, const DemoRun& run) {
  Expect e;
  e.DspReset().MaskIrq7(run.picMaskBefore);
  if (m.selectsDma8) e.Out(0x224, 0x81).Out(0x225, run.mixer81Before.value_or(0xFF));
  return e;
}

// What the card should play: byte `i` of the output stream.
uint8_t ExpectedByte(const Member& m, size_t i) {
  if (m.name == "KIRVEL8") return static_cast<uint8_t>(kirvel::kSound[i % N] ^ 0x80);
  if (m.name == "KIRVEL11") {  // 16-bit frames: left low, left high, right low, right high
    if (i % 2 == 0) return 0;
    size_t at = (i / 4) % N;
    return i % 4 == 1 ? kirvel::kSound[at] : kirvel::kSecondSound[at];
  }
  if (Refills(m)) return i % 2 == 0 ? 0 : kirvel::kSound[(i / 2) % N];
  return kirvel::kSound[i % N];
}

pc::AudioFormat ExpectedFormat(const Member& m) {
  if (m.name == "KIRVEL8") return {10989, 1, 8, true};
  if (m.name == "KIRVEL11") return {10989, 2, 16, false};
  if (Refills(m)) return {10989, 1, 16, false};
  return {10989, 1, 8, false};
}

// Every byte the card played is the next byte of the sound; at least `minBytes` of them.
void ExpectPlaysSound(const Member& m, const DemoRun& run, size_t minBytes) {
  for (const Chunk& c : run.audio) ASSERT_EQ(c.format, ExpectedFormat(m)) << m.name;
  std::vector<uint8_t> out = run.AudioBytes();
  EXPECT_GE(out.size(), minBytes) << m.name;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], ExpectedByte(m, i)) << m.name << ": output byte " << i;
  }
}

// The console: the intro, then one part message per interrupt, in turn.
std::string ExpectedConsole(const Member& m, size_t interrupts) {
  std::string text = m.intro;
  if (m.name == "KIRVEL5") return text;
  const char* first = Refills(m) ? "\rplaying part 0" : "\r\nplaying part 1";
  const char* second = Refills(m) ? "\rplaying part 1" : "\r\nplaying part 0";
  for (size_t i = 0; i < interrupts; ++i) text += i % 2 == 0 ? first : second;
  return text;
}

size_t Interrupts(const DemoRun& run) {
  size_t n = 0;
  for (const Access& a : run.ports) {
    if (a.depth > 0 && !a.access.write && (a.access.port == 0x22E || a.access.port == 0x22F)) ++n;
  }
  return n;
}

class EveryMember : public ::testing::TestWithParam<Member> {};

// Bytes the card plays between two interrupts.
size_t BlockBytes(const Member& m) {
  if (m.name == "KIRVEL5") return N;
  return Refills(m) ? 4096 : N / 2;  // 2048 16-bit samples, a stereo pair counting as two
}

// From start to end with the end key at 2.7 s and a second key behind it: the exact port
// sequence, the handler's acknowledge, the intro and part messages, the sound, and whether the
// waiting key was taken.
TEST_P(EveryMember, PlaysFromStartToEndKey) {
  const Member& m = GetParam();
  DemoRun run = RunDemo(*m.info, DemoMachine({{2.7, m.endKey}, {2.7, "z"}}));
  ASSERT_EQ(run.exitCode, 0) << run.console;
  uint32_t base = Base(m, run);
  ASSERT_EQ(Area(m, base), base) << "the default load address should need no second place";

  Expect want = StartOf(m, run, base);
  want.Then(EndOf(m, run));
  EXPECT_EQ(TraceDiff(want.lines(), run.Foreground()), "") << m.name;

  std::vector<std::string> handler = run.InHandler();
  ASSERT_FALSE(handler.empty()) << m.name << ": no interrupt";
  EXPECT_EQ(handler[0], Refills(m) ? "R 22F" : "R 22E*") << m.name << ": acknowledge first";

  // One interrupt per block played: half a pass (0.62 s), 2048 samples (0.19 s) for the
  // refilling members, one at the end of KIRVEL5's single pass.
  size_t interrupts = Interrupts(run);
  EXPECT_EQ(interrupts, run.AudioBytes().size() / BlockBytes(m)) << m.name;
  EXPECT_GE(interrupts, 1u);
  EXPECT_EQ(run.console, ExpectedConsole(m, interrupts)) << m.name;

  size_t frameBytes = ExpectedFormat(m).FrameBytes();
  ExpectPlaysSound(m, run, m.name == "KIRVEL5" ? N : static_cast<size_t>(2.4 * 10989) * frameBytes);
  if (m.name == "KIRVEL5") {
    EXPECT_EQ(run.AudioBytes().size(), N) << "one pass only";
  }
  EXPECT_EQ(run.keyLeft, !m.dropsWaitingKey) << m.name;
}

// No card at 220h: the no-card message and nothing else, no DMA or interrupt controller touched.
TEST_P(EveryMember, NoCardPrintsOnlyTheMessage) {
  const Member& m = GetParam();
  DemoRun run = RunDemo(*m.info, DemoMachine({}, "none"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.console, kNoCard) << m.name;
  Expect want;
  if (m.selectsDma8) want.Out(0x224, 0x81).In(0x225, 0xFF).Out(0x224, 0x81).Out(0x225, 0x0F);
  want.DspResetNoAnswer();
  if (m.selectsDma8) want.Out(0x224, 0x81).Out(0x225, 0xFF);
  EXPECT_EQ(TraceDiff(want.lines(), run.Foreground()), "") << m.name;
}

INSTANTIATE_TEST_SUITE_P(Demos, EveryMember, ::testing::ValuesIn(Members()),
                         [](const auto& test) { return test.param.name; });

// A card whose DSP never answers the reset: KIRVEL12 has already changed mixer register 81h and
// puts it back.
TEST(Kirvel12, RestoresMixerWhenTheDspDoesNotAnswer) {
  PcSetup s = DemoMachine();
  s.faults.noResetAnswer = true;
  DemoRun run = RunDemo(kKirvel12Program, s);
  EXPECT_EQ(run.console, kNoCard);
  ASSERT_TRUE(run.mixer81Before.has_value());
  EXPECT_EQ(run.mixer81After, run.mixer81Before);
}

TEST(Kirvel12, CarriesSixteenBitSamplesOverChannelOneAndRestoresTheMixer) {
  DemoRun run = RunDemo(kKirvel12Program, DemoMachine({{1.0, "esc"}}));
  ASSERT_TRUE(run.mixer81Before.has_value());
  EXPECT_NE(*run.mixer81Before & 0xF0, 0) << "the card starts with a 16-bit channel selected";
  EXPECT_EQ(run.mixer81After, run.mixer81Before);
  ExpectPlaysSound(Get("KIRVEL12"), run, 10000);
}

// Too little conventional memory for the DMA buffer (the arena ends a kilobyte or two short of
// where the buffer would end): the memory message only, the card untouched.
TEST(Demos, TooLittleMemoryForTheBuffer) {
  const std::map<std::string, uint32_t> bufferParagraphs = {
      {"KIRVEL7", 0x6AC}, {"KIRVEL8", 0x6AC}, {"KIRVEL10", 0x400}, {"KIRVEL11", 0x400}, {"KIRVEL12", 0x6AA}};
  for (const Member& m : Members()) {
    if (!HasBuffer(m)) continue;
    DemoRun probe = RunDemo(*m.info, DemoMachine({{0.01, m.endKey}}));
    uint32_t end = Base(m, probe) + bufferParagraphs.at(m.name) * 16;
    PcSetup s = DemoMachine();
    s.convKB = end / 1024 - 1;
    DemoRun run = RunDemo(*m.info, s);
    EXPECT_EQ(run.exitCode, 0) << m.name;
    EXPECT_EQ(run.console, kNoMemory) << m.name;
    EXPECT_EQ(run.Foreground(), std::vector<std::string>{}) << m.name;
  }
}

// The 8-bit unsigned members need no 16-bit card: a 2.01 and a Pro play the same bytes, with
// the same part messages.
TEST(Demos, EightBitMembersPlayOnOlderCards) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KIRVEL3", "sb2"}, {"KIRVEL4", "sbpro"}, {"KIRVEL5", "sb2"}, {"KIRVEL6", "sb2"}, {"KIRVEL7", "sbpro"}};
  for (const auto& [name, card] : cases) {
    const Member& m = Get(name);
    DemoRun run = RunDemo(*m.info, DemoMachine({{2.0, m.endKey}}, card));
    EXPECT_EQ(run.exitCode, 0) << name << " on " << card;
    ExpectPlaysSound(m, run, N);
    EXPECT_EQ(run.console, ExpectedConsole(m, Interrupts(run))) << name << " on " << card;
  }
}

// ---- Sound over many passes ----

// The refill's read position carries over and wraps at the end of the sound: over several
// passes no byte is skipped or repeated, and the stereo channels never swap.
TEST(Demos, RefillWrapsWithoutSkippingOverManyPasses) {
  for (const char* name : {"KIRVEL10", "KIRVEL11"}) {
    const Member& m = Get(name);
    DemoRun run = RunDemo(*m.info, DemoMachine({{6.3, "esc"}}));  // five passes and a bit
    ExpectPlaysSound(m, run, 5 * N * ExpectedFormat(m).FrameBytes());
  }
}

// ---- Keys ----

// p pauses the card until any key (here space) and playing goes on where it stopped; upper-case
// P does nothing, and nor does Esc while paused (it is the "any key").
TEST(Demos, LowerCasePPausesUpperCasePIsIgnored) {
  for (const Member& m : Members()) {
    if (m.pause == 0 || m.name == "KIRVEL5") continue;
    DemoRun run = RunDemo(*m.info, DemoMachine({{0.3, "P"}, {0.5, "p"}, {1.2, "esc"}, {1.6, "esc"}}));
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> fg = run.Foreground();
    std::vector<std::string> pause = Expect().Dsp({m.pause}).lines();
    std::vector<std::string> resume = Expect().Dsp({m.resume}).lines();
    auto at = std::search(fg.begin(), fg.end(), pause.begin(), pause.end());
    ASSERT_NE(at, fg.end()) << m.name << ": no pause command";
    auto after = std::search(at + 2, fg.end(), resume.begin(), resume.end());
    EXPECT_EQ(after, at + 2) << m.name << ": the continue command follows the pause";
    EXPECT_EQ(std::count(fg.begin(), fg.end(), pause[1]), 1) << m.name << ": one pause only";
    EXPECT_NEAR(run.LongestGap(), 0.7, 0.02) << m.name;
    ExpectPlaysSound(m, run, static_cast<size_t>(0.8 * 10989) * ExpectedFormat(m).FrameBytes());
  }
}

// KIRVEL3 ends on Esc and nothing else: other keys send nothing to the card.
TEST(Kirvel3, OnlyEscHasAnEffect) {
  const Member& m = Get("KIRVEL3");
  DemoRun plain = RunDemo(*m.info, DemoMachine({{1.0, "esc"}}));
  DemoRun keys =
      RunDemo(*m.info, DemoMachine({{0.2, "p"}, {0.4, "P"}, {0.6, "x"}, {0.8, "space"}, {1.0, "esc"}}));
  EXPECT_EQ(keys.Foreground(), plain.Foreground());
  EXPECT_EQ(keys.AudioBytes(), plain.AudioBytes());
  EXPECT_EQ(keys.console, plain.console);
}

// KIRVEL5: p pauses while the sound plays, does nothing after its end; r after the end plays it
// once more from its start; upper-case R and P end the program like any other key.
TEST(Kirvel5, KeysPauseRestartAndEnd) {
  const Member& m = Get("KIRVEL5");
  uint8_t mask = 0;
  {
    DemoRun run =
        RunDemo(*m.info, DemoMachine({{0.3, "p"}, {0.8, "space"}, {2.5, "p"}, {2.7, "r"}, {4.5, "x"}}));
    mask = run.picMaskBefore;
    uint32_t area = Area(m, Base(m, run));
    Expect want = StartOf(m, run, area);
    want.Dsp({0xD0, 0xD4});  // the pause while playing; the p after the end sends nothing
    want.Dsp({0xD0, 0xDA, 0xD0}).DspReset().Dsp({0xD1});
    want.Then(StartCard(m, area));
    want.Then(EndOf(m, run));
    EXPECT_EQ(TraceDiff(want.lines(), run.Foreground()), "");
    EXPECT_EQ(Interrupts(run), 2u);
    std::vector<uint8_t> out = run.AudioBytes();
    ASSERT_EQ(out.size(), 2 * N) << "the sound twice: once, and once more after r";
    ExpectPlaysSound(m, run, 2 * N);
    EXPECT_NEAR(run.LongestGap(), 2.7 - (1.242 + 0.5), 0.05);
  }
  for (const char* endKey : {"R", "P"}) {
    DemoRun run = RunDemo(*m.info, DemoMachine({{0.5, endKey}}));
    Expect want = StartOf(m, run, Area(m, Base(m, run)));
    want.Then(EndOf(m, run));
    EXPECT_EQ(TraceDiff(want.lines(), run.Foreground()), "") << endKey;
    EXPECT_EQ(run.picMaskBefore, mask);
  }
}

// ---- The 64K rule ----

struct PlacementCase {
  std::string member;
  uint32_t base;  // where the data record or the DOS buffer is made to start
  uint32_t area;  // where the DMA area must then be
};

// Moves the program (its PSP) so that its data record or buffer starts at `base`: both move with
// the load segment, so one run at the default place tells the offset.
uint16_t LoadSegmentFor(const Member& m, uint32_t base) {
  static std::map<std::string, uint32_t> baseAtDefault;
  if (!baseAtDefault.count(m.name)) {
    DemoRun probe = RunDemo(*m.info, DemoMachine({{0.01, m.endKey}}));
    baseAtDefault[m.name] = Base(m, probe);
  }
  int64_t shift = static_cast<int64_t>(base) - baseAtDefault[m.name];
  EXPECT_EQ(shift % 16, 0);
  return static_cast<uint16_t>(kDemoLoadSegment + shift / 16);
}

TEST(Demos, SixtyFourKRulePlacesTheDmaArea) {
  const std::vector<PlacementCase> cases = {
      // The first copy of the sound would cross 30000h: the second copy is played.
      {"KIRVEL3", 0x2F000, 0x2F000 + N},
      {"KIRVEL4", 0x2F000, 0x2F000 + N},
      {"KIRVEL5", 0x2F000, 0x2F000 + N},
      {"KIRVEL6", 0x2FFF0, 0x2FFF0 + N},
      // Its last byte 14 bytes before 30000h: the first copy fits; a paragraph later it would not.
      {"KIRVEL3", 0x2CAA0, 0x2CAA0},
      {"KIRVEL3", 0x2CAB0, 0x2CAB0 + N},
      // A DOS buffer across 30000h: the copy goes behind the first place; one that starts
      // exactly on a boundary is used from its start.
      {"KIRVEL7", 0x2F000, 0x2F000 + N + 1},
      {"KIRVEL7", 0x30000, 0x30000},
      {"KIRVEL8", 0x2F000, 0x2F000 + N + 1},
      {"KIRVEL8", 0x30000, 0x30000},
      {"KIRVEL12", 0x2F000, 0x2F000 + N + 1},
      {"KIRVEL12", 0x30000, 0x30000},
      // 16-bit channel: 128 KB blocks. Across 40000h the area moves 8 KB on; across 30000h
      // (only a 64 KB line) it stays; at 40000h it starts there.
      {"KIRVEL10", 0x3F000, 0x3F000 + 8192},
      {"KIRVEL10", 0x2F000, 0x2F000},
      {"KIRVEL10", 0x40000, 0x40000},
      {"KIRVEL11", 0x3F000, 0x3F000 + 8192},
      {"KIRVEL11", 0x40000, 0x40000},
  };
  for (const PlacementCase& c : cases) {
    const Member& m = Get(c.member);
    SCOPED_TRACE(c.member + " at " + std::to_string(c.base));
    PcSetup s = DemoMachine({{1.5, m.endKey}});
    s.loadSegment = LoadSegmentFor(m, c.base);
    DemoRun run = RunDemo(*m.info, s);
    ASSERT_EQ(Base(m, run), c.base);
    Expect want = StartOf(m, run, c.area);
    want.Then(EndOf(m, run));
    EXPECT_EQ(TraceDiff(want.lines(), run.Foreground()), "");
    ExpectPlaysSound(m, run, 10000);
  }
}

}  // namespace
}  // namespace kirvel::test
