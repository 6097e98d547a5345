#include "tests/support/s3m_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace s3m {
namespace {

void Put8(std::vector<uint8_t>& out, size_t at, uint8_t v) {
  if (out.size() < at + 1) out.resize(at + 1, 0);
  out[at] = v;
}
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  Put8(out, at, static_cast<uint8_t>(v));
  Put8(out, at + 1, static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Put16(out, at, static_cast<uint16_t>(v));
  Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}
void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) Put8(out, at + i, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
size_t AlignParagraph(std::vector<uint8_t>& out) {
  while (out.size() % 16 != 0) out.push_back(0);
  return out.size();
}

uint32_t SampleCount(const Instrument& in) {
  uint32_t bytesPerSample = ((in.extraFlags & 4) ? 2 : 1) * ((in.extraFlags & 2) ? 2 : 1);
  return static_cast<uint32_t>(in.data.size() / bytesPerSample);
}

}  // namespace

Cell& Pattern::Set(int row, int channel) {
  auto& cells = rows.at(static_cast<size_t>(row));
  for (Cell& c : cells) {
    if (c.channel == channel) return c;
  }
  cells.push_back(Cell{static_cast<uint8_t>(channel)});
  return cells.back();
}

Pattern& Pattern::Put(int row, int channel, std::optional<uint8_t> note, uint8_t instrument,
                      std::optional<uint8_t> volume, std::optional<uint8_t> command, uint8_t info) {
  Cell& c = Set(row, channel);
  if (note) {
    c.note = note;
    c.instrument = instrument;
  }
  if (volume) c.volume = volume;
  if (command) {
    c.command = command;
    c.info = info;
  }
  return *this;
}

Module::Module(int enabledChannels) {
  channels.fill(0xFF);
  for (int i = 0; i < enabledChannels && i < 32; ++i) {
    channels[i] = static_cast<uint8_t>(((i % 2) ? 8 : 0) + (i / 2) % 8);
  }
}

std::vector<uint8_t> PackRows(const Pattern& pattern) {
  std::vector<uint8_t> out;
  for (const auto& row : pattern.rows) {
    for (const Cell& c : row) {
      uint8_t b = c.channel & 31;
      if (c.note) b |= 32;
      if (c.volume) b |= 64;
      if (c.command) b |= 128;
      if (b == (c.channel & 31)) continue;  // an entry with nothing in it is not written
      out.push_back(b);
      if (c.note) {
        out.push_back(*c.note);
        out.push_back(c.instrument);
      }
      if (c.volume) out.push_back(*c.volume);
      if (c.command) {
        out.push_back(*c.command);
        out.push_back(c.info);
      }
    }
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> Write(const Module& m) {
  std::vector<uint8_t> out(96, 0);
  PutText(out, 0, m.name, 28);
  out[28] = 0x1A;
  out[29] = m.type;
  const uint16_t orderCount = m.orderCount.value_or(static_cast<uint16_t>(m.orders.size()));
  const uint16_t instrumentCount = m.instrumentCount.value_or(static_cast<uint16_t>(m.instruments.size()));
  const uint16_t patternCount = m.patternCount.value_or(static_cast<uint16_t>(m.patterns.size()));
  Put16(out, 32, orderCount);
  Put16(out, 34, instrumentCount);
  Put16(out, 36, patternCount);
  Put16(out, 38, m.flags);
  Put16(out, 40, m.tracker);
  Put16(out, 42, m.sampleFormat);
  PutText(out, 44, m.tag, 4);
  out[48] = m.globalVolume;
  out[49] = m.speed;
  out[50] = m.tempo;
  out[51] = m.masterVolume;
  out[52] = m.ultraClick;
  out[53] = m.panTable ? 0xFC : 0;
  for (size_t i = 0; i < m.reserved.size(); ++i) out[54 + i] = m.reserved[i];
  Put16(out, 62, m.special);
  for (int i = 0; i < 32; ++i) out[64 + i] = m.channels[i];

  // Order list, then the two parapointer tables (filled in below), as many entries as the header
  // says; entries beyond the vectors are written as 0.
  for (uint16_t i = 0; i < orderCount; ++i) out.push_back(i < m.orders.size() ? m.orders[i] : 255);
  const size_t instrumentPointersAt = out.size();
  out.resize(out.size() + 2u * instrumentCount, 0);
  const size_t patternPointersAt = out.size();
  out.resize(out.size() + 2u * patternCount, 0);
  if (m.panTable) out.insert(out.end(), m.panTable->begin(), m.panTable->end());

  std::vector<Item> layout;
  if (m.layout) {
    layout = *m.layout;
  } else {
    for (size_t i = 0; i < m.instruments.size(); ++i)
      layout.push_back({Item::kInstrumentHeader, static_cast<int>(i)});
    for (size_t p = 0; p < m.patterns.size(); ++p) layout.push_back({Item::kPattern, static_cast<int>(p)});
    for (size_t i = 0; i < m.instruments.size(); ++i)
      layout.push_back({Item::kSampleData, static_cast<int>(i)});
  }

  std::vector<size_t> headerAt(m.instruments.size(), 0), dataAt(m.instruments.size(), 0);
  for (const Item& item : layout) {
    switch (item.kind) {
      case Item::kGap:
        out.resize(out.size() + item.bytes, 0);
        break;
      case Item::kInstrumentHeader: {
        size_t at = AlignParagraph(out);
        headerAt.at(static_cast<size_t>(item.index)) = at;
        out.resize(at + 80, 0);
        if (static_cast<size_t>(item.index) < instrumentCount) {
          Put16(out, instrumentPointersAt + 2u * static_cast<size_t>(item.index),
                static_cast<uint16_t>(at / 16));
        }
        break;
      }
      case Item::kPattern: {
        const Pattern& p = m.patterns.at(static_cast<size_t>(item.index));
        if (p.absent) break;
        if (m.emptyPatternsAbsent && !p.raw &&
            std::all_of(p.rows.begin(), p.rows.end(), [](const auto& row) { return row.empty(); })) {
          break;
        }
        size_t at = AlignParagraph(out);
        std::vector<uint8_t> packed = p.raw ? *p.raw : PackRows(p);
        uint16_t n =
            p.lengthOverride.value_or(static_cast<uint16_t>(packed.size() + (m.lengthCountsItself ? 2 : 0)));
        Put16(out, at, n);
        out.insert(out.end(), packed.begin(), packed.end());
        if (static_cast<size_t>(item.index) < patternCount) {
          Put16(out, patternPointersAt + 2u * static_cast<size_t>(item.index),
                static_cast<uint16_t>(at / 16));
        }
        break;
      }
      case Item::kSampleData: {
        const Instrument& in = m.instruments.at(static_cast<size_t>(item.index));
        size_t at = AlignParagraph(out);
        dataAt.at(static_cast<size_t>(item.index)) = at;
        out.insert(out.end(), in.data.begin(), in.data.end());
        break;
      }
    }
  }

  // The instrument headers, now that the data positions are known.
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const Instrument& in = m.instruments[i];
    size_t h = headerAt[i];
    if (h == 0) continue;  // not placed by the layout
    out[h] = in.type;
    PutText(out, h + 1, in.fileName, 12);
    uint32_t paragraph = in.dataParagraph.value_or(static_cast<uint32_t>(dataAt[i] / 16));
    out[h + 13] = static_cast<uint8_t>(paragraph >> 16);
    Put16(out, h + 14, static_cast<uint16_t>(paragraph));
    Put32(out, h + 16, in.length.value_or(SampleCount(in)));
    Put32(out, h + 20, in.loopStart);
    Put32(out, h + 24, in.loopEnd);
    out[h + 28] = in.volume;
    out[h + 30] = in.packing;
    out[h + 31] = static_cast<uint8_t>((in.loop ? 1 : 0) | in.extraFlags);
    Put32(out, h + 32, in.c2Rate);
    Put16(out, h + 40, in.gusAddress);
    PutText(out, h + 48, in.name, 28);
    PutText(out, h + 76, in.type >= 2 ? "SCRI" : "SCRS", 4);
  }
  out.resize(out.size() - std::min<size_t>(m.cutBytes, out.size()));
  return out;
}

void As(Module& m, Tracker tracker) {
  // The sample channels in use, numbered as each tracker numbers them.
  std::vector<int> used;
  for (int c = 0; c < 32; ++c) {
    if (m.channels[c] != 0xFF) used.push_back(c);
  }
  auto sequential = [&] {  // L1..L8, then R1..R8: what newer trackers write
    for (size_t k = 0; k < used.size(); ++k) m.channels[used[k]] = static_cast<uint8_t>(k % 16);
  };
  auto padOrders = [&](size_t multiple) {
    while (m.orders.size() % multiple != 0 || m.orders.empty()) m.orders.push_back(255);
  };
  std::array<uint8_t, 32> pans{};
  for (int c = 0; c < 32; ++c) {
    const uint8_t s = m.channels[c];
    pans[c] = s == 0xFF ? 0x08 : static_cast<uint8_t>(0x20 | ((s & 8) ? 12 : 3));
  }
  switch (tracker) {
    case Tracker::kScreamTracker:
      m.tracker = 0x1320;
      m.ultraClick = 16;
      break;
    case Tracker::kModPlug:
      m.tracker = 0x1320;
      m.special = 0;
      m.ultraClick = 0;
      m.flags &= 0x50;
      m.panTable = pans;
      padOrders(16);
      break;
    case Tracker::kOpenMPT:
      m.tracker = 0x5131;
      m.ultraClick = 16;
      m.reserved[0] = 0x05;  // the low half of the full version number
      m.reserved[1] = 0x01;
      m.panTable = pans;
      sequential();
      padOrders(2);
      m.emptyPatternsAbsent = true;
      break;
    case Tracker::kImpulseTracker:
      m.tracker = 0x3214;  // the rest as the tests set it: only the version word is documented
      break;
    case Tracker::kSchism:
      m.tracker = 0x4FFF;  // newer builds: the build date lies in the reserved bytes
      m.ultraClick = 16;
      m.reserved = {0x34, 0x12, 0, 0, 0, 0, 0x01, 0x00};
      m.panTable = pans;
      sequential();
      padOrders(2);
      m.emptyPatternsAbsent = true;
      break;
    case Tracker::kVelvetStudio:
      m.tracker = 0x1320;
      m.special = 0;
      m.ultraClick = 0;
      m.flags = 0;
      m.panTable.reset();
      break;
  }
}

void WriteFile(const Module& module, const std::string& path) {
  std::vector<uint8_t> bytes = Write(module);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace s3m
