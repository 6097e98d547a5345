#include "pc/devices/dma.h"

#include <algorithm>

namespace pc {
namespace {

// Page register port of each channel (0-7); channel 4's is the refresh page at 8Fh.
constexpr uint16_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

constexpr uint8_t kTransferMask = 0x0C;
constexpr uint8_t kWrite = 0x04, kReadMemory = 0x08;
constexpr uint8_t kAutoInit = 0x10, kDecrement = 0x20;
constexpr uint8_t kModeMask = 0xC0, kCascade = 0xC0;
constexpr uint8_t kMemToMem = 0x01, kHoldAddress = 0x02, kDisable = 0x04;

uint16_t Advance(uint16_t address, bool decrement) {
  return static_cast<uint16_t>(decrement ? address - 1 : address + 1);
}

}  // namespace

DmaControllers::DmaControllers(IoBus& bus, Memory& memory) : memory_(memory) {
  dma1Ports_ = bus.Claim(0x00, 0x10, this);
  dma2Ports_ = bus.Claim(0xC0, 0x20, this);
  pagePorts_ = bus.Claim(0x80, 0x10, this);
  BootState();
}

// The AT BIOS's power-on test leaves both controllers master-cleared (command 00h: enabled,
// normal timing, fixed priority; flip-flops at "low byte next"; every channel masked), with each
// channel in single mode, verify (40h + channel), except channel 4, which carries DMA1: cascade
// mode and unmasked.
void DmaControllers::BootState() {
  for (auto& c : c_) c = Controller{};
  for (int ch = 0; ch < 8; ++ch) At(ch).mode = static_cast<uint8_t>(0x40 | (ch & 3));
  c_[1].ch[0].mode = kCascade;
  c_[1].ch[0].masked = false;
}

namespace {
__attribute__((always_inline)) inline uint32_t Physical(uint8_t page, uint16_t address, bool word) {
  if (!word) return (static_cast<uint32_t>(page) << 16) | address;
  // 16-bit channels: the address counts words; page bit 0 is not used (128 KB blocks).
  return (static_cast<uint32_t>(page & 0xFE) << 16) | (static_cast<uint32_t>(address) << 1);
}
}  // namespace

uint32_t DmaControllers::PhysicalAddress(int ch) const {
  ch &= 7;
  const Channel& c = At(ch);
  return Physical(c.page, c.address, ch >= 4);
}

__attribute__((always_inline)) inline bool DmaControllers::HasBus(int controller) const {
  const Controller& dma2 = c_[1];
  if (dma2.command & kDisable) return false;
  if (controller == 1) return true;
  const Channel& cascade = dma2.ch[0];
  return (c_[0].command & kDisable) == 0 && !cascade.masked && (cascade.mode & kModeMask) == kCascade;
}

__attribute__((always_inline)) inline bool DmaControllers::ReadyChannel(int ch) const {
  if (ch < 0 || ch > 7 || ch == 4) return false;
  const Channel& c = At(ch);
  uint8_t type = c.mode & kTransferMask;
  return HasBus(ch >> 2) && !c.masked && (c.mode & kModeMask) != kCascade &&
         (type == kWrite || type == kReadMemory);
}

bool DmaControllers::Ready(int ch) const { return ReadyChannel(ch); }

void DmaControllers::TerminalCount(int ch) {
  Controller& k = c_[ch >> 2];
  Channel& c = At(ch);
  k.status |= static_cast<uint8_t>(1u << (ch & 3));
  c.softwareRequest = false;
  if (c.mode & kAutoInit) {
    c.address = c.baseAddress;
    c.count = c.baseCount;
  } else {
    c.masked = true;  // the count stays at FFFFh, the address one past the last unit
  }
}

// Runs of units between terminal count and the 64 K-unit address wrap are copied in one piece.
uint32_t DmaControllers::Transfer(int ch, uint8_t* data, uint32_t units, bool toDevice, bool* terminalCount) {
  *terminalCount = false;
  if (!ReadyChannel(ch)) return 0;
  Channel& c = At(ch);
  if ((c.mode & kTransferMask) != (toDevice ? kReadMemory : kWrite)) return 0;
  const uint32_t unit = ch < 4 ? 1 : 2;
  const bool decrement = (c.mode & kDecrement) != 0;
  uint32_t done = 0;
  while (done < units) {
    uint32_t run = std::min(units - done, static_cast<uint32_t>(c.count) + 1);
    if (decrement) {
      run = 1;  // one unit at a time, backwards
    } else {
      run = std::min(run, 0x10000u - c.address);
    }
    uint8_t* at = data + done * unit;
    const uint32_t linear = Physical(c.page, c.address, unit == 2);
    if (toDevice) {
      memory_.ReadBlock(linear, at, run * unit);
    } else {
      memory_.WriteBlock(linear, at, run * unit);
    }
    done += run;
    bool tc = run > c.count;  // the count passes 0000h -> FFFFh
    c.address = decrement ? static_cast<uint16_t>(c.address - 1) : static_cast<uint16_t>(c.address + run);
    c.count = static_cast<uint16_t>(c.count - run);
    if (tc) {
      TerminalCount(ch);
      *terminalCount = true;
      break;
    }
  }
  return done;
}

uint32_t DmaControllers::ReadMemory(int ch, uint8_t* dst, uint32_t maxUnits, bool* terminalCount) {
  return Transfer(ch, dst, maxUnits, true, terminalCount);
}

uint32_t DmaControllers::WriteMemory(int ch, const uint8_t* src, uint32_t units, bool* terminalCount) {
  return Transfer(ch, const_cast<uint8_t*>(src), units, false, terminalCount);
}

void DmaControllers::SetRequest(int ch, bool active) {
  if (ch < 0 || ch > 7) return;
  At(ch).request = active;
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
    if ((k.command & kHoldAddress) == 0) src.address = Advance(src.address, src.mode & kDecrement);
    dst.address = Advance(dst.address, dst.mode & kDecrement);
    src.count = static_cast<uint16_t>(src.count - 1);
    if (dst.count-- == 0) break;
  }
  TerminalCount(0);
  TerminalCount(1);
}

uint8_t DmaControllers::Read(uint16_t port) {
  if (port >= 0x80 && port <= 0x8F) {
    for (int ch = 0; ch < 8; ++ch) {
      if (kPagePort[ch] == port) return At(ch).page;
    }
    return pageScratch_[port - 0x80];
  }
  const int ctl = port >= 0xC0 ? 1 : 0;
  if (ctl && (port & 1)) return 0xFF;  // DMA2's registers sit at even ports only
  const int reg = ctl ? (port - 0xC0) >> 1 : port;
  Controller& k = c_[ctl];
  if (onAccess_ && ((reg < 8 && !k.flipFlopHigh) || reg == 0x08)) onAccess_();
  if (reg < 8) {
    Channel& c = k.ch[reg >> 1];
    uint16_t value = (reg & 1) ? c.count : c.address;
    uint8_t out = k.flipFlopHigh ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    k.flipFlopHigh = !k.flipFlopHigh;
    return out;
  }
  switch (reg) {
    case 0x08: {  // status: terminal counts (cleared by this read) and live request lines
      uint8_t requests = 0;
      for (int i = 0; i < 4; ++i) {
        if (k.ch[i].request || k.ch[i].softwareRequest) requests |= static_cast<uint8_t>(0x10 << i);
      }
      uint8_t out = static_cast<uint8_t>((k.status & 0x0F) | requests);
      k.status = 0;
      return out;
    }
    case 0x0D:
      return k.temporary;
    case 0x0F: {  // undocumented; many chipsets return the mask bits here
      uint8_t masks = 0xF0;
      for (int i = 0; i < 4; ++i) masks |= static_cast<uint8_t>(k.ch[i].masked ? 1u << i : 0);
      return masks;
    }
    default:  // the other registers are write-only
      return 0xFF;
  }
}

void DmaControllers::Write(uint16_t port, uint8_t value) {
  // A device that moves data lazily catches up before the registers change under it.
  if (onAccess_) onAccess_();
  if (port >= 0x80 && port <= 0x8F) {
    pageScratch_[port - 0x80] = value;
    for (int ch = 0; ch < 8; ++ch) {
      if (kPagePort[ch] == port) At(ch).page = value;
    }
    return;
  }
  const int ctl = port >= 0xC0 ? 1 : 0;
  if (ctl && (port & 1)) return;
  const int reg = ctl ? (port - 0xC0) >> 1 : port;
  Controller& k = c_[ctl];
  if (reg < 8) {
    // Each byte goes into the base and the current register together.
    Channel& c = k.ch[reg >> 1];
    uint16_t& base = (reg & 1) ? c.baseCount : c.baseAddress;
    uint16_t& current = (reg & 1) ? c.count : c.address;
    if (k.flipFlopHigh) {
      base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
      current = static_cast<uint16_t>((current & 0x00FF) | (value << 8));
    } else {
      base = static_cast<uint16_t>((base & 0xFF00) | value);
      current = static_cast<uint16_t>((current & 0xFF00) | value);
    }
    k.flipFlopHigh = !k.flipFlopHigh;
    return;
  }
  switch (reg) {
    case 0x08:
      k.command = value;
      // A software request on channel 0 made before the command enabled the copy starts it now.
      if (ctl == 0 && k.ch[0].softwareRequest && (value & kMemToMem) && !(value & kDisable) && HasBus(0)) {
        MemoryToMemory();
      }
      break;
    case 0x09: {
      Channel& c = k.ch[value & 3];
      c.softwareRequest = (value & 0x04) != 0;
      if (ctl == 0 && (value & 3) == 0 && c.softwareRequest && (k.command & kMemToMem) &&
          !(k.command & kDisable) && HasBus(0)) {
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
    case 0x0D:  // master clear: command, status, request, temporary and flip-flop; all masked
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

uint16_t DmaControllers::CurrentAddress(int ch) const { return At(ch & 7).address; }
uint16_t DmaControllers::CurrentCount(int ch) const { return At(ch & 7).count; }
uint16_t DmaControllers::BaseAddress(int ch) const { return At(ch & 7).baseAddress; }
uint16_t DmaControllers::BaseCount(int ch) const { return At(ch & 7).baseCount; }
uint8_t DmaControllers::Page(int ch) const { return At(ch & 7).page; }
uint8_t DmaControllers::Mode(int ch) const { return At(ch & 7).mode; }
bool DmaControllers::Masked(int ch) const { return At(ch & 7).masked; }

}  // namespace pc
