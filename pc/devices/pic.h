// The AT's pair of 8259A interrupt controllers: master at 20h/21h (IRQ 0-7), slave at A0h/A1h
// (IRQ 8-15) cascaded on the master's IR2.
#pragma once
#include <array>
#include <cstdint>

#include "pc/core/bus.h"

namespace pc {

class Pic8259 {
 public:
  void Reset(uint8_t vectorBase, uint8_t mask);
  void SetLine(int line, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    if (level) {
      if ((level_ & bit) == 0) edge_ |= bit;
      level_ |= bit;
    } else {
      level_ &= static_cast<uint8_t>(~bit);
      edge_ &= static_cast<uint8_t>(~bit);  // a request that went away before INTA is gone
    }
  }
  bool Line(int line) const { return ((level_ >> line) & 1) != 0; }
  void WriteCommand(uint8_t value);  // port 20h / A0h: ICW1, OCW2, OCW3
  void WriteData(uint8_t value);     // port 21h / A1h: ICW2-4 during initialisation, else OCW1
  // IRR or ISR as OCW3 chose; after an OCW3 poll command, the poll word (bit 7 = a request was
  // there, bits 2-0 its line), which acknowledges the request as INTA would.
  uint8_t ReadCommand();
  uint8_t ReadData() const { return imr_; }

  // The highest-priority unmasked request that the in-service levels let through, or -1.
  int PendingLine() const;
  // INTA: moves the line from IRR to ISR (not with automatic EOI) and returns it.
  void Acknowledge(int line);

  uint8_t irr() const { return levelTriggered_ ? level_ : static_cast<uint8_t>(edge_ & level_); }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t vectorBase() const { return vectorBase_; }
  bool single() const { return single_; }
  int lowestPriority() const { return lowest_; }
  bool initialising() const { return initStep_ != 0; }
  bool polling() const { return poll_; }

 private:
  int HighestInService() const;

  uint8_t level_ = 0;  // input lines as the devices drive them
  uint8_t edge_ = 0;   // rising edges seen and not yet acknowledged (edge-triggered, as the AT runs it)
  uint8_t isr_ = 0;
  uint8_t imr_ = 0xFF;
  uint8_t vectorBase_ = 0;
  int lowest_ = 7;  // the line with the lowest priority; rotation moves it
  bool readIsr_ = false;
  bool poll_ = false;
  bool specialMask_ = false;
  bool autoEoi_ = false;
  bool rotateOnAutoEoi_ = false;
  bool levelTriggered_ = false;
  int initStep_ = 0;  // 0 = operating; 2, 3, 4 = expecting that ICW
  bool single_ = false;
  bool needIcw4_ = false;
};

class InterruptControllers final : public IoDevice {
 public:
  explicit InterruptControllers(IoBus& bus);

  // Boot state of an AT BIOS: vector bases 08h and 70h, master mask B8h (timer, keyboard,
  // cascade and floppy open), slave mask 9Dh (IRQ 9, 13 and 14 open, so that a card on the ISA
  // line IRQ 2, which arrives as IRQ 9, reaches int 71h and through it int 0Ah).
  void BootState();

  // A device's interrupt line, IRQ 0-15. IRQ 2 is the cascade input and cannot be driven: the
  // ISA line called IRQ 2 is wired to IRQ 9, so callers pass 9 for it.
  void SetIrq(int irq, bool level);

  // The vector of the interrupt the CPU would take now, or -1; Acknowledge() takes it.
  int PendingVector() const { return pending_; }
  int Acknowledge();

  // The CPU's next look at its interrupt line (virtual time), which a change that leaves a
  // request to give sets to 0, so that the CPU looks again at once.
  void SetNextLook(uint64_t* nextLook) { nextLook_ = nextLook; }

  // A change made through these (a test's) is seen at the next change (of the slave's, at the
  // next change or acknowledge that involves the slave).
  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  // After any change: the slave's request looked at anew, then the master's.
  void Changed();
  // After a change of the master alone: the slave's request is the one found last.
  void MasterChanged();
  template <bool kSlave, bool kData>
  static void WritePort(IoDevice* device, uint16_t port, uint8_t value);
  void PortChanged(uint16_t port) {
    if (port < 0xA0) {
      MasterChanged();
    } else {
      Changed();
    }
  }
  Pic8259 master_, slave_;
  int slaveLine_ = -1;              // slave_.PendingLine() as of the last change of the slave
  int masterLine_ = -1;             // master_.PendingLine() as of the last change
  int pending_ = -1;                // PendingVector(), worked out at every change
  std::array<PortClaim, 4> ports_;  // master command and data, slave command and data
  uint64_t* nextLook_ = nullptr;
};

}  // namespace pc
