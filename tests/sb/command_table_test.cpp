// Every opcode of every generation: how many argument bytes it takes, how many bytes it answers,
// and whether the DSP comes back to its command loop afterwards. A wrong argument count shifts
// every later byte of a driver's command stream, so each row is checked with a marker: the
// opcode, its arguments (E1h each: one too many shows as an extra version answer), then E1h,
// whose answer must close the replies.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/sb/sb_driver.h"

namespace kirvel::test {
namespace {

using pc::CardSpec;

struct Row {
  int args = 0;
  int replies = 0;
  bool returns = true;  // back in the command loop (the marker is answered)
};

Row R(int args, int replies = 0) { return Row{args, replies, true}; }
Row Stuck() { return Row{0, 0, false}; }

// From the command table of the hardware reference, per generation.
std::map<int, Row> Documented(CardSpec::Type type) {
  std::map<int, Row> t;
  // All DSPs.
  t[0x10] = R(1);
  t[0x14] = R(2);
  t[0x16] = R(2);
  t[0x17] = R(2);
  t[0x20] = R(0, 1);
  t[0x24] = R(2);
  t[0x30] = Stuck();
  t[0x31] = R(0);
  t[0x38] = R(1);
  t[0x40] = R(1);
  t[0x74] = R(2);
  t[0x75] = R(2);
  t[0x76] = R(2);
  t[0x77] = R(2);
  t[0x80] = R(2);
  t[0xD0] = R(0);
  t[0xD1] = R(0);
  t[0xD3] = R(0);
  t[0xD4] = R(0);
  t[0xE1] = R(0, 2);
  t[0xF2] = R(0);
  if (type == CardSpec::kSb1) return t;
  // 2.00 and later.
  t[0x1C] = R(0);
  t[0x1F] = R(0);
  t[0x2C] = R(0);
  for (int op = 0x34; op <= 0x37; ++op) t[op] = Stuck();  // MIDI UART: the marker goes out as MIDI
  t[0x48] = R(2);
  t[0x7D] = R(0);
  t[0x7F] = R(0);
  t[0xD8] = R(0, 1);
  t[0xDA] = R(0);
  t[0xE0] = R(1, 1);
  if (type == CardSpec::kSb16) {
    // 4.05: high speed is an ordinary mode; the CSP group answers FFh bytes.
    for (int op : {0x90, 0x91, 0x98, 0x99}) t[op] = R(0);
    t[0x03] = R(0, 1);
    t[0x04] = R(1);
    t[0x05] = R(2);
    t[0x08] = R(0, 1);
    t[0x09] = R(0, 2);
    t[0x0A] = R(0, 2);
    t[0x0E] = R(2);
    t[0x0F] = R(1, 1);
    t[0x41] = R(2);
    t[0x42] = R(2);
    t[0x45] = R(0);
    t[0x47] = R(0);
    t[0x4C] = R(2);
    t[0x4D] = R(1, 1);
    t[0x4E] = R(2);
    t[0x4F] = R(2);
    for (int op = 0xB0; op <= 0xCF; ++op) t[op] = R(3);
    t[0xD5] = R(0);
    t[0xD6] = R(0);
    t[0xD9] = R(0);
    t[0xE2] = Stuck();  // waits for its DMA channel, which nobody programmed
    t[0xE3] = R(0, 45);
    t[0xE4] = R(1);
    t[0xE8] = R(0, 1);
    t[0xF0] = Stuck();
    t[0xF3] = R(0);
    t[0xF4] = R(0, 2);
    t[0xF8] = R(0, 1);
    t[0xF9] = R(1, 1);
    t[0xFA] = R(2);
    t[0xFB] = R(0, 1);
    t[0xFC] = R(0, 1);
    t[0xFD] = R(0, 1);
    return t;
  }
  // 2.01 and 3.xx: high speed holds the DSP until its block ends (never, without DMA) or a reset.
  for (int op : {0x90, 0x91, 0x98, 0x99}) t[op] = Stuck();
  t[0x04] = R(0, 1);
  if (type == CardSpec::kSb2) return t;
  // 3.02 decodes few opcode bits: the whole byte space is aliases of its routines.
  for (int op = 0x00; op <= 0xFF; ++op) {
    const int hi = op >> 4, lo = op & 15;
    Row r = R(0);
    switch (hi) {
      case 0x0:
        r = lo < 4 ? R(0) : lo < 8 ? R(0, 1) : Stuck();
        break;
      case 0x1:
        r = lo < 4 ? R(1) : lo < 8 ? R(2) : R(0);
        break;
      case 0x2:
        r = lo < 4 ? R(0, 1) : lo < 8 ? R(2) : R(0);
        break;
      case 0x3:
        r = lo < 4 ? ((lo & 1) ? R(0) : Stuck()) : lo < 8 ? Stuck() : R(1);
        break;
      case 0x4:
        r = lo < 8 ? R(1) : R(2);
        break;
      case 0x5:
        r = lo < 8 ? R(0) : R(4);
        break;
      case 0x7:
        r = (lo & 8) ? R(0) : R(2);
        break;
      case 0x8:
        r = R(2);
        break;
      case 0x9:
        r = Stuck();
        break;
      case 0xE:
        r = lo == 0 ? R(1, 1) : lo == 1 ? R(0, 2) : lo < 4 ? Stuck() : lo < 8 ? R(1) : R(0, 1);
        break;
      case 0xF:
        r = lo == 0 ? Stuck() : lo == 1 ? R(0, 1) : lo < 4 ? R(0) : lo < 8 ? R(0, 2) : R(0, 1);
        break;
      case 0xD:
        r = (lo == 8 || lo == 9 || lo == 0xC || lo == 0xD) ? R(0, 1) : R(0);
        break;
      default:
        break;  // 60h-6Fh, Axh, B0h-CFh
    }
    t[op] = r;
  }
  return t;
}

struct Observed {
  std::vector<uint8_t> replies;
  bool answeredMarker = false;
};

Observed Probe(Card& c, uint8_t op, int args) {
  Observed o;
  EXPECT_TRUE(c.Reset());
  c.Write(op, 300);
  for (int i = 0; i < args; ++i) c.Write(0xE1, 300);
  c.Write(0xE1, 300);
  while (auto b = c.Read(300)) {
    o.replies.push_back(*b);
    if (o.replies.size() > 200) break;
  }
  const uint16_t v = c.card->DspVersion();
  const size_t n = o.replies.size();
  o.answeredMarker = n >= 2 && o.replies[n - 2] == (v >> 8) && o.replies[n - 1] == (v & 0xFF);
  return o;
}

TEST(DspCommandTable, ArgumentsRepliesAndReturnOfEveryOpcode) {
  for (CardSpec::Type type : {CardSpec::kSb1, CardSpec::kSb2, CardSpec::kSbPro, CardSpec::kSb16}) {
    const std::map<int, Row> table = Documented(type);
    Card c(type);
    for (int op = 0; op <= 0xFF; ++op) {
      auto it = table.find(op);
      const Row row = it != table.end() ? it->second : R(0);  // not in the table: ignored
      const Observed o = Probe(c, static_cast<uint8_t>(op), row.args);
      const std::string where = "type " + std::to_string(type) + " opcode " + std::to_string(op);
      EXPECT_EQ(o.answeredMarker, row.returns) << where;
      if (row.returns) {
        EXPECT_EQ(static_cast<int>(o.replies.size()) - 2, row.replies) << where;
      } else {
        EXPECT_EQ(o.replies.size(), 0u) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kirvel::test
