// Writes the seed corpus of the S3M fuzz target: small modules that reach the reader's paths
// (patterns, looping and 16-bit samples, AdLib instruments, interleaved and backward layouts,
// and the forms of other trackers: pan tables, left-out patterns, length words without their
// own two bytes, pans in the volume column).
// usage: s3m_seeds DIR
#include <cstdio>
#include <string>

#include "tests/support/s3m_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: s3m_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  using s3m::Cmd;
  using s3m::Note;
  auto basic = [] {
    s3m::Module m(4);
    m.orders = {0, 1, 254, 255};
    m.patterns.resize(2);
    m.patterns[0]
        .Put(0, 0, Note(4, 0), 1, 40, Cmd('A'), 6)
        .Put(3, 2, Note(5, 5), 2, std::nullopt, Cmd('D'), 0x0F);
    m.patterns[1].Put(63, 3, s3m::kNoteOff, 0);
    s3m::Instrument plain;
    plain.data.assign(700, 0x70);
    s3m::Instrument looped;
    looped.data.assign(3000, 0x90);
    looped.loop = true;
    looped.loopStart = 100;
    looped.loopEnd = 2000;
    m.instruments = {plain, looped};
    return m;
  };
  int n = 0;
  auto save = [&](const s3m::Module& m, unsigned emsChoice) {
    std::vector<uint8_t> bytes = s3m::Write(m);
    bytes.push_back(static_cast<uint8_t>(emsChoice));
    std::string path = dir + "/seed-" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
  };
  bool ok = true;
  for (unsigned ems = 0; ems < 4; ++ems) ok = save(basic(), ems) && ok;
  {
    s3m::Module m = basic();
    m.instruments[0].extraFlags = 0x04;  // 16-bit data
    m.instruments[0].data.assign(1400, 0x40);
    s3m::Instrument adlib;
    adlib.type = 2;
    m.instruments.push_back(adlib);
    ok = save(m, 3) && ok;
  }
  {
    s3m::Module m = basic();
    using I = s3m::Item;
    m.layout =
        std::vector<I>{{I::kSampleData, 1}, {I::kInstrumentHeader, 0}, {I::kSampleData, 0}, {I::kGap, 0, 100},
                       {I::kPattern, 1},    {I::kInstrumentHeader, 1}, {I::kPattern, 0}};
    ok = save(m, 3) && ok;
    ok = save(m, 0) && ok;
  }
  {
    s3m::Module m(16);
    m.sampleFormat = 1;
    m.orders = {0, 255};
    m.patterns.resize(1);
    for (int c = 0; c < 16; ++c) m.patterns[0].Put(c * 4, c, Note(3 + c % 4, c % 12), 1, 30, Cmd('Q'), 0x13);
    s3m::Instrument in;
    in.data.assign(20000, 0x10);
    m.instruments = {in};
    ok = save(m, 2) && ok;
  }
  for (s3m::Tracker t : {s3m::Tracker::kModPlug, s3m::Tracker::kOpenMPT, s3m::Tracker::kSchism}) {
    s3m::Module m = basic();
    m.patterns.resize(3);  // pattern 2 empty: left out
    m.orders = {0, 2, 1, 255};
    m.patterns[0].Put(1, 1, std::nullopt, 0, 0x80 + 20);
    s3m::As(m, t);
    m.lengthCountsItself = t != s3m::Tracker::kOpenMPT;
    ok = save(m, t == s3m::Tracker::kSchism ? 0 : 3) && ok;
  }
  return ok ? 0 : 1;
}
