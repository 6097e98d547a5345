// The AT's two 8237A DMA controllers: DMA1 (8-bit channels 0-3, ports 00h-0Fh) and DMA2 (16-bit
// channels 4-7, ports C0h-DEh, even ports only), with the page registers at 81h-8Fh. DMA1 reaches
// the bus through DMA2's channel 4 (cascade mode): with channel 4 masked, not in cascade mode or
// DMA2 disabled, no 8-bit channel transfers.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "pc/core/bus.h"
#include "pc/core/memory.h"

namespace pc {

class DmaControllers final : public IoDevice {
 public:
  DmaControllers(IoBus& bus, Memory& memory);

  // Power-on state as an AT BIOS leaves it: command 00h, every channel masked in single verify
  // mode except channel 4 (the cascade of DMA1 into DMA2), flip-flops at "low byte next".
  void BootState();

  // ---- Device side: a card (or a test device) moving data in bulk. ----
  // True when channel `ch` (0-7) would answer a request: unmasked and with a read or write
  // transfer programmed. A channel that masked itself at terminal count is not ready.
  bool Ready(int ch) const;
  // Moves up to `maxUnits` units (bytes on 0-3, 16-bit words on 5-7, low byte first in `dst`) from
  // memory to the device, as a "read" transfer does. Stops at terminal count: an auto-initialised
  // channel then reloads its base address and count, any other masks itself. Returns the units
  // moved; `*terminalCount` says whether this call ended at terminal count.
  uint32_t ReadMemory(int ch, uint8_t* dst, uint32_t maxUnits, bool* terminalCount);
  // The same in the other direction, as a "write" transfer does (device to memory).
  uint32_t WriteMemory(int ch, const uint8_t* src, uint32_t units, bool* terminalCount);
  // The device's DREQ line; shows in status bits 4-7.
  void SetRequest(int ch, bool active);
  // Told after every write to a command, request, mask or mode register, so that a device waiting
  // for a masked or finished channel can go on when the channel is set up again.
  void SetOnChannelChange(std::function<void()> onChange) { onChannelChange_ = std::move(onChange); }
  // Told before a program reads a current address or count (at the low byte of the pair) or a
  // status register, and before it writes any register, so that a device moving data lazily can
  // first bring its channel up to the present: programs read the count as a play position, and
  // a mask or a new address must not reach data that was due before it.
  void SetOnAccess(std::function<void()> onAccess) { onAccess_ = std::move(onAccess); }

  // Test-only fault switch: a memory-to-memory transfer completes (counts, terminal count) but
  // copies nothing, like a chipset that does not implement it.
  void SetCopyFault(bool fault) { copyFault_ = fault; }

  // Read back for tests and the probe's checks.
  uint16_t CurrentAddress(int ch) const;
  uint16_t CurrentCount(int ch) const;
  uint16_t BaseAddress(int ch) const;
  uint16_t BaseCount(int ch) const;
  uint8_t Page(int ch) const;
  uint8_t Mode(int ch) const;
  bool Masked(int ch) const;
  uint32_t PhysicalAddress(int ch) const;  // where the channel's next unit is

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  struct Channel {
    uint16_t baseAddress = 0, baseCount = 0;
    uint16_t address = 0, count = 0;
    uint8_t page = 0, mode = 0;
    bool masked = true, request = false, softwareRequest = false;
  };
  struct Controller {
    std::array<Channel, 4> ch;
    bool flipFlopHigh = false;
    uint8_t command = 0, status = 0, temporary = 0;
  };
  Channel& At(int ch) { return c_[ch >> 2].ch[ch & 3]; }
  const Channel& At(int ch) const { return c_[ch >> 2].ch[ch & 3]; }
  bool HasBus(int controller) const;
  bool ReadyChannel(int ch) const;  // Ready(), inline in the transfers
  uint32_t Transfer(int ch, uint8_t* deviceData, uint32_t units, bool toDevice, bool* terminalCount);
  void TerminalCount(int ch);
  void MemoryToMemory();

  Memory& memory_;
  std::array<Controller, 2> c_;
  PortClaim dma1Ports_, dma2Ports_, pagePorts_;
  bool copyFault_ = false;
  std::function<void()> onChannelChange_;
  std::function<void()> onAccess_;
  uint8_t pageScratch_[16] = {};  // 80h-8Fh: the unused page registers still hold what is written
};

}  // namespace pc
