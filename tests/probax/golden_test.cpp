// Complete default runs of PROBAX on every emulated card type, compared byte for byte with the
// logs checked in beside this file. The logs are made by the program itself: to regenerate them
// after a deliberate change, run this test with KIRVEL_UPDATE_GOLDEN=1 in the environment and
// review the difference before committing it.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/probax/probe_run.h"

namespace kirvel::test {
namespace {

// The two-line entry of command `c` in the DSP command scan, or "" when it is not listed.
std::string Entry(const std::string& log, const char* c) {
  size_t scan = log.find("DSP COMMAND SCAN\r\n");
  size_t end = log.find("DSP ASSOCIATIVE SCAN");
  size_t at = log.find(std::string("\r\n ") + c + " ", scan);
  if (scan == std::string::npos || at == std::string::npos || at > end) return "";
  size_t stop = log.find("\r\n", log.find("\r\n", at + 2) + 2);
  return log.substr(at + 2, stop - at - 2);
}

std::string Section(const std::string& log, const char* title) {
  size_t at = log.find(std::string(title) + "\r\n\r\n");
  if (at == std::string::npos) return "";
  size_t end = log.find(std::string(79, '-'), at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What each log must show of its card, whatever else changes in it.
void Sb1(const std::string& log, const ProbeOutcome& run) {
  EXPECT_NE(log.find("Parameters  +DSPC"), std::string::npos) << "version-check method";
  EXPECT_NE(Entry(log, "48").find("W:00"), std::string::npos) << "48h takes no argument bytes here";
  EXPECT_NE(Entry(log, "D8").find("R:00 W:00 R:00"), std::string::npos) << "D8h answers nothing here";
  EXPECT_NE(Entry(log, "1C").find("-----"), std::string::npos) << "no auto-initialised transfer";
  EXPECT_EQ(log.find("SPEAKER"), std::string::npos) << "no speaker status to read";
  EXPECT_EQ(log.find("MIXER INDEX SCAN"), std::string::npos);
  EXPECT_EQ(run.errors.find("MIXER"), std::string::npos);
}

void Sb2(const std::string& log, const ProbeOutcome& run) {
  EXPECT_NE(Entry(log, "1C").find("DMA8HI"), std::string::npos);
  EXPECT_NE(Entry(log, "48").find("W:02"), std::string::npos);
  EXPECT_EQ(Entry(log, "90").substr(0, 5), " 90 \xFE") << "high speed holds the DSP busy";
  EXPECT_EQ(Entry(log, "91").substr(0, 5), " 91 \xFE");
  EXPECT_NE(Entry(log, "D8").find("R:01 W:00 R:00"), std::string::npos);
  EXPECT_NE(Entry(log, "D1").find("(FB:10 FC:00)  SPEAKER"), std::string::npos);
  EXPECT_EQ(log.find("MIXER INDEX SCAN"), std::string::npos);
  EXPECT_NE(log.find("             MIXR Scan             : Disabled (00-FFh : 82h)\r\n"), std::string::npos);
  EXPECT_EQ(run.errors.find("MIXER"), std::string::npos);
}

void SbPro(const std::string& log, const ProbeOutcome& run) {
  EXPECT_NE(log.find("             Version   :  3.02\r\n\r\nParameters"), std::string::npos);
  EXPECT_NE(Entry(log, "A0").find("R:00 W:00 R:00"), std::string::npos);
  EXPECT_NE(Entry(log, "A8").find("R:00 W:00 R:00"), std::string::npos);
  std::string bits = Section(log, "MIXER BIT SCAN");
  for (const char* reg :
       {" 04:***1|***1 ", " 0A:0001|0**1 ", " 0C:00*1|***1 ", " 0E:00*1|00*1 ", " 22:***1|***1 "}) {
    EXPECT_NE(bits.find(reg), std::string::npos) << reg;
  }
  EXPECT_NE(Section(log, "MIXER DEFAULTS SCAN").find(" 04=99 "), std::string::npos);
  EXPECT_NE(run.errors.find("Bitscanning MIXER"), std::string::npos);
}

void Sb16(const std::string& log, const ProbeOutcome&) {
  EXPECT_NE(log.find("Parameters   DSPC"), std::string::npos) << "last-command method";
  EXPECT_NE(log.find("Copyright : COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.\r\n\r\n"), std::string::npos);
  EXPECT_NE(Entry(log, "41").find("W:02"), std::string::npos);
  for (int c = 0xB0; c <= 0xCF; ++c) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    EXPECT_NE(Entry(log, hex).find("R:00 W:03 R:00"), std::string::npos) << hex;
  }
  EXPECT_NE(Entry(log, "B0").find("DMA16HI"), std::string::npos);
  EXPECT_NE(Entry(log, "F3").find("IRQ16"), std::string::npos);
  for (const char* c : {"FB", "FC", "FD"})
    EXPECT_NE(Entry(log, c).find("R:01 W:00 R:00"), std::string::npos) << c;
  EXPECT_NE(Section(log, "MIXER INDEX SCAN").find("+80+81*82"), std::string::npos);
  EXPECT_NE(Section(log, "MIXER BIT SCAN").find(" 81:***0|*0** "), std::string::npos);
}

// The I: and D: options give way to what the card reports.
void Sb16At240(const std::string& log, const ProbeOutcome&) {
  EXPECT_NE(log.find("SoundBlaster Port      : 0240h\r\n             IRQ       :  5\r\n"
                     "             DMA8      :  3\r\n             DMA16     :  7\r\n"
                     "             BLASTER   : A240 I5 D3 H7 T6\r\n"),
            std::string::npos);
  EXPECT_NE(Entry(log, "14").find("DMA8HI"), std::string::npos) << "request line of channel 3";
  EXPECT_NE(Entry(log, "B0").find("DMA16HI"), std::string::npos) << "request line of channel 7";
}

struct Golden {
  const char* file;
  const char* card;
  const char* commandLine;
  void (*check)(const std::string& log, const ProbeOutcome& run);
};

const Golden kGoldens[] = {
    {"sb1.log", "sb1", "LOG.TXT", Sb1},
    {"sb2.log", "sb2", "LOG.TXT", Sb2},
    {"sbpro.log", "sbpro", "LOG.TXT", SbPro},
    {"sb16.log", "sb16", "LOG.TXT", Sb16},
    {"sb16-240.log", "sb16:240:5:3:7", "LOG.TXT A:240 I:2 D:0", Sb16At240},
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.card << " \"" << g.commandLine << '"'; }

class GoldenLog : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenLog, CompleteRunMatchesTheCheckedInLog) {
  const Golden& g = GetParam();
  Probe probe;
  probe.card = g.card;
  ProbeOutcome run = RunProbax(g.commandLine, probe);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  ASSERT_TRUE(run.log.has_value());
  const std::string& log = *run.log;
  EXPECT_TRUE(run.console.empty()) << "console text outside the error stream: " << run.console;
  // Every line break is CR LF, and the log ends with its closing box line.
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\n') {
      ASSERT_TRUE(i > 0 && log[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
  EXPECT_TRUE(log.ends_with(std::string(79, '\xC4') + "\r\n"));
  EXPECT_EQ(Entry(log, "E1").substr(0, 23), " E1 - R:02 W:00 R:00 - ");
  g.check(log, run);

  EXPECT_TRUE(MatchesGolden(std::string(PROBAX_GOLDEN_DIR) + "/" + g.file, log));
}

INSTANTIATE_TEST_SUITE_P(Cards, GoldenLog, ::testing::ValuesIn(kGoldens), [](const auto& test) {
  std::string name;
  for (char c : std::string(test.param.file)) {
    if (c == '.') break;
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
});

}  // namespace
}  // namespace kirvel::test
