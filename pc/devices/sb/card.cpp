#include "pc/devices/sb/card.h"

#include "pc/core/machine.h"
#include "pc/devices/sb/analog.h"
#include "pc/devices/sb/dsp.h"
#include "pc/devices/sb/mixer.h"

namespace pc {
namespace {

// Ports, as offsets from the base: mixer index and data (Pro, 16), DSP reset, read data, command
// and write status, read status. Cards before the SB16 ignore address bit 0 on the DSP ports, so
// 07h, 0Bh, 0Dh and 0Fh are aliases there; the SB16 acknowledges 16-bit transfers at 0Fh.
constexpr uint8_t kMixerIndex = 0x04, kMixerData = 0x05;
constexpr uint8_t kReset = 0x06, kReadData = 0x0A, kCommand = 0x0C, kReadStatus = 0x0E, kAck16 = 0x0F;

}  // namespace

SoundBlaster::SoundBlaster(Machine& machine, const CardSpec& cardSpec, const CardFaults& faults)
    : machine_(machine), spec_(cardSpec), faults_(faults) {
  if (spec_.type == CardSpec::kNone) return;
  if (HasMixer()) {
    mixer_ = std::make_unique<SbMixer>(
        spec_.type == CardSpec::kSb16 ? SbMixer::Chip::kSb16 : SbMixer::Chip::kPro, spec_);
  }
  dsp_ = std::make_unique<Dsp>(machine_, spec_, faults_, mixer_.get());
  if (mixer_ != nullptr) {
    mixer_->faults = &faults_;
    mixer_->interruptStatus = [this] { return dsp_->InterruptStatus(); };
    mixer_->onWrite = [this](uint8_t index) { dsp_->MixerWritten(index); };
  }
  std::vector<uint8_t> offsets;
  if (mixer_ != nullptr) offsets = {kMixerIndex, kMixerData};
  for (uint8_t o : {kReset, kReadData, kCommand, kReadStatus}) {
    offsets.push_back(o);
    if (spec_.type != CardSpec::kSb16) offsets.push_back(static_cast<uint8_t>(o + 1));
  }
  if (spec_.type == CardSpec::kSb16) offsets.push_back(kAck16);
  IoBus& bus = machine_.bus();
  for (uint8_t o : offsets) {
    // The read status port (and its alias before the SB16), which a driver reads at every block
    // to acknowledge the interrupt, and the SB16's 16-bit acknowledge read straight from the DSP.
    IoBus::ReadFn read = &IoBus::ReadAs<SoundBlaster>;
    if (o == kAck16 && spec_.type == CardSpec::kSb16) {
      read = [](IoDevice* card, uint16_t) { return static_cast<SoundBlaster*>(card)->dsp_->Acknowledge16(); };
    } else if ((o & 0xFE) == kReadStatus) {
      read = [](IoDevice* card, uint16_t) {
        return static_cast<SoundBlaster*>(card)->dsp_->ReadReadStatus();
      };
    }
    claims_.push_back(
        bus.ClaimRoute(static_cast<uint16_t>(spec_.port + o), 1, read, &IoBus::WriteAs<SoundBlaster>, this));
  }
  machine_.dma().SetOnChannelChange([this] { dsp_->DmaChanged(); });
  machine_.dma().SetOnAccess([this] { dsp_->CatchUp(); });
}

SoundBlaster::~SoundBlaster() {
  if (dsp_ != nullptr) {
    machine_.dma().SetOnChannelChange(nullptr);
    machine_.dma().SetOnAccess(nullptr);
  }
}

void SoundBlaster::SendOutPlayed() { dsp_->CatchUp(); }

void SoundBlaster::AddSink(AudioSink* sink) {
  if (dsp_ != nullptr) dsp_->AddSink(sink);
}

void SoundBlaster::RemoveSink(AudioSink* sink) {
  if (dsp_ != nullptr) dsp_->RemoveSink(sink);
}

void SoundBlaster::AddAnalogSink(AudioSink* sink, bool wide) {
  if (dsp_ == nullptr || sink == nullptr) return;
  for (const AnalogOut& a : analog_) {
    if (a.sink == sink) return;
  }
  auto stage = std::make_unique<SbAnalogStage>(spec_.type, *sink, wide);
  stage->SetSettings(machine_.Now(), AnalogSettingsOf(spec_.type, mixer_.get()));
  dsp_->AddSink(stage.get());
  analog_.push_back({sink, std::move(stage)});
}

void SoundBlaster::RemoveAnalogSink(AudioSink* sink) {
  for (auto it = analog_.begin(); it != analog_.end(); ++it) {
    if (it->sink != sink) continue;
    dsp_->RemoveSink(it->stage.get());
    analog_.erase(it);
    return;
  }
}

uint16_t SoundBlaster::DspVersion() const { return dsp_ != nullptr ? dsp_->Version() : 0; }
bool SoundBlaster::SpeakerOn() const { return dsp_ != nullptr && dsp_->Speaker(); }
bool SoundBlaster::IrqAsserted() const { return dsp_ != nullptr && dsp_->IrqAsserted(); }

uint8_t SoundBlaster::Read(uint16_t port) {
  uint8_t offset = static_cast<uint8_t>(port - spec_.port);
  if (offset == kMixerIndex) return mixer_->ReadIndex();
  if (offset == kMixerData) return mixer_->ReadData();
  if (spec_.type == CardSpec::kSb16 && offset == kAck16) return dsp_->Acknowledge16();
  if (spec_.type != CardSpec::kSb16) offset &= 0xFE;
  switch (offset) {
    case kReadData:
      return dsp_->ReadData();
    case kCommand:
      return dsp_->ReadWriteStatus();
    case kReadStatus:
      return dsp_->ReadReadStatus();
    default:
      return 0xFF;  // the reset port reads FFh
  }
}

void SoundBlaster::Write(uint16_t port, uint8_t value) {
  // What has played so far goes out under the state it played in (speaker, stereo switch,
  // transfers) before a command or a mixer setting changes it.
  dsp_->CatchUp();
  uint8_t offset = static_cast<uint8_t>(port - spec_.port);
  if (offset == kMixerIndex) {
    mixer_->WriteIndex(value);
    return;
  }
  if (offset == kMixerData) {
    mixer_->WriteData(value);
    if (!analog_.empty()) {
      const AnalogSettings settings = AnalogSettingsOf(spec_.type, mixer_.get());
      const uint64_t now = machine_.Now();
      for (AnalogOut& a : analog_) a.stage->SetSettings(now, settings);
    }
    return;
  }
  if (spec_.type != CardSpec::kSb16) offset &= 0xFE;
  if (offset == kReset) {
    dsp_->WriteReset(value);
  } else if (offset == kCommand) {
    dsp_->WriteCommand(value);
  }
}

}  // namespace pc
