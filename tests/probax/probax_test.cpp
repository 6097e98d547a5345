// PROBAX as a whole program: options and their errors, identification on good and faulty cards,
// the scans on small ranges, and the log file at every kind of end.
#include "tools/scanner/probax.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "pc/core/machine.h"
#include "tests/probax/probe_run.h"

namespace kirvel::test {
namespace {

const std::string kBanner =
    " PROBAX V3.10 - DSP command and mixer register probe for SoundBlaster cards\r\n"
    " Written by the KIRVEL team\r\n\r\n";

const std::string kUsage =
    " PROBAX <file> [A:<n>] [I:<n>] [D:<n>] [DSP:<min>-<max>] [MIX:<min>-<max>]\r\n"
    "                [S:<n>] [X:<n>] [MIXER] [NODSPS] [NODSPA] [NODSPR] [NOMIXS]\r\n"
    "                [NOMIXB] [NOMIXD]\r\n"
    "\r\n"
    "  <file>              Output file (required)\r\n"
    "  A:<n>               SoundBlaster base address (default 220)\r\n"
    "  I:<n>               SoundBlaster IRQ (default 7, ignored on SB16)\r\n"
    "  D:<n>               SoundBlaster DMA (default 1, ignored on SB16)\r\n"
    "  DSP:<min>-<max>     Range for DSP command scans (default 00-FF)\r\n"
    "  MIX:<min>-<max>     Range for mixer index scans (default 00-FF)\r\n"
    "  S:<n>               Seed value for DSP scan writes (default 00)\r\n"
    "  X:<n>               Index for DSP command mixer status (default 82)\r\n"
    "  MIXER               Forces mixer detection\r\n"
    "  NODSPS              Skips DSP command scan\r\n"
    "  NODSPA              Skips DSP command associativity scan\r\n"
    "  NODSPR              Skips DSP command read scan\r\n"
    "  NOMIXS              Skips mixer index scan\r\n"
    "  NOMIXB              Skips mixer bit scan\r\n"
    "  NOMIXD              Skips mixer defaults scan\r\n";

const std::string kQuiet = " NODSPS NODSPA NODSPR NOMIXS NOMIXB NOMIXD";
const std::string kDashes(79, '-');
const std::string kBox = std::string(79, '\xC4') + "\r\n";
const std::string kBar = " " + std::string(78, '\x16') + "\r\n";
const std::string kTitle = kBox + "PROBAX V3.10 LOGFILE\r\n" + kBox + "\r\n";

std::string AfterBanner(const ProbeOutcome& run) {
  EXPECT_EQ(run.errors.substr(0, kBanner.size()), kBanner);
  return run.errors.size() < kBanner.size() ? "" : run.errors.substr(kBanner.size());
}

Probe On(const char* card) {
  Probe p;
  p.card = card;
  return p;
}

// ---- Number reading ----

TEST(ReadNumber, SkipsBlanksTakesASignAndStopsAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    uint8_t base;
    int32_t value;
    int end;  // characters taken
  } cases[] = {
      {"1F", 16, 0x1F, 2},
      {" \t-1f-20", 16, -0x1F, 5},
      {"+10", 10, 10, 3},
      {"0x1F", 16, 0x1F, 4},
      {"0X1fz", 16, 0x1F, 4},
      {"0xZ", 16, 0, 1},
      {"12a", 10, 12, 2},
      {"019", 10, 19, 3},
      {"", 16, 0, 0},
      {"Z", 16, 0, 0},
      {"  -", 16, 0, 0},
      {"0x10", 10, 0, 1},
      {"FFFFFFFFFFFF", 16, 0x7FFFFFFF, 12},
      {"-99999999999", 10, -0x7FFFFFFF, 12},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(probax::ReadNumber(c.text, c.base, &end), c.value) << '"' << c.text << '"';
    EXPECT_EQ(end - c.text, c.end) << '"' << c.text << '"';
  }
}

// ---- Command line ----

enum class LogState { kNone, kEmpty, kWritten };

struct OptionCase {
  const char* card;
  std::string commandLine;
  int exitCode;
  std::string console;  // after the banner
  LogState log;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.card << " \"" << c.commandLine << '"'; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, ExitCodeConsoleAndLog) {
  const OptionCase& c = GetParam();
  ProbeOutcome run = RunProbax(c.commandLine, On(c.card));
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(AfterBanner(run), c.console);
  EXPECT_EQ(run.console, "") << "all console text goes to the error stream";
  switch (c.log) {
    case LogState::kNone:
      EXPECT_FALSE(run.log.has_value());
      break;
    case LogState::kEmpty:
      EXPECT_EQ(run.log.value_or("(none)"), "");
      break;
    case LogState::kWritten:
      EXPECT_TRUE(run.log.value_or("").ends_with(kBox));
      break;
  }
}

const std::string kIrq = " ERROR: SoundBlaster IRQ invalid";
const std::string kDma = " ERROR: SoundBlaster DMA invalid";
const std::string kDsp = " ERROR: DSP range invalid";
const std::string kMix = " ERROR: Mixer range invalid";

INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{"sb16", "", 0, kUsage, LogState::kNone},
        OptionCase{"sb16", "NODIR\\LOG.TXT", 0, kUsage, LogState::kNone},
        OptionCase{"sb2", "LOG.TXT I:16", 1, kIrq, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT I:-1", 1, kIrq, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT I:15" + kQuiet, 0, "", LogState::kWritten},
        OptionCase{"sb2", "LOG.TXT D:2", 1, kDma, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT D:4", 1, kDma, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT d:0 D:1 D:3" + kQuiet, 0, "", LogState::kWritten},
        OptionCase{"sb2", "LOG.TXT DSP:20-10", 1, kDsp, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT DSP:20", 1, kDsp, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT DSP:-1-10", 1, kDsp, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT DSP:10-100", 1, kDsp, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT MIX:20-10", 1, kMix, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT MIX:0-100", 1, kMix, LogState::kEmpty},
        // An error ends the examination: the later parameters are not looked at.
        OptionCase{"sb2", "LOG.TXT I:16 D:2 DSP:2-1", 1, kIrq, LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT FOO D:2", 1, " WARNING: Unknown option \"FOO\"; ignored\r\n\r\n" + kDma,
                   LogState::kEmpty},
        OptionCase{"sb2", "LOG.TXT foo" + kQuiet + " MIXERS", 0,
                   " WARNING: Unknown option \"foo\"; ignored\r\n\r\n WARNING: Unknown option \"MIXERS\"; "
                   "ignored\r\n\r\n",
                   LogState::kWritten},
        OptionCase{"sb16", "LOG.TXT A:240" + kQuiet, 1, " ERROR: Invalid port address", LogState::kEmpty},
        OptionCase{"none", "LOG.TXT" + kQuiet, 1, " ERROR: Invalid port address", LogState::kEmpty}),
    // The card and the command line in letters, digits and underscores ("sb2_LOG_TXT_I_16"); the
    // switches that keep a run short are "quiet".
    [](const auto& test) {
      std::string line = test.param.commandLine;
      if (size_t at = line.find(kQuiet); at != std::string::npos) line.replace(at, kQuiet.size(), " quiet");
      for (size_t at; (at = line.find(":-")) != std::string::npos;) line.replace(at, 2, " minus");
      std::string name = std::string(test.param.card) + "_";
      for (char c : line.empty() ? std::string("no parameters") : line) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          name += c;
        } else if (name.back() != '_') {
          name += '_';
        }
      }
      return name;
    });

// A base port on the system board's chips (A:3A puts the reset port on the timer at 40h, A:1A on
// the interrupt controller) or one whose ports wrap around onto them is refused before the reset
// pulse reprograms them; with the timer at its fastest the run would otherwise never end.
TEST(BasePort, OnTheSystemBoardIsRefused) {
  for (const char* a : {"A:3A", "A:1A", "A:0", "A:FFF8"}) {
    Probe p = On("sb16");
    p.before = [](pc::Machine& m) { m.SetTimeLimit(5 * pc::kSecond); };
    ProbeOutcome run = RunProbax(std::string("LOG.TXT ") + a + kQuiet, p);
    EXPECT_EQ(run.exitCode, 1) << a;  // not 124, the time limit
    EXPECT_EQ(AfterBanner(run), " ERROR: Invalid port address") << a;
  }
}

// Accepted values, as the log reports them. Words and prefixes take any case; a later option
// overrides an earlier one.
TEST(Options, ValuesReachTheLog) {
  ProbeOutcome run = RunProbax(
      "LOG.TXT a:210 A:240 dsp:10-1f MIX:0x20-0X2F s:1FF X:3c I:5 i:10 D:3 nodsps nodspa nodspr"
      " nomixs nomixb nomixd",
      On("sb2:240"));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::string& log = run.log.value();
  EXPECT_NE(
      log.find(
          "SoundBlaster Port      : 0240h\r\n            *IRQ       : 10\r\n            *DMA8      :  3\r\n"),
      std::string::npos);
  EXPECT_NE(log.find("DSPC Scan             : Disabled (10-1Fh : FFh)\r\n"), std::string::npos);
  EXPECT_NE(log.find("MIXR Scan             : Disabled (20-2Fh : 3Ch)\r\n"), std::string::npos);
}

// ---- Identification ----

// With every scan off the log is the title, the card block, the version and the parameters.
TEST(Identification, LogWithAllScansOff) {
  ProbeOutcome run = RunProbax("LOG.TXT" + kQuiet, On("sb2"));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.log.value_or(""), kTitle +
                                      "SoundBlaster Port      : 0220h\r\n"
                                      "            *IRQ       :  7\r\n"
                                      "            *DMA8      :  1\r\n"
                                      "             BLASTER   : A220 I7 D1 T3\r\n"
                                      "             Version   :  2.01\r\n\r\n"
                                      "Parameters  +DSPC Scan             : Disabled (00-FFh : 00h)\r\n"
                                      "             DSPC Associative Scan : Disabled\r\n"
                                      "             DSPC Read Scan        : Disabled\r\n"
                                      "             MIXR Scan             : Disabled (00-FFh : 82h)\r\n"
                                      "             MIXR Bit Scan         : Disabled\r\n"
                                      "             MIXR Defaults Scan    : Disabled\r\n\r\n" +
                                      kBox);
  EXPECT_EQ(AfterBanner(run), "");
}

TEST(Identification, BlasterTextIsCopiedUnchangedOrLeftOut) {
  Probe p = On("sb16");
  p.blaster = "  any=thing at all ";
  ProbeOutcome run = RunProbax("LOG.TXT" + kQuiet, p);
  EXPECT_NE(run.log.value_or("").find("DMA16     :  5\r\n             BLASTER   :   any=thing at all \r\n"
                                      "             Version   :  4.05\r\n"),
            std::string::npos);
  p.blaster = "";
  run = RunProbax("LOG.TXT" + kQuiet, p);
  EXPECT_NE(run.log.value_or("").find("DMA16     :  5\r\n             Version   :  4.05\r\n"),
            std::string::npos);
}

struct FaultCase {
  const char* name;
  pc::CardFaults faults;
  int exitCode;
  std::string console;
  std::string log;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheRunWithTheirMessageAndLog) {
  const FaultCase& c = GetParam();
  Probe p = On("sb16");
  p.faults = c.faults;
  ProbeOutcome run = RunProbax("LOG.TXT", p);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(AfterBanner(run), c.console);
  EXPECT_EQ(run.log.value_or("(none)"), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Card, Faults,
    ::testing::Values(
        FaultCase{"NoResetAnswer", {.noResetAnswer = true}, 1, " ERROR: Invalid port address", ""},
        FaultCase{"SecondVersionDiffers",
                  {.versionDiffersSecondTime = true},
                  1,
                  " ERROR: SoundBlaster port address conflicting with another card",
                  ""},
        FaultCase{"NoIrqBits", {.noIrqSetupBits = true}, 3, " ERROR: SoundBlaster IRQ indeterminate", kTitle},
        FaultCase{
            "NoDmaBits", {.noDmaSetupBits = true}, 3, " ERROR: SoundBlaster DMA8 indeterminate", kTitle}),
    [](const auto& test) { return std::string(test.param.name); });

// Resources of a DSP 4 card come from mixer registers 80h and 81h, set here before the run.
TEST(Identification, ResourcesFromTheSetupRegisters) {
  struct Case {
    uint8_t irqSetup, dmaSetup;
    const char* options;
    const char* block;
    bool warning;
  } cases[] = {
      {0x0C, 0x22, "", "IRQ       : 10\r\n             DMA8      :  1\r\n             DMA16     :  5\r\n",
       false},
      {0x06, 0xC9, "", "IRQ       :  7\r\n             DMA8      :  3\r\n             DMA16     :  7\r\n",
       false},
      {0x01, 0x41, "", "IRQ       :  2\r\n             DMA8      :  0\r\n             DMA16     :  6\r\n",
       false},
      {0x02, 0x02, "", "IRQ       :  5\r\n             DMA8      :  1\r\n             DMA16     :  1\r\n",
       true},
      {0x02, 0x02, " NODSPS",
       "IRQ       :  5\r\n             DMA8      :  1\r\n             DMA16     :  1\r\n", false},
  };
  for (const Case& c : cases) {
    Probe p = On("sb16");
    p.before = [&](pc::Machine& m) {
      m.PortWrite(0x224, 0x80);
      m.PortWrite(0x225, c.irqSetup);
      m.PortWrite(0x224, 0x81);
      m.PortWrite(0x225, c.dmaSetup);
    };
    ProbeOutcome run =
        RunProbax(std::string("LOG.TXT DSP:00-00 NODSPA NODSPR NOMIXS NOMIXB NOMIXD") + c.options, p);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.log.value_or("").find(c.block), std::string::npos) << c.block;
    const std::string warning = " WARNING: Aliased DMA16, unreliable DSPC scan DMA poll\r\n";
    EXPECT_EQ(AfterBanner(run).starts_with(warning), c.warning) << c.block;
  }
}

TEST(Identification, EndlessCopyrightTextStopsAfter255Bytes) {
  Probe p = On("sb16");
  p.faults.endlessCopyright = true;
  ProbeOutcome run = RunProbax("LOG.TXT DSP:E3-E3 NODSPA NODSPR NOMIXS NOMIXB NOMIXD", p);
  ASSERT_EQ(run.exitCode, 0);
  const std::string& log = run.log.value();
  const std::string label = "             Copyright : ";
  size_t at = log.find(label);
  ASSERT_NE(at, std::string::npos);
  std::string text = log.substr(at + label.size(), 255);
  EXPECT_EQ(text.substr(0, 45), "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.C");
  EXPECT_EQ(log.substr(at + label.size() + 255, 6), "\r\n\r\nPa");
  // In the scan the endless answer reaches the reading limit and the DSP never comes back.
  EXPECT_NE(log.find(" E3 \xFE R>FF W:00 R:00 - "), std::string::npos);
  EXPECT_NE(log.find("        (FB:00 FC:00)  "), std::string::npos);
}

// ---- DSP scans ----

TEST(DspScans, ConsoleProgressOfEachPass) {
  ProbeOutcome run = RunProbax("LOG.TXT DSP:E0-E1 NOMIXS NOMIXB NOMIXD", On("sb16"));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(AfterBanner(run),
            "Evaluating DSP   ...      \b\b\b\b\b\xF9 0E0\b\b\b\b\b\xFE 0E1\b\b\b\b\b Done\r\n"
            "Crosslinking DSP ...          "
            "\b\b\b\b\b\b\b\b\b\xFA 0E0 000\b\bE0\b\bE1\b\b\b\b\b\b\b\b\b\xFE 0E1 000\b\bE0\b\bE1"
            "\b\b\b\b\b\b\b\b\b Done    \r\n"
            "Reading DSP      ...      \b\b\b\b\b\xF9 0E0\b\b\b\b\b\xFE 0E1\b\b\b\b\b Done\r\n");
}

// The sections of a small range, byte for byte: E0h inverts its argument, E1h answers the
// version, E2h waits for its DMA byte, E3h the text, E4h takes its argument at the second try.
TEST(DspScans, SectionsOfASmallRange) {
  ProbeOutcome run = RunProbax("LOG.TXT DSP:E0-E4 S:5A NOMIXS NOMIXB NOMIXD", On("sb16"));
  ASSERT_EQ(run.exitCode, 0);
  const std::string& log = run.log.value();
  auto entry = [](const char* head, const char* dma) {
    return std::string(head) + " - ------- ------- -------- -------- ------- ------- ------\r\n" +
           "        (FB:00 FC:00)  ------- ------- -------- -------- " + dma + " ------- X82:20\r\n" + kBar;
  };
  const std::string dsp =
      kDashes + "\r\nDSP COMMAND SCAN\r\n\r\n" + kBar + entry(" E0 - R:00 W:01 R:01", "-------") +
      entry(" E1 - R:02 W:00 R:00", "-------") + entry(" E2 \xFE R:00 W:01 R:00", " DMA8HI") +
      entry(" E3 - R:2D W:00 R:00", "-------") + entry(" E4 - R:00 W:01 R:00", "-------");
  EXPECT_NE(log.find(dsp), std::string::npos) << log;
  // After E2h the DSP waits for its DMA byte and answers nothing: each answer differs.
  const std::string assoc = kDashes + "\r\nDSP ASSOCIATIVE SCAN\r\n\r\n" +
                            " E0<>E2 - A5 \r\n          FF \r\n" + kBar +
                            " E1<>E2 - 04 05 \r\n          FF FF \r\n" + kBar;
  EXPECT_NE(log.find(assoc), std::string::npos) << log;
  const std::string text = "43 4F 50 59 52 49 47 48 54 20 28 43 29 20 43 52 45 41 54 49 56 45 ";
  EXPECT_NE(log.find(" E3<>E2 - " + text +
                     "\r\n          20 54 45 43 48 4E 4F 4C 4F 47 59 20 4C 54 44 2C 20 31 39 39 32 2E "
                     "\r\n          00 \r\n          FF "),
            std::string::npos);
  const std::string read =
      kDashes + "\r\nDSP READ SCAN\r\n\r\n" + " E0 - A5 \r\n" + kBar + " E1 - 04 05 \r\n" + kBar + " E3 - " +
      text + "20 54 \r\n      45 43 48 4E 4F 4C 4F 47 59 20 4C 54 44 2C 20 31 39 39 32 2E 00 \r\n" + kBar +
      kBox;
  EXPECT_TRUE(log.ends_with(read)) << log;
}

// A card of the test's own: a DSP that answers E1h as 3.02 and a made-up command 42h, which
// replies one byte at once and another 1.5 ms later (after the probe's first wait for a byte has
// given up); and a mixer with one register of each kind: 10h takes any value but leaves 01h's
// bit 7 set (an index the chip calls invalid), 11h takes any value, 12h always reads 00h, 13h
// reads its low four bits inverted.
class FakeCard : public pc::IoDevice {
 public:
  void Attach(pc::Machine& m) {
    machine_ = &m;
    claim_ = m.bus().Claim(0x224, 12, this);
  }
  void Detach() { claim_.Release(); }

  uint8_t Read(uint16_t port) override {
    switch (port - 0x220) {
      case 0x05:
        if (index_ == 0x01) return Valid(previous_) ? 0x00 : 0x80;
        if (index_ == 0x12) return 0x00;
        if (index_ == 0x13) return static_cast<uint8_t>((reg_[0x13] & 0xF0) | (~reg_[0x13] & 0x0F));
        return reg_[index_];
      case 0x0A: {
        if (!Ready()) return 0xFF;
        uint8_t v = replies_.front().value;
        replies_.erase(replies_.begin());
        return v;
      }
      case 0x0E:
        return Ready() ? 0x80 : 0x00;
      default:
        return 0x00;  // the write status: never busy
    }
  }
  void Write(uint16_t port, uint8_t value) override {
    switch (port - 0x220) {
      case 0x04:
        previous_ = index_;
        index_ = value;
        break;
      case 0x05:
        if (index_ == 0x00)
          reg_.fill(0);
        else
          reg_[index_] = value;
        break;
      case 0x06:
        replies_.clear();
        if (value == 0) Reply(0xAA, 0);
        break;
      case 0x0C:
        if (value == 0xE1) {
          Reply(0x03, 0);
          Reply(0x02, 0);
        } else if (value == 0x42) {
          Reply(0x11, 0);
          Reply(0x22, 1500 * pc::kMicrosecond);
        }
        break;
    }
  }

 private:
  struct Pending {
    uint8_t value;
    uint64_t at;
  };
  static bool Valid(uint8_t index) { return index >= 0x11 && index <= 0x13; }
  bool Ready() const { return !replies_.empty() && replies_.front().at <= machine_->Now(); }
  void Reply(uint8_t value, uint64_t delay) { replies_.push_back({value, machine_->Now() + delay}); }

  pc::Machine* machine_ = nullptr;
  pc::PortClaim claim_;
  std::vector<Pending> replies_;
  std::array<uint8_t, 256> reg_{};
  uint8_t index_ = 0, previous_ = 0;
};

TEST(FakeCard, RepliesOnBothSidesAndEveryKindOfMixerMark) {
  FakeCard card;
  Probe p = On("none");
  p.before = [&](pc::Machine& m) { card.Attach(m); };
  p.after = [&](pc::Machine&) { card.Detach(); };
  ProbeOutcome run = RunProbax("LOG.TXT DSP:42-42 MIX:10-13 NODSPA", p);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::string& log = run.log.value();
  EXPECT_NE(log.find(" 42 - R:01 W:00 R:01 - "), std::string::npos) << log;
  // The read scan waits once for the late byte, which comes too late for it.
  EXPECT_NE(log.find("DSP READ SCAN\r\n\r\n 42 - 11 :: FF \r\n" + kBar), std::string::npos) << log;
  EXPECT_NE(log.find("MIXER INDEX SCAN\r\n\r\n 10+11*12+13\r\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MIXER BIT SCAN\r\n\r\n 10:****|****  11:****|****  12:0000|0000  13:****|???? \r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MIXER DEFAULTS SCAN\r\n\r\n 10=00 11=00 12=00 13=0F\r\n"), std::string::npos) << log;
}

// ---- Mixer scans ----

TEST(MixerScans, RangeOfRegisterZeroOnly) {
  ProbeOutcome run = RunProbax("LOG.TXT MIX:00-00 NODSPS NODSPA NODSPR", On("sb16"));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.log.value().ends_with(
      kDashes + "\r\nMIXER INDEX SCAN\r\n\r\n 00\r\n\r\n* STATUS DETECTED   + BOTH DETECTED\r\n" + kDashes +
      "\r\nMIXER BIT SCAN\r\n\r\n" + kDashes +
      "\r\nMIXER DEFAULTS SCAN\r\n\r\n 00=00\r\n\r\n= DETECTED   + UNDETECTED\r\n" + kBox));
  EXPECT_EQ(AfterBanner(run),
            "Evaluating MIXER ...     \b\b\b\b\b  Done\r\nBitscanning MIXER...      \b\b\b\b\b  Done\r\n")
      << "the evaluation and the bit scan start at register 1";
}

// MIXER forces the mixer sections on a card without a mixer: nothing there answers.
TEST(MixerScans, ForcedOnACardWithoutMixer) {
  ProbeOutcome run = RunProbax("LOG.TXT MIXER MIX:00-03 NODSPS NODSPA NODSPR", On("sb2"));
  ASSERT_EQ(run.exitCode, 0);
  const std::string& log = run.log.value();
  EXPECT_NE(log.find("MIXR Scan             : Enabled  (00-03h : 82h)\r\n"), std::string::npos);
  EXPECT_NE(log.find("MIXER INDEX SCAN\r\n\r\n 00\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("MIXER DEFAULTS SCAN\r\n\r\n 00=00 01+FF 02+FF 03+FF\r\n\r\n"), std::string::npos);
}

// The registers of the range get their values back; the mixer reset takes the others to their
// reset values.
TEST(MixerScans, RangeKeepsItsValuesAndTheRestIsReset) {
  Probe p = On("sb16");
  p.before = [](pc::Machine& m) {
    for (auto [index, value] : {std::pair{0x3B, 0x40}, {0x44, 0x40}, {0x47, 0xA0}}) {
      m.PortWrite(0x224, static_cast<uint8_t>(index));
      m.PortWrite(0x225, static_cast<uint8_t>(value));
    }
  };
  std::vector<int> after;
  p.after = [&](pc::Machine& m) {
    for (int index : {0x3B, 0x44, 0x47}) {
      m.PortWrite(0x224, static_cast<uint8_t>(index));
      after.push_back(m.PortRead(0x225));
    }
  };
  ProbeOutcome run = RunProbax("LOG.TXT MIX:40-47 NODSPS NODSPA NODSPR", p);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(after, (std::vector<int>{0x00, 0x40, 0xA0}));
  // The bit scan lists the eight registers five to a line.
  EXPECT_NE(
      run.log.value().find("MIXER BIT SCAN\r\n\r\n 40:**00|0000  41:**00|0000  42:**00|0000  43:0000|000*  "
                           "44:****|0000 \r\n 45:****|0000  46:****|0000  47:****|0000 \r\n" +
                           kDashes),
      std::string::npos);
}

// ---- The log file ----

// A log that cannot be completed (here: a full disk) fails the run with a message, whether the
// buffer fills during the run or the last write comes at the end.
TEST(LogFile, FullDiskFailsTheRun) {
  Probe p = On("sb16");
  p.logTarget = "/dev/full";
  ProbeOutcome small = RunProbax("LOG.TXT" + kQuiet, p);
  EXPECT_EQ(small.exitCode, 1);
  EXPECT_EQ(AfterBanner(small), " ERROR: Log file write failed");

  ProbeOutcome large = RunProbax("LOG.TXT DSP:00-3F NODSPA NODSPR", p);
  EXPECT_EQ(large.exitCode, 1);
  std::string console = AfterBanner(large);
  EXPECT_TRUE(console.ends_with(" Done\r\n ERROR: Log file write failed")) << console;
  EXPECT_EQ(console.find("MIXER"), std::string::npos) << "the run stops at the failed write";
}

}  // namespace
}  // namespace kirvel::test
