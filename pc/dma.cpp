#include "pc/dma.h"

namespace pc {
namespace {

// Page register port of each channel (0-7); channel 4's is the refresh page at 8Fh.
constexpr uint16_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

constexpr uint8_t kTransferMask = 0x0C;
constexpr uint8_t kVerify = 0x00, kWrite = 0x04, kReadMemory = 0x08;
constexpr uint8_t kAutoInit = 0x10, kDecrement = 0x20;

}  // namespace

DmaControllers::DmaControllers(IoBus& bus, Memory& memory) : memory_(memory) {
  dma1Ports_ = bus.Claim(0x00, 0x10, this);
  dma2Ports_ = bus.Claim(0xC0, 0x20, this);
  pagePorts_ = bus.Claim(0x80, 0x10, this);
  BootState();
}

void DmaControllers::BootState() {
  for (auto& c : c_) c = Controller{};
  // DMA2's channel 0 (channel 4) carries DMA1: cascade mode, unmasked.
  c_[1].ch[0].mode = 0xC0;
  c_[1].ch[0].masked = false;
}

uint32_t DmaControllers::Physical(int ch) const {
  const Channel& c = c_[ch >> 2].ch[ch & 3];
  if (ch < 4) return (static_cast<uint32_t>(c.page) << 16) | c.address;
  // 16-bit channels: the address counts words; page bit 0 is not used (128 KB blocks).
  return (static_cast<uint32_t>(c.page & 0xFE) << 16) | (static_cast<uint32_t>(c.address) << 1);
}

bool DmaControllers::Ready(int ch) const {
  if (ch < 0 || ch > 7 || ch == 4) return false;
  const Controller& k = c_[ch >> 2];
  const Channel& c = k.ch[ch & 3];
  if (k.command & 0x04) return false;  // controller disabled
  uint8_t type = c.mode & kTransferMask;
  return !c.masked && (c.mode & 0xC0) != 0xC0 && (type == kWrite || type == kReadMemory);
}

void DmaControllers::Step(int ch) {
  Controller& k = c_[ch >> 2];
  Channel& c = k.ch[ch & 3];
  c.address = static_cast<uint16_t>(c.mode & kDecrement ? c.address - 1 : c.address + 1);
  if (c.count-- == 0) {  // 0000h -> FFFFh is terminal count
    k.status |= static_cast<uint8_t>(1u << (ch & 3));
    c.softwareRequest = false;
    if (c.mode & kAutoInit) {
      c.address = c.baseAddress;
      c.count = c.baseCount;
    } else {
      c.masked = true;
    }
  }
}

uint32_t DmaControllers::ReadMemory(int ch, uint8_t* dst, uint32_t maxUnits, bool* terminalCount) {
  *terminalCount = false;
  uint32_t done = 0;
  if (!Ready(ch) || (c_[ch >> 2].ch[ch & 3].mode & kTransferMask) != kReadMemory) return 0;
  const int unit = ch < 4 ? 1 : 2;
  while (done < maxUnits) {
    uint32_t at = Physical(ch);
    if (unit == 1) {
      dst[done] = memory_.Read8(at);
    } else {
      dst[2 * done] = memory_.Read8(at);
      dst[2 * done + 1] = memory_.Read8(at + 1);
    }
    ++done;
    uint16_t countBefore = c_[ch >> 2].ch[ch & 3].count;
    Step(ch);
    if (countBefore == 0) {
      *terminalCount = true;
      break;
    }
  }
  return done;
}

uint32_t DmaControllers::WriteMemory(int ch, const uint8_t* src, uint32_t units, bool* terminalCount) {
  *terminalCount = false;
  uint32_t done = 0;
  if (!Ready(ch) || (c_[ch >> 2].ch[ch & 3].mode & kTransferMask) != kWrite) return 0;
  const int unit = ch < 4 ? 1 : 2;
  while (done < units) {
    uint32_t at = Physical(ch);
    if (unit == 1) {
      memory_.Write8(at, src[done]);
    } else {
      memory_.Write8(at, src[2 * done]);
      memory_.Write8(at + 1, src[2 * done + 1]);
    }
    ++done;
    uint16_t countBefore = c_[ch >> 2].ch[ch & 3].count;
    Step(ch);
    if (countBefore == 0) {
      *terminalCount = true;
      break;
    }
  }
  return done;
}

void DmaControllers::SetRequest(int ch, bool active) {
  if (ch < 0 || ch > 7) return;
  c_[ch >> 2].ch[ch & 3].request = active;
}

// Memory-to-memory on DMA1: channel 0's address is the source, channel 1's the destination; the
// copy runs until channel 1's count passes terminal count, whatever transfer types and mode bits
// the two channels were given (programs set them up in different ways), and sets both channels'
// terminal-count bits at the end. Command bit 1 holds channel 0's address (a fill).
void DmaControllers::MemoryToMemory() {
  Controller& k = c_[0];
  Channel& src = k.ch[0];
  Channel& dst = k.ch[1];
  for (;;) {
    uint8_t value = memory_.Read8((static_cast<uint32_t>(src.page) << 16) | src.address);
    k.temporary = value;
    if (!copyFault_) memory_.Write8((static_cast<uint32_t>(dst.page) << 16) | dst.address, value);
    if ((k.command & 0x02) == 0) src.address = static_cast<uint16_t>(src.mode & kDecrement ? src.address - 1 : src.address + 1);
    dst.address = static_cast<uint16_t>(dst.mode & kDecrement ? dst.address - 1 : dst.address + 1);
    src.count = static_cast<uint16_t>(src.count - 1);
    if (dst.count-- == 0) break;
  }
  k.status |= 0x03;
  src.softwareRequest = false;
  for (Channel* c : {&src, &dst}) {
    if (c->mode & kAutoInit) {
      c->address = c->baseAddress;
      c->count = c->baseCount;
    } else {
      c->masked = true;
    }
  }
}

uint8_t DmaControllers::Read(uint16_t port) {
  if (port >= 0x80 && port <= 0x8F) {
    for (int ch = 0; ch < 8; ++ch) {
      if (kPagePort[ch] == port) return c_[ch >> 2].ch[ch & 3].page;
    }
    return pageScratch_[port - 0x80];
  }
  const int ctl = port >= 0xC0 ? 1 : 0;
  const int reg = ctl ? (port - 0xC0) >> 1 : port;
  Controller& k = c_[ctl];
  if (reg < 8) {
    Channel& c = k.ch[reg >> 1];
    uint16_t value = (reg & 1) ? c.count : c.address;
    uint8_t out = k.flipFlopHigh ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    k.flipFlopHigh = !k.flipFlopHigh;
    return out;
  }
  switch (reg) {
    case 8: {  // status: terminal counts (cleared by this read) and live request lines
      uint8_t requests = 0;
      for (int i = 0; i < 4; ++i) {
        if (k.ch[i].request || k.ch[i].softwareRequest) requests |= static_cast<uint8_t>(0x10 << i);
      }
      uint8_t out = static_cast<uint8_t>((k.status & 0x0F) | requests);
      k.status &= 0xF0;
      return out;
    }
    case 0x0D:
      return k.temporary;
    case 0x0F: {  // undocumented; many chipsets return the mask bits here
      uint8_t masks = 0xF0;
      for (int i = 0; i < 4; ++i) masks |= static_cast<uint8_t>(k.ch[i].masked ? 1u << i : 0);
      return masks;
    }
    default:
      return 0xFF;
  }
}

void DmaControllers::Write(uint16_t port, uint8_t value) {
  if (port >= 0x80 && port <= 0x8F) {
    pageScratch_[port - 0x80] = value;
    for (int ch = 0; ch < 8; ++ch) {
      if (kPagePort[ch] == port) c_[ch >> 2].ch[ch & 3].page = value;
    }
    return;
  }
  const int ctl = port >= 0xC0 ? 1 : 0;
  if (ctl && (port & 1)) return;  // DMA2's registers sit at even ports only
  const int reg = ctl ? (port - 0xC0) >> 1 : port;
  Controller& k = c_[ctl];
  if (reg < 8) {
    Channel& c = k.ch[reg >> 1];
    uint16_t& base = (reg & 1) ? c.baseCount : c.baseAddress;
    uint16_t& current = (reg & 1) ? c.count : c.address;
    if (k.flipFlopHigh) {
      base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
    } else {
      base = static_cast<uint16_t>((base & 0xFF00) | value);
    }
    current = base;  // writing programs base and current register together
    k.flipFlopHigh = !k.flipFlopHigh;
    return;
  }
  switch (reg) {
    case 0x08:
      k.command = value;
      break;
    case 0x09: {
      Channel& c = k.ch[value & 3];
      c.softwareRequest = (value & 0x04) != 0;
      if (ctl == 0 && (value & 3) == 0 && c.softwareRequest && (k.command & 0x01) && !(k.command & 0x04)) {
        MemoryToMemory();
      }
      break;
    }
    case 0x0A:
      k.ch[value & 3].masked = (value & 0x04) != 0;
      break;
    case 0x0B:
      k.ch[value & 3].mode = value;
      break;
    case 0x0C:
      k.flipFlopHigh = false;
      break;
    case 0x0D:  // master clear
      k.command = 0;
      k.status = 0;
      k.temporary = 0;
      k.flipFlopHigh = false;
      for (auto& c : k.ch) {
        c.masked = true;
        c.softwareRequest = false;
      }
      break;
    case 0x0E:
      for (auto& c : k.ch) c.masked = false;
      break;
    case 0x0F:
      for (int i = 0; i < 4; ++i) k.ch[i].masked = (value & (1u << i)) != 0;
      break;
    default:
      break;
  }
  if (onChannelChange_) onChannelChange_();
}

uint16_t DmaControllers::CurrentAddress(int ch) const { return c_[ch >> 2].ch[ch & 3].address; }
uint16_t DmaControllers::CurrentCount(int ch) const { return c_[ch >> 2].ch[ch & 3].count; }
uint8_t DmaControllers::Page(int ch) const { return c_[ch >> 2].ch[ch & 3].page; }
uint8_t DmaControllers::Mode(int ch) const { return c_[ch >> 2].ch[ch & 3].mode; }
bool DmaControllers::Masked(int ch) const { return c_[ch >> 2].ch[ch & 3].masked; }

}  // namespace pc
