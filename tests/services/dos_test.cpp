#include "pc/services/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "pc/services/console.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/far.h"
#include "platform/interrupt.h"

namespace kirvel::test {
namespace {

using platform::FarPtr;
using platform::Registers;
namespace fs = std::filesystem;

Registers Int21(Registers r) {
  platform::Interrupt(0x21, r);
  return r;
}

Registers Call(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, FarPtr p = {}) {
  Registers r;
  r.SetAh(ah);
  r.SetAl(al);
  r.bx = bx;
  r.cx = cx;
  r.ds = p.segment;
  r.dx = p.offset;
  return Int21(r);
}

// Places bytes in the program's data record (far-addressable near data).
FarPtr Put(uint16_t offset, const std::string& bytes) {
  FarPtr p(platform::DataSegment(), offset);
  for (size_t i = 0; i < bytes.size(); ++i)
    platform::PokeByte(p + static_cast<uint16_t>(i), static_cast<uint8_t>(bytes[i]));
  return p;
}
FarPtr Name(const std::string& name) { return Put(0x100, name + std::string(1, '\0')); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DosTest : public ::testing::Test {
 protected:
  DosTest() {
    fs::create_directory(dir / "Sub");
    std::ofstream(dir / "A.txt") << "alpha";
    std::ofstream(dir / "Sub" / "b.DAT") << "beta";
    std::ofstream(dir / "RO.TXT") << "fixed";
    fs::permissions(dir / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    run.config.hostDirectory = dir.string();
    run.dataBytes = 8192;
  }
  ~DosTest() override { fs::permissions(dir / "RO.TXT", fs::perms::owner_all); }
  int Do(std::function<int()> body) {
    system = std::make_unique<pc::System>(run.config);
    return run.On(*system, std::move(body));
  }
  TempDir temp{"dos_test"};
  fs::path dir = temp.dir();
  Launch run;
  std::unique_ptr<pc::System> system;
};

// Opens `name` for reading and returns the file's text, or "error N".
std::string ReadWhole(const std::string& name) {
  Registers r = Call(0x3D, 0, 0, 0, Name(name));
  if (r.Carry()) return "error " + std::to_string(r.ax);
  uint16_t h = r.ax;
  Registers got = Call(0x3F, 0, h, 100, FarPtr(platform::DataSegment(), 0x400));
  std::string text;
  for (uint16_t i = 0; i < got.ax; ++i)
    text += static_cast<char>(platform::PeekByte(FarPtr(platform::DataSegment(), 0x400 + i)));
  Call(0x3E, 0, h);
  return text;
}

TEST_F(DosTest, NamesResolveCaseInsensitivelyWithEitherSeparatorAndDrive) {
  std::string absolute = "C:";
  for (char c : dir.string()) absolute += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "alpha"},
      {"A.TXT", "alpha"},
      {"c:a.TXT", "alpha"},
      {"SUB\\B.DAT", "beta"},
      {"sub/b.dat", "beta"},
      {"Sub\\\\B.Dat", "beta"},
      {absolute + "\\SUB\\B.DAT", "beta"},
      {"SUB\\..\\A.TXT", "alpha"},
  };
  Do([&] {
    for (const auto& [name, text] : cases) EXPECT_EQ(ReadWhole(name), text) << name;
    return 0;
  });
}

TEST_F(DosTest, FileErrorsAreTheCodesDosGives) {
  struct Case {
    std::string name;
    uint8_t function, al;
    uint16_t error;
  };
  const Case cases[] = {
      {"MISSING.TXT", 0x3D, 0, 2}, {"NODIR\\A.TXT", 0x3D, 0, 3},
      {"*.TXT", 0x3D, 0, 2},       {"S?B\\B.DAT", 0x3D, 0, 3},
      {"D:\\A.TXT", 0x3D, 0, 3},   {"", 0x3D, 0, 2},
      {"SUB", 0x3D, 0, 5},         {"A.TXT", 0x3D, 3, 0x0C},
      {"A.TXT\\X", 0x3D, 0, 3},    {"NODIR\\NEW.TXT", 0x3C, 0, 3},
      {"SUB", 0x3C, 0, 5},         {"RO.TXT", 0x3C, 0, 5},
      {"MISSING.TXT", 0x41, 0, 2}, {"NODIR\\A.TXT", 0x41, 0, 3},
      {"RO.TXT", 0x41, 0, 5},      {"SUB", 0x41, 0, 5},
      {"RO.TXT", 0x3D, 2, 5},
  };
  Do([&] {
    for (const Case& c : cases) {
      Registers r = Call(c.function, c.al, 0, 0, Name(c.name));
      EXPECT_TRUE(r.Carry()) << c.name;
      EXPECT_EQ(r.ax, c.error) << std::hex << int(c.function) << " " << c.name;
    }
    return 0;
  });
  EXPECT_EQ(Slurp(dir / "RO.TXT"), "fixed");
}

TEST_F(DosTest, CreateWriteSeekReadTruncateAndDelete) {
  Do([&] {
    Registers r = Call(0x3C, 0, 0, 0, Name("new.bin"));
    EXPECT_FALSE(r.Carry());
    uint16_t h = r.ax;
    EXPECT_GE(h, 5);
    FarPtr data = Put(0x200, "0123456789");
    EXPECT_EQ(Call(0x40, 0, h, 10, data).ax, 10);
    Registers s = Call(0x42, 0, h, 0, FarPtr(0, 4));  // CX:DX = 4 from the start
    EXPECT_EQ(s.ax, 4);
    EXPECT_EQ(s.dx, 0);
    EXPECT_EQ(Call(0x40, 0, h, 0, data).ax, 0);       // CX = 0: the file ends here
    s = Call(0x42, 2, h, 0xFFFF, FarPtr(0, 0xFFFE));  // -2 from the end
    EXPECT_EQ(s.ax, 2);
    EXPECT_EQ(Call(0x3F, 0, h, 100, FarPtr(platform::DataSegment(), 0x400)).ax, 2);
    EXPECT_EQ(platform::PeekByte(FarPtr(platform::DataSegment(), 0x400)), '2');
    EXPECT_EQ(Call(0x3F, 0, h, 100, FarPtr(platform::DataSegment(), 0x400)).ax, 0);  // at the end
    s = Call(0x42, 1, h, 0xFFFF, FarPtr(0, 0xFFF0));                                 // before the start
    EXPECT_TRUE(s.Carry());
    s = Call(0x42, 3, h);
    EXPECT_EQ(s.ax, 1);
    EXPECT_FALSE(Call(0x3E, 0, h).Carry());
    EXPECT_EQ(Call(0x3E, 0, h).ax, 6);  // closed now
    // A read-only open refuses writes; a write-only open refuses reads.
    uint16_t ro = Call(0x3D, 0, 0, 0, Name("NEW.BIN")).ax;
    EXPECT_EQ(Call(0x40, 0, ro, 1, data).ax, 5);
    uint16_t wo = Call(0x3D, 1, 0, 0, Name("NEW.BIN")).ax;
    EXPECT_EQ(Call(0x3F, 0, wo, 1, data).ax, 5);
    Call(0x3E, 0, ro);
    Call(0x3E, 0, wo);
    return 0;
  });
  EXPECT_EQ(Slurp(dir / "new.bin"), "0123");
  Do([&] {
    EXPECT_FALSE(Call(0x41, 0, 0, 0, Name("NEW.BIN")).Carry());
    return 0;
  });
  EXPECT_FALSE(fs::exists(dir / "new.bin"));
}

TEST_F(DosTest, BadHandlesAndPointersNeverCrash) {
  Do([&] {
    for (uint16_t h : std::initializer_list<uint16_t>{7, 19, 20, 0xFFFF}) {
      EXPECT_EQ(Call(0x3E, 0, h).ax, 6) << h;
      EXPECT_EQ(Call(0x3F, 0, h, 10, FarPtr(0xFFFF, 0xFFFF)).ax, 6) << h;
      EXPECT_EQ(Call(0x40, 0, h, 10, FarPtr(0xFFFF, 0xFFFF)).ax, 6) << h;
      EXPECT_EQ(Call(0x42, 0, h).ax, 6) << h;
      EXPECT_EQ(Call(0x44, 0, h).ax, 6) << h;
    }
    // A whole segment read into and written from the top of memory: the offset wraps.
    uint16_t h = Call(0x3C, 0, 0, 0, Name("big.bin")).ax;
    EXPECT_EQ(Call(0x40, 0, h, 0xFFFF, FarPtr(0xFFFF, 0xFFFF)).ax, 0xFFFF);
    Call(0x42, 0, h);
    EXPECT_EQ(Call(0x3F, 0, h, 0xFFFF, FarPtr(0xFFFF, 0x0010)).ax, 0xFFFF);
    Call(0x3E, 0, h);
    EXPECT_TRUE(Call(0x3D, 0, 0, 0, FarPtr(0xFFFF, 0xFFFF)).Carry());
    EXPECT_EQ(Call(0xEE).ax, 1);  // unknown function
    EXPECT_TRUE(Call(0x4B, 0x03).Carry());
    return 0;
  });
  EXPECT_EQ(fs::file_size(dir / "big.bin"), 0xFFFFu);
}

// A transfer that reaches the end of its segment goes on at offset 0 of the same segment, in
// both directions.
TEST_F(DosTest, ReadAndWriteWrapInsideTheirSegment) {
  std::string bytes(0x10010, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(dir / "WRAP.BIN", std::ios::binary) << bytes;
  Do([&] {
    const FarPtr end(0x9000, 0xFFF0);
    uint16_t h = Call(0x3D, 0, 0, 0, Name("WRAP.BIN")).ax;
    EXPECT_EQ(Call(0x3F, 0, h, 0x20, end).ax, 0x20);
    for (uint16_t i = 0; i < 0x20; ++i) {
      EXPECT_EQ(platform::PeekByte(end + i), static_cast<uint8_t>(bytes[i])) << i;
    }
    EXPECT_EQ(platform::PeekByte(FarPtr(0x8FFF, 0x0010)), static_cast<uint8_t>(bytes[0x10]));  // 9000:0000
    Call(0x3E, 0, h);
    h = Call(0x3C, 0, 0, 0, Name("BACK.BIN")).ax;
    EXPECT_EQ(Call(0x40, 0, h, 0x20, end).ax, 0x20);
    Call(0x3E, 0, h);
    return 0;
  });
  EXPECT_EQ(Slurp(dir / "BACK.BIN"), bytes.substr(0, 0x20));
}

// A named pipe given for a file (a module, a VOC file) opens at once instead of stopping the
// machine until another process opens its other end.
TEST_F(DosTest, ANamedPipeOpensWithoutWaitingForItsOtherEnd) {
  ASSERT_EQ(::mkfifo((dir / "PIPE.S3M").c_str(), 0644), 0);
  Do([&] {
    Registers r = Call(0x3D, 0, 0, 0, Name("pipe.s3m"));
    EXPECT_FALSE(r.Carry()) << r.ax;
    const uint16_t h = r.ax;
    Registers got = Call(0x3F, 0, h, 100, FarPtr(platform::DataSegment(), 0x400));
    EXPECT_FALSE(got.Carry());
    EXPECT_EQ(got.ax, 0) << "no writer: the end of the file";
    Call(0x3E, 0, h);
    Registers w = Call(0x3D, 1, 0, 0, Name("pipe.s3m"));
    EXPECT_TRUE(w.Carry()) << "no reader: a writer is refused";
    EXPECT_EQ(w.ax, 5);
    return 0;
  });
}

TEST_F(DosTest, TooManyOpenFiles) {
  Do([&] {
    int opened = 0;
    Registers r;
    for (;;) {
      r = Call(0x3D, 0, 0, 0, Name("A.TXT"));
      if (r.Carry()) break;
      ++opened;
    }
    EXPECT_EQ(opened, pc::kDosHandles - 5);
    EXPECT_EQ(r.ax, 4);
    return 0;
  });
}

TEST_F(DosTest, ConsoleOutputReachesScreenCaptureAndMirror) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  run.config.mirrorOut = out;
  run.config.mirrorErr = err;
  run.config.mirrorUtf8 = true;
  Do([&] {
    Registers r;
    r.SetAh(0x02);
    r.SetDl('A');
    Int21(r);
    Call(0x09, 0, 0, 0, Put(0, "B\x82$ignored"));
    Call(0x40, 0, 1, 4, Put(0x10, "C\tD\r\n"));
    Call(0x40, 0, 1, 1, Put(0x10, "\n"));
    Call(0x40, 0, 2, 1, Put(0x20, "E"));
    r = Registers();
    r.SetAh(0x0E);
    r.SetAl(0xDB);
    platform::Interrupt(0x10, r);
    return 0;
  });
  EXPECT_EQ(system->ConsoleOutput(),
            "AB\x82"
            "C\tD\r\n\xDB");
  EXPECT_EQ(system->ErrorOutput(), "E");
  // Screen: "AB", e-acute, "C", the tab out to column 8, "D"; then handle 2's "E" and the BIOS's
  // block on the next line.
  pc::Memory& mem = system->machine().memory();
  std::string row0, row1;
  for (int c = 0; c < 9; ++c) row0 += static_cast<char>(mem.Read8(0xB8000 + 2 * c));
  for (int c = 0; c < 2; ++c) row1 += static_cast<char>(mem.Read8(0xB8000 + 160 + 2 * c));
  EXPECT_EQ(row0,
            "AB\x82"
            "C    D");
  EXPECT_EQ(row1, "E\xDB");
  std::fflush(out);
  std::rewind(out);
  char text[64] = {};
  size_t n = std::fread(text, 1, sizeof text, out);
  EXPECT_EQ(std::string(text, n),
            "AB\xC3\xA9"
            "C\tD\r\n\xE2\x96\x88");
  std::fclose(out);
  std::fclose(err);
}

TEST(Console, MirrorPassesBytesOrShowsGlyphsButNeverEscapes) {
  const std::string bytes("\x1B[2J\x01\x00\x7F\x07\xE1\r\n", 11);
  for (bool utf8 : {false, true}) {
    std::FILE* out = std::tmpfile();
    pc::Console console(out, nullptr, utf8);
    console.Output(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    console.Note("kestrin: stopped\n");
    std::rewind(out);
    char text[64];
    size_t n = std::fread(text, 1, sizeof text, out);
    std::fclose(out);
    EXPECT_EQ(console.output(), bytes);
    EXPECT_EQ(console.error(), "kestrin: stopped\n");
    // ESC shows as its arrow glyph, 01h as the face, 00h as a blank, 7Fh as the house; BEL,
    // CR and LF stay controls; E1h is the German sharp s.
    EXPECT_EQ(std::string(text, n), utf8 ? "\u2190[2J\u263A \u2302\a\u00DF\r\n" : bytes) << utf8;
  }
}

TEST_F(DosTest, MemoryServicesOnTheArena) {
  Do([&] {
    Registers r = Call(0x48, 0, 0xFFFF);
    EXPECT_TRUE(r.Carry());
    EXPECT_EQ(r.ax, 8);
    uint16_t largest = r.bx;
    EXPECT_EQ(largest, system->dos().arena().Largest());
    uint16_t a = Call(0x48, 0, 0x1000).ax;
    uint16_t b = Call(0x48, 0, 0x1000).ax;
    EXPECT_EQ(b, a + 0x1001);
    Registers e;
    e.SetAh(0x49);
    e.es = a;
    EXPECT_FALSE(Int21(e).Carry());
    e.es = a + 1;
    EXPECT_EQ(Int21(e).ax, 9);
    e.SetAh(0x4A);
    e.es = b;
    e.bx = 0xFFFF;
    r = Int21(e);
    EXPECT_EQ(r.ax, 8);
    EXPECT_EQ(r.bx, largest - 0x1001);  // b and the free rest behind it
    // The program's own block can be shrunk and grown back.
    e.es = dos::CurrentPsp();
    uint16_t own = system->machine().memory().Read16(((e.es - 1u) << 4) + 3);
    e.bx = 0x20;
    EXPECT_FALSE(Int21(e).Carry());
    e.bx = own;
    EXPECT_FALSE(Int21(e).Carry());
    // A header overwritten by the program: DOS finds the arena destroyed.
    system->machine().memory().Write8((b - 1u) << 4, 0);
    EXPECT_EQ(Call(0x48, 0, 1).ax, 7);
    return 0;
  });
}

TEST_F(DosTest, VectorsVersionDriveAndDeviceInfo) {
  Do([&] {
    Registers r;
    r.SetAh(0x25);
    r.SetAl(0x60);
    r.ds = 0x1234;
    r.dx = 0x5678;
    Int21(r);
    r = Call(0x35, 0x60);
    EXPECT_EQ(r.es, 0x1234);
    EXPECT_EQ(r.bx, 0x5678);
    EXPECT_EQ(Call(0x30).al(), pc::kDosVersionMajor);
    EXPECT_EQ(Call(0x19).al(), 2);
    EXPECT_EQ(Call(0x62).bx, dos::CurrentPsp());
    EXPECT_EQ(Call(0x44, 0x00, 1).dx, 0x80D3);
    uint16_t emm = Call(0x3D, 0, 0, 0, Name("EMMXXXX0")).ax;
    EXPECT_EQ(Call(0x44, 0x00, emm).dx & 0x80, 0x80);  // a device
    EXPECT_EQ(Call(0x44, 0x07, emm).al(), 0xFF);       // ready
    uint16_t file = Call(0x3D, 0, 0, 0, Name("A.TXT")).ax;
    EXPECT_EQ(Call(0x44, 0x00, file).dx & 0x80, 0);
    EXPECT_EQ(Call(0x44, 0x06, file).al(), 0xFF);
    return 0;
  });
  run.config.emsKB = 0;
  Do([&] {
    EXPECT_EQ(Call(0x3D, 0, 0, 0, Name("EMMXXXX0")).ax, 2);  // no manager, no device
    return 0;
  });
}

// Host-side data (no far address) goes through the transfer area in pieces.
TEST_F(DosTest, WrappersStageNearDataWithoutAFarAddress) {
  std::string big(3000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string dollar = std::string(2500, '-') + "$";
  Do([&] {
    std::string name = "Sub\\Staged.bin";
    uint16_t h = 0, done = 0;
    EXPECT_TRUE(dos::Create(name.c_str(), 0, h));
    EXPECT_TRUE(dos::Write(h, big.data(), static_cast<uint16_t>(big.size()), done));
    EXPECT_EQ(done, big.size());
    uint32_t position = 0;
    EXPECT_TRUE(dos::Seek(h, dos::kSeekStart, 0, position));
    std::string back(big.size(), '\0');
    EXPECT_TRUE(dos::Read(h, back.data(), static_cast<uint16_t>(back.size()), done));
    EXPECT_EQ(done, big.size());
    EXPECT_EQ(back, big);
    EXPECT_TRUE(dos::Close(h));
    EXPECT_FALSE(dos::Close(h));
    EXPECT_EQ(dos::lastError, 6);
    EXPECT_FALSE(dos::Open("nodir\\x", dos::kRead, h));
    EXPECT_EQ(dos::lastError, 3);
    dos::PrintString(dollar.c_str());
    EXPECT_TRUE(platform::InterruptsEnabled());  // staging gave them back
    return 0;
  });
  EXPECT_EQ(Slurp(dir / "Sub" / "Staged.bin"), big);
  EXPECT_EQ(system->ConsoleOutput(), std::string(2500, '-'));
}

}  // namespace
}  // namespace kirvel::test
