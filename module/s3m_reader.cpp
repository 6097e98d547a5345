#include "module/s3m_reader.h"

#include "ems/ems.h"
#include "module/memory.h"
#include "module/module.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/names.h"
#include "platform/runtime/runtime.h"

namespace player {
namespace {

namespace rt = platform::runtime;
using platform::FarPtr;

constexpr uint16_t kHeaderBytes = 96;
constexpr uint16_t kReadBufferBytes = 10240;
constexpr uint16_t kMaxPackedLength = kReadBufferBytes + 2;  // N counts its own two bytes
constexpr uint16_t kSkipPiece = 512;
constexpr int32_t kEmpty = 0x7FFFFFFF;
constexpr char kEscape = 27;

constexpr uint8_t kSampleStereo = 0x02;
constexpr uint8_t kSample16Bit = 0x04;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One call of LoadModule: the file, the position in it, and the three queues of the sweep.
struct Reader {
  char fileName[256];
  uint16_t handle;
  bool open;
  uint32_t position;  // bytes consumed; the file position while every read succeeds
  bool readFailed;    // a read or skip came up short since the last check
  uint16_t instrumentPointer[kMaxInstruments + 1];
  uint16_t patternPointer[kMaxPatterns];
  uint32_t sampleQueue[kMaxInstruments + 1];
  uint8_t queueRead, queueCount;
  FarPtr readBuffer;
  uint8_t skipBuffer[kSkipPiece];
  bool volumePan;      // volume bytes 128..192 are pan positions, which change no volume
  bool emptyPatterns;  // a pattern without data is an empty pattern of 64 rows
};

void Close(Reader& r) {
  if (r.open) dos::Close(r.handle);
  r.open = false;
}

bool OpenAtStart(Reader& r) {
  Close(r);
  r.position = 0;
  r.open = dos::Open(r.fileName, dos::kRead, r.handle);
  return r.open;
}

// Reads exactly `count` bytes; a short or failed read is remembered for the next check.
void ReadNear(Reader& r, void* dst, uint16_t count) {
  uint16_t done = 0;
  if (!r.open || !dos::Read(r.handle, dst, count, done) || done != count) r.readFailed = true;
}

void ReadFar(Reader& r, FarPtr dst, uint16_t count) {
  uint16_t done = 0;
  if (!r.open || !dos::Read(r.handle, dst, count, done) || done != count) r.readFailed = true;
}

// Reads over `count` bytes, in pieces, as the sweep reads over forward gaps. Once a piece comes
// up short the file has ended: the rest is not read (a sample length near 4 GB would otherwise
// take millions of reads), and the failure shows at the next check as before.
void SkipBytes(Reader& r, uint32_t count) {
  while (count > 0 && !r.readFailed) {
    uint16_t piece = count > kSkipPiece ? kSkipPiece : static_cast<uint16_t>(count);
    ReadNear(r, r.skipBuffer, piece);
    count -= piece;
  }
}

// Moves to file position t: forward by reading over the gap, backward by opening the file again.
bool MoveTo(Reader& r, uint32_t t) {
  if (t < r.position) {
    uint32_t at = 0;
    if (!OpenAtStart(r) || !dos::Seek(r.handle, dos::kSeekStart, static_cast<int32_t>(t), at) || at != t) {
      LoadStatus = kLoadReadError;
      return false;
    }
  } else if (t > r.position) {
    SkipBytes(r, t - r.position);
  }
  r.position = t;
  return true;
}

bool FileExists(const char* name) {
  uint16_t handle = 0;
  if (!dos::Open(name, dos::kRead, handle)) return false;
  dos::Close(handle);
  return true;
}

// ---- The parts of the file ----

// The bytes after an entry's first, by its bits 7..5: command and info (two), volume (one), note
// and instrument (two).
constexpr uint8_t kEntryBytes[8] = {0, 2, 1, 3, 2, 4, 3, 5};

// A packed pattern in the read buffer, with up to two bytes read behind it.
struct PackedData {
  platform::FarSegment buffer;
  uint16_t base;
  uint16_t packed;  // bytes in the read buffer
  uint8_t extra[2] = {0, 0};

  PackedData(FarPtr at, uint16_t bytes) : buffer(at.segment), base(at.offset), packed(bytes) {}
  uint8_t At(uint16_t i) const {
    return i < packed ? buffer.Byte(static_cast<uint16_t>(base + i)) : extra[i - packed];
  }
  // Row ends in the first `limit` bytes (at most 64), walking whole entries so that a 0 inside
  // an entry is not taken for one; `after` is set behind the last row end found.
  uint8_t RowEnds(uint16_t limit, uint16_t* after = nullptr) const {
    uint8_t rows = 0;
    uint16_t i = 0;
    // Without a branch on the byte (a row end's length in the table is 0): the mix of entries
    // and row ends follows no pattern that the processor could predict.
    while (rows < kRows && i < limit) {
      const uint8_t b = At(i++);
      const bool rowEnd = b == 0;
      rows = static_cast<uint8_t>(rows + rowEnd);
      if (after != nullptr && rowEnd) *after = i;
      i = static_cast<uint16_t>(i + kEntryBytes[b >> 5]);
    }
    return rows;
  }
};

// Places a pattern and fills it with empty cells: one cell, then the cells so far copied behind
// them, doubling (block copies that never overlap).
bool PlaceEmptyPattern(FarPtr& destination, uint16_t& word) {
  if (!PlacePattern(destination, word)) return false;
  const uint16_t bytes = module.patternSize;
  platform::CopyToFar(destination, kEmptyCell, kCellBytes);
  for (uint16_t done = kCellBytes; done < bytes;) {
    const uint16_t n = done < bytes - done ? done : static_cast<uint16_t>(bytes - done);
    platform::FarCopy(destination + done, destination, n);
    done = static_cast<uint16_t>(done + n);
  }
  return true;
}

// Unpacks the rows of `data` up to byte `end` into the pattern placed at `destination`, and
// counts the rows that end with a row end. The packed data is never read past `end`; rows it does
// not reach keep their empty cells.
uint8_t Unpack(const PackedData& data, uint16_t end, FarPtr destination, bool volumePan) {
  const uint8_t channelCount = module.channelCount;
  const uint16_t first = destination.offset;
  // The pattern lies in one EMS page or one DOS block: an accessor over it writes each cell byte
  // in place.
  const platform::FarSegment cells(destination.segment, first,
                                   static_cast<uint16_t>(first + module.patternSize - 1));
  uint8_t rowEnds = 0;
  uint16_t at = 0;
  auto next = [&](uint8_t& value) {
    if (at >= end) return false;
    value = data.At(at++);
    return true;
  };
  for (uint8_t row = 0; row < kRows && at < end; ++row) {
    uint8_t b = 0;
    while (next(b)) {
      if (b == 0) {
        ++rowEnds;
        break;
      }
      const uint8_t channel = b & 31;
      uint8_t bytes[kCellBytes] = {kNoNote, 0, kNoVolume, kNoCommand, 0};
      bool note = false, volume = false, command = false;
      if (b & 32) note = next(bytes[kCellNote]) && next(bytes[kCellInstrument]);
      if (b & 64) volume = next(bytes[kCellVolume]);
      if (b & 128) command = next(bytes[kCellCommand]) && next(bytes[kCellInfo]);
      if (channel >= channelCount) continue;  // columns beyond channelCount are dropped
      const uint16_t cell = static_cast<uint16_t>(first + CellOffset(row, channel, channelCount));
      if (note) {
        cells.SetByte(static_cast<uint16_t>(cell + kCellNote), bytes[kCellNote]);
        cells.SetByte(static_cast<uint16_t>(cell + kCellInstrument), bytes[kCellInstrument]);
      }
      if (volume && volumePan && bytes[kCellVolume] >= 128 && bytes[kCellVolume] <= 192) volume = false;
      if (volume) cells.SetByte(static_cast<uint16_t>(cell + kCellVolume), bytes[kCellVolume]);
      if (command) {
        cells.SetByte(static_cast<uint16_t>(cell + kCellCommand), bytes[kCellCommand]);
        cells.SetByte(static_cast<uint16_t>(cell + kCellInfo), bytes[kCellInfo]);
      }
    }
  }
  return rowEnds;
}

bool InOrderList(uint8_t n) {
  for (uint16_t o = 0; o < module.orderCount; ++o) {
    if (module.orders[o] == n) return true;
  }
  return false;
}

// What the header says about the tracker that wrote the file (docs/trackers.md). Version words
// other than 1xxxh name other trackers. One of them writes 1320h too, but leaves the special
// pointer and the click removal at 0, sets no flags but 10h and 40h, pads the order list to a
// multiple of 16 and always writes a pan table, which the format's own tracker never does all
// at once.
struct Writer {
  bool other;      // not the format's own tracker
  bool volumePan;  // writes pan positions into the volume column
};

Writer RecogniseWriter(const uint8_t* header) {
  const uint16_t version = Word(header + 40);
  const bool modPlug = version == 0x1320 && Word(header + 62) == 0 && header[52] == 0 &&
                       (Word(header + 38) & ~0x50) == 0 && header[53] == 0xFC && Word(header + 32) % 16 == 0;
  return {(version >> 12) != 1 || modPlug, (version >> 12) == 5 || modPlug};
}

bool ReadPattern(Reader& r, uint8_t n) {
  const uint16_t pointer = r.patternPointer[n];
  if (pointer == 0) {
    module.patternTable[n] = 0;
    if (!r.emptyPatterns || !InOrderList(n)) return true;
    // The tracker that wrote the file left out a pattern without notes: it plays as 64 empty
    // rows (only patterns that the song plays take memory).
    FarPtr destination;
    uint16_t word = 0;
    if (!PlaceEmptyPattern(destination, word)) return false;  // LoadStatus -1
    module.patternTable[n] = word;
    PatternPlaced(word);
    return true;
  }
  if (!MoveTo(r, static_cast<uint32_t>(pointer) * 16)) return false;
  uint8_t lengthBytes[2] = {0, 0};
  ReadNear(r, lengthBytes, 2);
  const uint16_t length = Word(lengthBytes);
  // A length that cannot be a packed pattern would make the reader read past its buffer (or
  // backwards): such a file is refused.
  if (!r.readFailed && (length < 2 || length > kMaxPackedLength)) {
    LoadStatus = kLoadBadFormat;
    return false;
  }
  const uint16_t packed = static_cast<uint16_t>(length - 2);
  if (!r.readFailed) ReadFar(r, r.readBuffer, packed);
  if (r.readFailed) {
    LoadStatus = kLoadReadError;
    return false;
  }
  r.position += length;

  PackedData data(r.readBuffer, packed);
  FarPtr destination;
  uint16_t word = 0;
  if (!PlaceEmptyPattern(destination, word)) return false;  // LoadStatus -1
  module.patternTable[n] = word;

  // Some trackers write a length that does not count its own two bytes, so the last two bytes of
  // the pattern lie behind the N - 2 read. When the data holds fewer than 64 row ends, up to two
  // more bytes are read (as far as the file goes) and used only as far as they end a row: the
  // rows are unpacked again with them (writing the same cells, and those of the bytes taken).
  if (Unpack(data, packed, destination, r.volumePan) < kRows) {
    uint16_t got = 0;
    if (!dos::Read(r.handle, data.extra, sizeof data.extra, got)) got = 0;
    r.position += got;
    uint16_t rowsEnd = packed;
    data.RowEnds(static_cast<uint16_t>(packed + got), &rowsEnd);
    if (rowsEnd > packed) Unpack(data, rowsEnd, destination, r.volumePan);
  }
  PatternPlaced(word);
  return true;
}

bool ReadInstrument(Reader& r, uint8_t n) {
  if (!MoveTo(r, static_cast<uint32_t>(r.instrumentPointer[n - 1]) * 16)) return false;
  Instrument record;
  rt::FillMemory(&record, 0, sizeof record);
  ReadNear(r, &record, sizeof record);  // a short read shows at the next check
  r.position += sizeof record;
  if (record.sampleType == kSampleInstrument) {
    if (record.packing != 0) {
      PutInstrument(static_cast<uint8_t>(n - 1), record);
      LoadStatus = kLoadPackedSample;
      return false;
    }
    r.sampleQueue[r.queueCount++] = static_cast<uint32_t>(record.memSegHigh) * 65536 + record.placement;
    record.placement = 0;
    if (record.sampleFlags & kSampleLoops) {
      // Loop points that the data cannot hold: a loop end beyond the sample is cut to the sample's
      // end (reading past the data would shift the position against the file), and a loop that
      // is then empty or reversed makes the sample one without loop.
      if (record.loopEnd > record.sampleLength) record.loopEnd = record.sampleLength;
      if (record.loopEnd <= record.loopStart) record.sampleFlags &= static_cast<uint8_t>(~kSampleLoops);
    }
  } else {
    r.sampleQueue[r.queueCount++] = 0;
  }
  PutInstrument(static_cast<uint8_t>(n - 1), record);
  return true;
}

// Reads `count` samples of `bytesPerSample` bytes to `dst`, keeping the high byte of each: a
// 16-bit sample plays as the 8-bit sample it approximates. Goes through the read buffer in pieces,
// since the destination only holds the 8-bit data and its run-out.
void ReadWideSamples(Reader& r, FarPtr dst, uint32_t count) {
  constexpr uint16_t kPiece = kReadBufferBytes / 2;
  platform::FarSegment buffer(r.readBuffer.segment);
  while (count > 0) {
    uint16_t n = count > kPiece ? kPiece : static_cast<uint16_t>(count);
    ReadFar(r, r.readBuffer, static_cast<uint16_t>(2 * n));
    for (uint16_t i = 0; i < n; ++i) {
      platform::PokeByte(dst + i, buffer.Byte(static_cast<uint16_t>(r.readBuffer.offset + 2 * i + 1)));
    }
    dst = dst + n;
    count -= n;
  }
}

bool ReadSample(Reader& r, uint8_t k) {
  if (!MoveTo(r, r.sampleQueue[k] * 16)) return false;
  Instrument record;
  GetInstrument(k, record);
  const bool loops = (record.sampleFlags & kSampleLoops) != 0;
  const uint32_t length = SampleBytes(record);
  if (length > kMaxSampleBytes) {
    LoadStatus = kLoadSampleTooLong;
    return false;
  }
  FarPtr destination;
  uint16_t word = 0;
  if (!PlaceSample(length, destination, word)) return false;  // LoadStatus -1
  record.placement = word;
  PutInstrument(k, record);

  const uint32_t bytesPerSample = (record.sampleFlags & kSample16Bit) ? 2 : 1;
  if (bytesPerSample == 2) {
    ReadWideSamples(r, destination, length);
  } else if (length > 0) {
    ReadFar(r, destination, static_cast<uint16_t>(length));
  }

  // Run-out: the loop body again and again, or silence.
  const uint16_t runOutAt = static_cast<uint16_t>(length);
  if (loops) {
    const uint32_t body = record.loopEnd - record.loopStart;
    if (record.loopEnd <= runOutAt) {
      // In block copies: the loop body once, then what the run-out holds so far, doubling (each
      // copy a whole number of bodies long, so that the pattern goes on where it stands).
      uint16_t done = static_cast<uint16_t>(body < kRunOut ? body : kRunOut);
      platform::FarCopy(destination + runOutAt, destination + static_cast<uint16_t>(record.loopStart), done);
      while (done < kRunOut) {
        const uint16_t n = done < kRunOut - done ? done : static_cast<uint16_t>(kRunOut - done);
        platform::FarCopy(destination + static_cast<uint16_t>(runOutAt + done), destination + runOutAt, n);
        done = static_cast<uint16_t>(done + n);
      }
    } else {
      for (uint16_t i = 0; i < kRunOut; ++i) {
        uint8_t v = platform::PeekByte(destination + static_cast<uint16_t>(record.loopStart + i % body));
        platform::PokeByte(destination + static_cast<uint16_t>(runOutAt + i), v);
      }
    }
  } else {
    // The silent value of the module's format: 80h for unsigned data, 0 for signed data (80h
    // would be full negative level there, a click at the end of every sample without loop).
    platform::FarFill(destination + runOutAt, module.signedSamples ? 0x00 : 0x80, kRunOut);
  }

  // What the file holds beyond the loaded part: the rest after a loop end, and the right half of
  // a stereo sample.
  uint32_t rest = (record.sampleLength - length) * bytesPerSample;
  if (record.sampleFlags & kSampleStereo) rest += record.sampleLength * bytesPerSample;
  if (rest > 0) SkipBytes(r, rest);
  r.position += record.sampleLength * bytesPerSample * ((record.sampleFlags & kSampleStereo) ? 2 : 1);

  if (r.readFailed) {
    rt::Write(" Geeee ... (");
    rt::WriteUInt(r.position);
    rt::Write(")");
    LoadStatus = kLoadReadError;
    return false;
  }
  return true;
}

void AbortLoad(Reader& r) {
  Close(r);
  if (!r.readBuffer.IsNull()) DosFree(r.readBuffer);
  ReleaseModuleMemory();
}

// The first pass reads patterns, instruments and samples in the order they lie in the file: each
// kind's next part is ranked by its paragraph, and kEmpty (none of that kind waiting) ranks after
// every part.
int32_t FileOrderKey(uint32_t paragraph) { return static_cast<int32_t>(paragraph); }

bool FirstPass(Reader& r, bool& samplesDeferred) {
  int32_t p = kEmpty, i = kEmpty, s = kEmpty;
  uint16_t nextPattern = 0, nextInstrument = 1;
  bool allInstrumentsRead = false, firstSample = true;
  samplesDeferred = false;
  for (;;) {
    if (nextInstrument > module.instrumentCount && nextPattern >= module.patternCount &&
        r.queueRead >= r.queueCount && p == kEmpty && i == kEmpty && s == kEmpty) {
      return true;
    }
    if (p == kEmpty && nextPattern < module.patternCount) p = FileOrderKey(r.patternPointer[nextPattern++]);
    if (i == kEmpty && nextInstrument <= module.instrumentCount)
      i = FileOrderKey(r.instrumentPointer[nextInstrument++ - 1]);
    if (s == kEmpty && r.queueRead < r.queueCount) s = FileOrderKey(r.sampleQueue[r.queueRead++]);

    if (p < i && p < s) {
      if (p != kEmpty && !ReadPattern(r, static_cast<uint8_t>(nextPattern - 1))) return false;
      p = kEmpty;
    } else if (i < s) {
      if (i != kEmpty && !ReadInstrument(r, static_cast<uint8_t>(nextInstrument - 1))) return false;
      allInstrumentsRead = nextInstrument == module.instrumentCount + 1;
      i = kEmpty;
    } else {
      if (s != kEmpty && s > 0 && !samplesDeferred) {
        if (!allInstrumentsRead && libMemory.emsUsable) {
          samplesDeferred = true;
        } else {
          if (libMemory.emsUsable && firstSample) {
            AllocateSamplePages();
            firstSample = false;
          }
          if (!ReadSample(r, static_cast<uint8_t>(r.queueRead - 1))) return false;
        }
      }
      s = kEmpty;
    }

    if (rt::KeyPressed()) {
      char key = rt::ReadKey();
      if (key == '\0') {
        rt::ReadKey();  // an extended key goes whole: Alt+] has the scan code 1Bh of <ESC>
      } else if (key == kEscape) {
        rt::WriteLn(" Somethings going wrong with loading ? Or why do you pressed <ESC> ?");
        rt::WriteLn(" If loading error - please report me.");
        LoadStatus = kLoadEscape;
        return false;
      }
    }
  }
}

bool SecondPass(Reader& r) {
  if (!OpenAtStart(r)) {
    LoadStatus = kLoadReadError;
    return false;
  }
  AllocateSamplePages();
  for (uint8_t k = 0; k < r.queueCount; ++k) {
    if (r.sampleQueue[k] > 0 && !ReadSample(r, k)) return false;
  }
  return true;
}

}  // namespace

void ModuleFileName(const char* name, char* out) {
  constexpr platform::NameLimits kLimits = platform::kNameLimits;
  // Directory: up to and including the last "\" or ":" (or "/" where the host names files).
  uint16_t length = rt::Length(name);
  uint16_t nameStart = 0;
  for (uint16_t k = 0; k < length; ++k) {
    char c = name[k];
    if (c == '\\' || c == ':' || (kLimits.slashSeparates && c == '/'))
      nameStart = static_cast<uint16_t>(k + 1);
  }
  uint16_t dot = nameStart;
  while (dot < length && name[dot] != '.') ++dot;

  char directory[256], base[256], extension[256];
  auto part = [&](char* dst, uint16_t from, uint16_t to, uint16_t limit) {
    uint16_t n = static_cast<uint16_t>(to - from);
    if (n > limit) n = limit;
    rt::CopyMemory(dst, name + from, n);
    dst[n] = 0;
  };
  part(directory, 0, nameStart, kLimits.directory);
  part(base, nameStart, dot, kLimits.name);
  part(extension, dot, length, kLimits.extension);

  out[0] = 0;
  rt::AppendText(out, directory, 256);
  rt::AppendText(out, base, 256);
  rt::AppendText(out, extension, 256);
  if (!FileExists(out)) {
    out[0] = 0;
    rt::AppendText(out, directory, 256);
    rt::AppendText(out, base, 256);
    rt::AppendText(out, ".S3M", 256);
  } else {
    rt::CopyText(out, name, 256);
  }
}

bool LoadModule(const char* name) {
  LoadStatus = kLoadOk;
  libMemory.emsUsable = libMemory.emsUsable && ems::emsPresent && ems::EmsFreePages() > 1;

  Reader r;
  r.open = false;
  r.position = 0;
  r.readFailed = false;
  r.queueRead = r.queueCount = 0;
  r.readBuffer = FarPtr();
  r.volumePan = r.emptyPatterns = false;
  ModuleFileName(name, r.fileName);

  if (!OpenAtStart(r)) {
    LoadStatus = kLoadCannotOpen;
    return false;
  }
  uint8_t header[kHeaderBytes];
  ReadNear(r, header, kHeaderBytes);
  const uint16_t version = Word(header + 40);
  const uint16_t format = Word(header + 42);
  if (r.readFailed || header[29] != 16 || header[44] != 'S' || header[45] != 'C' || header[46] != 'R' ||
      header[47] != 'M' || !((version >= 0x1300 && version <= 0x1303) || (version & 0xFF) != 0)) {
    Close(r);
    LoadStatus = kLoadBadFormat;
    return false;
  }

  uint8_t k = 0;
  for (; k < kSongNameLength && header[k] != 0; ++k) module.songName[k] = static_cast<char>(header[k]);
  module.songName[k] = 0;
  module.orderCount = Word(header + 32);
  module.instrumentCount = Word(header + 34);
  module.patternCount = Word(header + 36);
  module.amigaLimits = (Word(header + 38) & 0x10) != 0;
  module.trackerVersion =
      static_cast<uint16_t>(((version >> 8) & 15) * 100 + ((version >> 4) & 15) * 10 + (version & 15));
  // Counts beyond the tables would make every later step write past them.
  if (module.orderCount > kMaxOrders || module.instrumentCount > kMaxInstruments ||
      module.patternCount > kMaxPatterns) {
    Close(r);
    LoadStatus = kLoadBadFormat;
    return false;
  }
  module.signedSamples = format == 1;
  if ((format & 0xFF) != 1 && (format & 0xFF) != 2) {
    Close(r);
    LoadStatus = kLoadBadFormat;
    return false;
  }
  loadTarget.setGlobalVolume(header[48]);
  module.initialSpeed = header[49];
  module.initialTempo = header[50];
  module.masterVolume = header[51] & 0x7F;

  module.channelCount = 0;
  uint8_t kinds[kMaxChannels];
  for (uint8_t c = 0; c < kMaxChannels; ++c) {
    const uint8_t s = header[64 + c];
    const bool enabled = (s & 0x80) == 0;
    const uint8_t type = s & 31;
    const uint8_t kind = type <= 7    ? kKindLeft
                         : type <= 15 ? kKindRight
                         : type <= 23 ? kKindAdlib1
                                      : kKindAdlib2;
    loadTarget.setChannel(c, enabled, kind);
    kinds[c] = kind;
    if (enabled && (kind == kKindLeft || kind == kKindRight))
      module.channelCount = static_cast<uint8_t>(c + 1);
  }

  // From here on every failure releases what this call placed.
  ReadNear(r, module.orders, module.orderCount);
  if (r.readFailed) {
    LoadStatus = kLoadReadError;
    AbortLoad(r);
    return false;
  }
  // The song needs a pattern to play before its end marker: players stop at the first 255, and
  // the sequencer would search an order list without a pattern for ever.
  bool playable = false;
  for (uint16_t o = 0; o < module.orderCount && module.orders[o] != kOrderEnd; ++o) {
    if (module.orders[o] < kOrderMarker) playable = true;
  }
  if (!playable) {
    LoadStatus = kLoadNoPatterns;
    AbortLoad(r);
    return false;
  }
  // Without a left or right sample channel there is nothing the engine can play, and a pattern
  // size of 0 that placement cannot work with.
  if (module.channelCount == 0) {
    LoadStatus = kLoadBadFormat;
    AbortLoad(r);
    return false;
  }
  uint8_t pointers[2 * (kMaxInstruments + kMaxPatterns)];
  ReadNear(r, pointers, static_cast<uint16_t>(2 * module.instrumentCount));
  for (uint16_t n = 0; n < module.instrumentCount; ++n)
    r.instrumentPointer[n] = Word(pointers + size_t{2} * n);
  ReadNear(r, pointers, static_cast<uint16_t>(2 * module.patternCount));
  for (uint16_t n = 0; n < module.patternCount; ++n) r.patternPointer[n] = Word(pointers + size_t{2} * n);
  const Writer writer = RecogniseWriter(header);
  r.volumePan = writer.volumePan;
  r.emptyPatterns = writer.other;
  if (writer.other && header[53] == 0xFC) {
    // Other trackers pan each channel by its default pan position and number the channel
    // settings regardless of side: the side follows the position where it is clearly left or
    // right (0..6, 9..15). Central positions (7, 8) take the two sides in turn, so that a song
    // panned to the middle sounds from both (its settings may all name one side).
    uint8_t pans[kMaxChannels];
    ReadNear(r, pans, kMaxChannels);
    uint8_t central = 0;
    for (uint8_t c = 0; c < kMaxChannels && !r.readFailed; ++c) {
      const uint8_t side = pans[c] & 15;
      if ((pans[c] & 0x20) == 0 || (kinds[c] != kKindLeft && kinds[c] != kKindRight)) continue;
      const bool left = side <= 6 || (side <= 8 && (central++ & 1) == 0);
      loadTarget.setChannel(c, (header[64 + c] & 0x80) == 0, left ? kKindLeft : kKindRight);
    }
  }
  if (r.readFailed) {
    LoadStatus = kLoadReadError;
    AbortLoad(r);
    return false;
  }
  Close(r);
  module.patternSize = static_cast<uint16_t>(module.channelCount * kPatternBytesPerChannel);

  if (libMemory.emsUsable) AllocatePatternPages();
  platform::FarFill(module.instruments, 0, kInstrumentTableBytes);

  if (!OpenAtStart(r)) {
    LoadStatus = kLoadReadError;
    AbortLoad(r);
    return false;
  }
  if (!DosAlloc(r.readBuffer, kReadBufferBytes)) {
    LoadStatus = kLoadNoDosMemory;
    AbortLoad(r);
    return false;
  }
  bool deferred = false;
  if (!FirstPass(r, deferred) || (deferred && !SecondPass(r))) {
    AbortLoad(r);
    return false;
  }
  // A header read that came up short at the very end of the file has had no check after it.
  if (r.readFailed) {
    LoadStatus = kLoadReadError;
    AbortLoad(r);
    return false;
  }
  Close(r);
  DosFree(r.readBuffer);
  if (ems::emsVersion >= 40) NameHandles();
  moduleLoaded = true;
  return true;
}

}  // namespace player
