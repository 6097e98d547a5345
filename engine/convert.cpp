// The output conversion: the output table (master volume gain, clipping) and the mix words written
// through it into the DmaBuffer, once or twice (half rate), by table or sixteen at a time by vector
// arithmetic where the table holds exactly that. Checked by tests/engine/mixer_test.cpp.
#include "blaster/config.h"
#include "engine/buffers.h"
#include "engine/mixer.h"
#include "engine/render.h"
#include "engine/state.h"
#include "module/module.h"
#include "platform/far.h"
#include "platform/program.h"

namespace player {

using platform::FarSegment;

DOS_STATE uint8_t outputTable[kOutputTableSize]{};
// The master volume's gain when the output table is exactly the arithmetic that the vector
// conversion computes (checked against the whole table when it is built), else 0.
DOS_STATE int16_t outputGain = 0;

namespace {

constexpr int32_t kOutputHalf = 16256;  // half of the unclipped range 0..32512
constexpr int32_t kOutputTop = 2 * kOutputHalf;
// A master volume of 0 gives no gain: such modules play at the usual default.
constexpr uint8_t kDefaultMasterVolume = 48;

// Mix words wrap modulo 65536: a sum below 0 reads as a large word. Taken as signed and clamped
// to the table's ends, loud passages clip instead of reading past the table or flipping sign.
// (One unsigned test finds both kinds of word outside the table.)
inline __attribute__((always_inline)) uint8_t OutputByte(uint16_t word) {
  if (__builtin_expect(word < kOutputTableSize, 1)) return outputTable[size_t{word}];
  return static_cast<int16_t>(word) < 0 ? outputTable[0] : outputTable[kOutputTableSize - 1];
}

// The conversion of `words` mix words into output bytes from `o` on: each byte once, twice
// (half-rate mono) or each stereo pair twice (half-rate stereo).
constexpr uint8_t kConvertOnce = 0, kConvertTwice = 1, kConvertPairsTwice = 2;
inline __attribute__((always_inline)) void ConvertWords(const FarSegment& mix, const FarSegment& out,
                                                        uint16_t o, uint16_t words, uint8_t form) {
  uint16_t from = 0;
  auto next = [&] {
    const uint8_t b = OutputByte(mix.Word(from));
    from = static_cast<uint16_t>((from + 2) & kMixOffsetMask);
    return b;
  };
  if (form == kConvertOnce) {
    for (uint16_t k = 0; k < words; ++k) out.SetByte(static_cast<uint16_t>(o + k), next());
  } else if (form == kConvertTwice) {
    for (uint16_t k = 0; k < words; ++k) {
      const uint8_t v = next();
      const uint16_t at = static_cast<uint16_t>(2 * o + 2 * k);
      out.SetByte(at, v);
      out.SetByte(static_cast<uint16_t>(at + 1), v);
    }
  } else {
    for (uint16_t j = 0; j < words / 2; ++j) {
      const uint8_t left = next(), right = next();
      const uint16_t at = static_cast<uint16_t>(2 * o + 4 * j);
      out.SetByte(at, left);
      out.SetByte(static_cast<uint16_t>(at + 1), right);
      out.SetByte(static_cast<uint16_t>(at + 2), left);
      out.SetByte(static_cast<uint16_t>(at + 3), right);
    }
  }
}
__attribute__((flatten, noinline)) void ConvertAny(FarSegment mixArg, FarSegment outArg, uint16_t o,
                                                   uint16_t words, uint8_t form) {
  const FarSegment mix = mixArg, out = outArg;
  ConvertWords(mix, out, o, words, form);
}

#if defined(__SSE2__)
// Sixteen mix words at a time through the output table's arithmetic: the word clamped to the
// table's ends, then t = (word - 2048) x gain + 16256, and 0 below 0, t / 128 up to 32512, 255
// above it. Used only where the table was checked to hold exactly this.
//
// In 16 bits: the word is clamped further to where t fits a signed word (a word beyond gives the
// same byte as the bound, which is as far below 0 or above 32512 as a gain can step), so that t is
// one multiply and add modulo 65536. Then t / 128 plus one above 32512 (255 or 256) is packed
// into bytes with saturation, which also makes everything below 0 a 0.
typedef short V8s __attribute__((vector_size(16)));
typedef unsigned short V8u __attribute__((vector_size(16)));
typedef char V16c __attribute__((vector_size(16)));

struct OutputArithmetic {
  V8s low, high;     // the clamp of the words
  V8u gain, offset;  // t = word x gain + offset, modulo 65536
};
DOS_STATE OutputArithmetic outputArithmetic{};

OutputArithmetic ArithmeticFor(int16_t gain) {
  const int32_t low = kSilenceLevel - 49024 / gain;   // t >= -32768
  const int32_t high = kSilenceLevel + 16511 / gain;  // t <= 32767
  const auto all = [](int v) { return V8s{} + static_cast<short>(v); };
  OutputArithmetic a;
  a.low = all(low < 0 ? 0 : low);
  a.high = all(high > kOutputTableSize - 1 ? kOutputTableSize - 1 : high);
  a.gain = V8u{} + static_cast<unsigned short>(gain);
  a.offset = V8u{} + static_cast<unsigned short>(kOutputHalf - kSilenceLevel * gain);
  return a;
}

inline __attribute__((always_inline)) V8s EightLevels(V8s w, const OutputArithmetic& a) {
  w = w < a.low ? a.low : w;
  w = w > a.high ? a.high : w;
  const V8s t = reinterpret_cast<V8s>(reinterpret_cast<V8u>(w) * a.gain + a.offset);
  const V8s limit = V8s{} + static_cast<short>(kOutputTop);
  return (t >> 7) - (t > limit);  // a true comparison is -1
}

inline __attribute__((always_inline)) void SixteenOutputBytes(const uint8_t* words, uint8_t* bytes,
                                                              const OutputArithmetic& a) {
  V8s w0, w1;
  __builtin_memcpy(&w0, words, 16);
  __builtin_memcpy(&w1, words + 16, 16);
  const V16c b = __builtin_ia32_packuswb128(EightLevels(w0, a), EightLevels(w1, a));
  __builtin_memcpy(bytes, &b, 16);
}
#endif

// The same where no offset wraps (the block fits the mix buffer and its bytes lie below offset
// 65536 of the DmaBuffer, as every block the engine sets up does), with both accessors direct:
// said so, the compiler needs no 16-bit wrapping for the offsets.
template <uint8_t Form>
__attribute__((flatten, noinline)) void ConvertFast(FarSegment mixArg, FarSegment outArg, uint32_t at,
                                                    uint32_t words) {
  const FarSegment mix = mixArg, out = outArg;
  if (!mix.Direct() || !out.Direct()) __builtin_unreachable();
  constexpr uint32_t kBytesPerWord = Form == kConvertOnce ? 1 : 2;
  if (words > kMixWords || at + kBytesPerWord * words > 0x10000) __builtin_unreachable();
  auto put = [&](uint32_t offset, uint8_t value) {
    if (offset > 0xFFFF) __builtin_unreachable();
    out.SetByte(static_cast<uint16_t>(offset), value);
  };
  auto get = [&](uint32_t k) {
    if (k >= kMixWords) __builtin_unreachable();
    return OutputByte(mix.Word(static_cast<uint16_t>(2 * k)));
  };
  // Two bytes written as one word (the low byte first, as the bytes lie).
  auto putTwo = [&](uint32_t offset, uint8_t first, uint8_t second) {
    if (offset > 0xFFFE) __builtin_unreachable();
    out.SetWord(static_cast<uint16_t>(offset), static_cast<uint16_t>(first | second << 8));
  };
  if constexpr (Form == kConvertOnce) {
    uint32_t k = 0;
#if defined(__SSE2__)
    if (outputGain != 0) {
      const OutputArithmetic a = outputArithmetic;
      const uint8_t* from = mix.HostBase();
      uint8_t* to = out.HostBase() + at;
      for (; k + 16 <= words; k += 16) SixteenOutputBytes(from + size_t{2} * k, to + k, a);
    }
#endif
    for (; k + 1 < words; k += 2) putTwo(at + k, get(k), get(k + 1));
    if (k < words) put(at + k, get(k));
  } else if constexpr (Form == kConvertTwice) {
    for (uint32_t k = 0; k < words; ++k) {
      const uint8_t v = get(k);
      putTwo(at + 2 * k, v, v);
    }
  } else {
    for (uint32_t j = 0; j < words / 2; ++j) {
      const uint8_t left = get(2 * j), right = get(2 * j + 1);
      putTwo(at + 4 * j, left, right);
      putTwo(at + 4 * j + 2, left, right);
    }
  }
}

}  // namespace

void BuildOutputTable(bool sixteen) {
  outputGain = 0;
  if (sixteen) return;
  int32_t a = module.masterVolume & 0x7F;
  if (a == 0) a = kDefaultMasterVolume;
  for (int32_t i = 0; i < kOutputTableSize; ++i) {
    int32_t t = (i - kSilenceLevel) * a + kOutputHalf;
    outputTable[i] = static_cast<uint8_t>(t < 0 ? 0 : t > kOutputTop ? 255 : t / 128);
  }
#if defined(__SSE2__)
  // The vector conversion stands in for the table only where it gives every byte the table
  // gives: each word of the table, and words beyond either end.
  const OutputArithmetic arithmetic = ArithmeticFor(static_cast<int16_t>(a));
  static constexpr uint16_t kBeyond[16] = {4096,   4097,   5000,   0x6000, 0x7FFE, 0x7FFF, 0x8000, 0x8001,
                                           0x9000, 0xA000, 0xC000, 0xE000, 0xF000, 0xF7FF, 0xFFFE, 0xFFFF};
  bool same = true;
  for (uint32_t w = 0; w < kOutputTableSize + 16 && same; w += 16) {
    uint16_t words[16];
    for (uint16_t j = 0; j < 16; ++j) {
      words[j] = w < kOutputTableSize ? static_cast<uint16_t>(w + j) : kBeyond[w - kOutputTableSize + j];
    }
    uint8_t bytes[16];
    SixteenOutputBytes(reinterpret_cast<const uint8_t*>(words), bytes, arithmetic);
    for (uint16_t j = 0; j < 16; ++j) same = same && bytes[j] == OutputByte(words[j]);
  }
  if (same) {
    outputGain = static_cast<int16_t>(a);
    outputArithmetic = arithmetic;
  }
#endif
}

void ConvertBlock(uint8_t block) {
  const EngineState& e = engine;
  const uint8_t form = !e.halfRate                    ? kConvertOnce
                       : blaster::cardConfig.stereoOn ? kConvertPairsTwice
                                                      : kConvertTwice;
  const uint32_t at = static_cast<uint32_t>(e.blockOffset[block]) << (e.halfRate ? 1 : 0);
  const uint32_t bytes = static_cast<uint32_t>(e.blockLength) << (e.halfRate ? 1 : 0);
  const bool inPlace = e.blockLength <= kMixWords && bytes > 0 && at + bytes <= 0x10000;
  const FarSegment mix(engineBuffers.mixWorkBlock.segment, 0, kMixWorkBytes - 1);
  const FarSegment out = inPlace ? FarSegment(engineBuffers.dmaBuffer.segment, static_cast<uint16_t>(at),
                                              static_cast<uint16_t>(at + bytes - 1))
                                 : FarSegment(engineBuffers.dmaBuffer.segment);
  if (inPlace && mix.Direct() && out.Direct()) {
    if (form == kConvertOnce) {
      ConvertFast<kConvertOnce>(mix, out, at, e.blockLength);
    } else if (form == kConvertTwice) {
      ConvertFast<kConvertTwice>(mix, out, at, e.blockLength);
    } else {
      ConvertFast<kConvertPairsTwice>(mix, out, at, e.blockLength);
    }
  } else {
    ConvertAny(mix, out, e.blockOffset[block], e.blockLength, form);
  }
}

}  // namespace player
