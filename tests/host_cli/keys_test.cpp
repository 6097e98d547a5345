// Key names, virtual times, key scripts and the decoding of terminal input.
#include "pc/host/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace kirvel::test {
namespace {

using pc::KeyEvent;

TEST(Keys, NamesAndCharactersWithTheirScanCodes) {
  struct Case {
    const char* name;
    KeyEvent key;
  };
  const Case cases[] = {
      {"esc", {0x01, 0x1B}},       {"ESC", {0x01, 0x1B}}, {"space", {0x39, ' '}}, {"enter", {0x1C, 0x0D}},
      {"backspace", {0x0E, 0x08}}, {"tab", {0x0F, 0x09}}, {"up", {0x48, 0}},      {"down", {0x50, 0}},
      {"left", {0x4B, 0}},         {"right", {0x4D, 0}},  {"p", {0x19, 'p'}},     {"P", {0x19, 'P'}},
      {"y", {0x15, 'y'}},          {"N", {0x31, 'N'}},    {"1", {0x02, '1'}},     {"!", {0x02, '!'}},
      {"0", {0x0B, '0'}},          {"?", {0x35, '?'}},    {":", {0x27, ':'}},     {"~", {0x29, '~'}},
  };
  for (const Case& c : cases) {
    std::optional<KeyEvent> key = pc::KeyByName(c.name);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(*key, c.key) << c.name;
  }
  for (const char* bad : {"", "spacebar", "ab", " ", "\x84"}) EXPECT_FALSE(pc::KeyByName(bad)) << bad;
}

TEST(Keys, BytesOfStandardInput) {
  EXPECT_EQ(pc::KeyForByte('y'), (KeyEvent{0x15, 'y'}));
  EXPECT_EQ(pc::KeyForByte('\n'), (KeyEvent{0x1C, 0x0D}));  // echo's line end answers as Enter
  EXPECT_EQ(pc::KeyForByte('\r'), (KeyEvent{0x1C, 0x0D}));
  EXPECT_EQ(pc::KeyForByte(0x7F), (KeyEvent{0x0E, 0x08}));
  EXPECT_EQ(pc::KeyForByte(0x03), (KeyEvent{0x2E, 0x03}));  // Ctrl+C
  EXPECT_EQ(pc::KeyForByte(0x1B), (KeyEvent{0x01, 0x1B}));
  EXPECT_EQ(pc::KeyForByte(0x82), (KeyEvent{0x00, 0x82}));
  for (int c = 0; c < 256; ++c) {  // every byte gives its own character
    EXPECT_EQ(pc::KeyForByte(static_cast<uint8_t>(c)).ascii, c == '\n' ? 0x0D : c == 0x7F ? 0x08 : c);
  }
}

TEST(Keys, VirtualTimes) {
  struct Case {
    const char* text;
    uint64_t ns;
  };
  const Case good[] = {{"2s", 2000000000},     {"30.5s", 30500000000}, {"0s", 0},
                       {"250ms", 250000000},   {"0.5ms", 500000},      {"1.000000001s", 1000000001},
                       {"60.01s", 60010000000}};
  for (const Case& c : good) {
    std::string why;
    EXPECT_EQ(pc::ParseVirtualTime(c.text, &why), c.ns) << c.text << " " << why;
  }
  for (const char* bad : {"", "2", "s", "ms", "2.s", ".5s", "2m", "-1s", "1.0000000001s", "0.0000001ms",
                          "1e3s", "99999999999999s"}) {
    std::string why;
    EXPECT_FALSE(pc::ParseVirtualTime(bad, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(Keys, ScriptEntriesInTimeOrder) {
  std::string why;
  auto keys = pc::ParseKeyScript("  30s:esc 2s:space\t30.5s:p 2s:: 2000ms:Y ", &why);
  ASSERT_TRUE(keys) << why;
  ASSERT_EQ(keys->size(), 5u);
  const uint64_t s = 1000000000;
  EXPECT_EQ((*keys)[0].atNs, 2 * s);
  EXPECT_EQ((*keys)[0].key, (KeyEvent{0x39, ' '}));
  EXPECT_EQ((*keys)[1].key, (KeyEvent{0x27, ':'}));  // same time: script order kept
  EXPECT_EQ((*keys)[2].key, (KeyEvent{0x15, 'Y'}));
  EXPECT_EQ((*keys)[3].atNs, 30 * s);
  EXPECT_EQ((*keys)[4].atNs, 30 * s + s / 2);
  EXPECT_EQ((*keys)[4].key, (KeyEvent{0x19, 'p'}));
  EXPECT_TRUE(pc::ParseKeyScript("", &why)->empty());
  EXPECT_FALSE(pc::ParseKeyScript("2s:esc 3s", &why));
  EXPECT_NE(why.find("'3s'"), std::string::npos);
}

TEST(Keys, TerminalSequences) {
  auto keys = pc::DecodeTerminalBytes("a\x1b[A\x1b[1;5C\x1bOP\x1b[3~\x1b[24~\r\x7f\x1b[99~\x1b");
  const KeyEvent expected[] = {{0x1E, 'a'}, {0x48, 0},    {0x4D, 0},    {0x3B, 0},   {0x53, 0},
                               {0x86, 0},   {0x1C, 0x0D}, {0x0E, 0x08}, {0x01, 0x1B}};
  ASSERT_EQ(keys.size(), std::size(expected));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], expected[i]) << i;
  EXPECT_TRUE(pc::DecodeTerminalBytes("\x1b[1;").empty());  // cut off: dropped
}

}  // namespace
}  // namespace kirvel::test
