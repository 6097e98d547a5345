// The card's DAC and what stands between it and the sinks: the levels a program writes with 10h,
// the F0h test tone, the sample periods of 80h, the bytes of a DMA transfer on their way to the
// converter (partial frames, ADPCM decoding, the Pro's stereo toggle), the speaker switch, and
// who owns the DAC at each moment. The command decoder and the transfer engine only ask it to
// play; what reaches the sinks is decided here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/core/audio.h"
#include "pc/core/clock.h"
#include "pc/devices/sb/dsp_commands.h"

namespace pc {

class Machine;
class SbMixer;

class SbDac {
 public:
  // One transfer's bytes on their way to the DAC: a frame split across two pulls, the ADPCM
  // decoder's level and step. A transfer keeps its stream; the stream connected to the DAC is
  // the one that is heard.
  struct Stream {
    std::array<uint8_t, 4> partial{};
    uint32_t partialLen = 0;
    bool referencePending = false;
    int adpcmLevel = 0x80, adpcmStep = 1;
    // A new transfer: no partial frame, the decoder at its start (`reference`: the first byte is
    // a raw sample).
    void Restart(bool reference) {
      partialLen = 0;
      referencePending = reference;
      adpcmLevel = 0x80;
      adpcmStep = 1;
    }
  };
  // What a transfer's bytes are: the format of its frames, ADPCM (bits per code, 0 for none),
  // whether it is an SB16 Bxh/Cxh transfer, and the time of one byte.
  struct Units {
    AudioFormat format;
    uint8_t adpcmBits = 0;
    bool sb16Format = false;
    uint64_t byteNs = 0;
  };

  // Samples a transfer byte carries: 1, or the codes of an ADPCM byte (2, 3 or 4).
  static int SamplesPerByte(uint8_t adpcmBits);

  SbDac(Machine& machine, DspGeneration gen, const SbMixer* mixer);
  ~SbDac();
  SbDac(const SbDac&) = delete;
  SbDac& operator=(const SbDac&) = delete;

  // ---- Sinks ----
  void AddSink(AudioSink* sink);
  void RemoveSink(AudioSink* sink);
  bool Streaming() const;  // a sink plays the sound as it comes

  // ---- The speaker switch (D1h/D3h): before 4.05 it silences the DAC's output ----
  void SetSpeaker(bool on);
  bool Speaker() const { return speaker_; }
  // A cold reset turns the speaker off; the held level has already been ended (StopDirect).
  void ColdReset() { speaker_ = false; }

  // ---- Who owns the DAC ----
  // A DMA output transfer starts: it takes the DAC from a held level and is heard from now on.
  void Connect(const Stream& stream);
  // The transfer ended: nothing is connected any more.
  void Disconnect(const Stream& stream);
  bool Connected(const Stream& stream) const { return connected_ == &stream; }
  // The connected transfer plays again after a pause or starving: the level held meanwhile
  // goes out first, so the sound reaches the sinks in time order.
  void TakeBack(const Stream& stream);
  // A reset: no transfer is connected and a pending 80h period is dropped. The held level and
  // the tone are ended before (StopDirect, StopTone), the transfers stopped in between.
  void Release();

  // ---- Playing ----
  // A transfer's bytes, the first of which plays at `firstNs`. Heard when the stream is
  // connected and the test tone is not playing.
  void Play(Stream& stream, const Units& units, const uint8_t* data, uint32_t bytes, uint64_t firstNs);
  // The same for bytes with kPlayRoom bytes of the caller's scratch before them: a frame begun in
  // an earlier piece is joined to them in place, without a copy of the piece.
  static constexpr uint32_t kPlayRoom = 4;
  void PlayWithRoom(Stream& stream, const Units& units, uint8_t* data, uint32_t bytes, uint64_t firstNs);
  // 10h: the DAC takes the byte and holds it, unless a transfer that plays (`transferPlays`)
  // or the test tone owns it.
  void Direct(uint8_t value, bool transferPlays);
  // The held level goes out up to now and the hold ends.
  void StopDirect();
  // F0h: the tone until reset; StopTone puts out what it played so far.
  void StartTone();
  void StopTone();
  // 80h: `done` runs after `durationNs` of silence; a second 80h replaces the first.
  void StartSilence(uint64_t durationNs, std::function<void()> done);
  // The Pro's stereo switch was set: the next byte goes to the left DAC.
  void StereoSwitched() { proRightNext_ = false; }

 private:
  bool Pre4() const { return gen_ != DspGeneration::k405; }
  bool Audible() const { return speaker_ || !Pre4(); }
  // A frame begun before a pause starts no earlier than the end of a level held or a tone played
  // meanwhile: what reaches the sinks stays in time order.
  uint64_t NotBeforeHeld(uint64_t startNs) const;
  void Emit(uint64_t startNs, const AudioFormat& format, const uint8_t* data, size_t frames);
  // `room`: the kPlayRoom bytes before `data` are scratch (PlayWithRoom).
  void PlayUnits(Stream& stream, const Units& units, const uint8_t* data, uint32_t bytes, uint64_t firstNs,
                 uint8_t* room);
  void FlushDirect(uint64_t now);
  void EndDirect();
  void ToneService();

  Machine& machine_;
  DspGeneration gen_;
  const SbMixer* mixer_;
  std::vector<AudioSink*> sinks_;
  bool speaker_ = false;
  const Stream* connected_ = nullptr;  // the output transfer whose sound goes out

  bool directActive_ = false;
  uint64_t directStartNs_ = 0, directFrames_ = 0, directLastNs_ = 0;
  uint8_t directLevel_ = 0x80;
  Clock::EventId directEvent_ = 0;  // puts out the held level's tail when no write follows

  bool proRightNext_ = false;  // the Pro's left/right toggle
  uint8_t proLeft_ = 0x80;

  bool toneActive_ = false;
  uint64_t toneStartNs_ = 0, toneFrames_ = 0;
  Clock::EventId toneEvent_ = 0;

  Clock::EventId silenceEvent_ = 0;
  std::function<void()> silenceDone_;

  uint64_t heldEndNs_ = 0;  // where the last held level or tone that went out ended

  std::vector<uint8_t> out_;
};

}  // namespace pc
