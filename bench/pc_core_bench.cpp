// The machine core's hot paths: a port access (a status-port busy wait is 65535 of them), an
// interrupt delivered to a program handler, a DMA block pulled by a device, a clock event.
#include <benchmark/benchmark.h>

#include <vector>

#include "pc/core/machine.h"
#include "platform/interrupt.h"
#include "platform/port.h"

namespace {

// A status port that never becomes ready, as a card that does not answer.
class BusyPort : public pc::IoDevice {
 public:
  explicit BusyPort(pc::Machine& m) { ports_ = m.bus().Claim(0x22E, 1, this); }
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t, uint8_t) override {}

 private:
  pc::PortClaim ports_;
};

// The counted busy wait of the card drivers: 65535 reads of a status port.
void BM_StatusPortBusyWait(benchmark::State& state) {
  pc::Machine m;
  BusyPort port(m);
  for (auto _ : state) {
    uint16_t n = 0;
    for (uint32_t i = 0; i < 65535; ++i) {
      if ((platform::In8(0x22E) & 0x80) == 0) break;
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * 65535);
  state.counters["ns_per_access"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 65535,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StatusPortBusyWait)->Unit(benchmark::kMillisecond);

// The retrace wait of a drawing loop: the VGA's input status register.
void BM_VgaStatusRead(benchmark::State& state) {
  pc::Machine m;
  for (auto _ : state) benchmark::DoNotOptimize(platform::In8(0x3DA));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VgaStatusRead);

void BM_PortWrite(benchmark::State& state) {
  pc::Machine m;
  for (auto _ : state) platform::Out8(0x3C8, 0x10);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortWrite);

// A device raises its line, the CPU takes the interrupt at the next port access, the handler
// acknowledges the device and ends the interrupt: one whole delivery.
class IrqDevice : public pc::IoDevice {
 public:
  explicit IrqDevice(pc::Machine& m) : m_(m) { ports_ = m.bus().Claim(0x22F, 1, this); }
  uint8_t Read(uint16_t) override {
    m_.pic().SetIrq(5, false);
    return 0;
  }
  void Write(uint16_t, uint8_t) override {}

 private:
  pc::Machine& m_;
  pc::PortClaim ports_;
};

void AckHandler() {
  platform::In8(0x22F);
  platform::Out8(0x20, 0x20);
}

void BM_InterruptDelivery(benchmark::State& state) {
  pc::Machine m;
  IrqDevice device(m);
  platform::WriteVector(0x0D, platform::HandlerAddress(AckHandler));
  platform::Out8(0x21, platform::In8(0x21) & ~0x20);
  for (auto _ : state) {
    m.pic().SetIrq(5, true);
    platform::In8(0x3DA);  // the instruction boundary where it is taken
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterruptDelivery);

// A card pulling one block of an auto-initialised transfer.
void BM_DmaBlockPull(benchmark::State& state) {
  pc::Machine m;
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  platform::Out8(0x0A, 0x05);
  platform::Out8(0x0C, 0);
  platform::Out8(0x0B, 0x59);
  platform::Out8(0x02, 0x00);
  platform::Out8(0x02, 0x00);
  platform::Out8(0x83, 0x02);
  platform::Out8(0x03, 0xFF);
  platform::Out8(0x03, 0xFF);
  platform::Out8(0x0A, 0x01);
  std::vector<uint8_t> buffer(block);
  bool tc = false;
  for (auto _ : state) benchmark::DoNotOptimize(m.dma().ReadMemory(1, buffer.data(), block, &tc));
  state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_DmaBlockPull)->Arg(512)->Arg(4096);

// A device event scheduled and run, as a card's sample-clock event is.
void BM_ClockEvent(benchmark::State& state) {
  pc::Machine m;
  int runs = 0;
  for (auto _ : state) {
    m.clock().Schedule(m.Now() + 1000, [&runs] { ++runs; });
    m.AdvanceTo(m.Now() + 1000);
  }
  benchmark::DoNotOptimize(runs);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockEvent);

}  // namespace
