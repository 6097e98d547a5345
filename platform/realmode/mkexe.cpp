// Build-time tool of the DOS build: turns the linked ELF file of a program (exe.ld layout) into an
// MZ .EXE. It sizes the memory behind .bss from the program's ProgramInfo (data record without an
// image, heap, stack), fails when that passes the 64 KB data segment, and writes the header:
// code image, then data image, no relocations, SS:SP at the top of the stack.
// usage: mkexe PROGRAM.elf INFO_SYMBOL OUT.EXE
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMinStack = 1024;  // as exe.ld's MIN_STACK
constexpr uint32_t kDataLimit = 0xFFF0;

struct Elf {
  std::vector<uint8_t> bytes;
  const Elf32_Shdr* Section(const std::string& name) const {
    auto* eh = reinterpret_cast<const Elf32_Ehdr*>(bytes.data());
    auto* sh = reinterpret_cast<const Elf32_Shdr*>(bytes.data() + eh->e_shoff);
    const char* names = reinterpret_cast<const char*>(bytes.data() + sh[eh->e_shstrndx].sh_offset);
    for (int i = 0; i < eh->e_shnum; ++i) {
      if (name == names + sh[i].sh_name) return &sh[i];
    }
    return nullptr;
  }
  bool Symbol(const std::string& name, uint32_t& value) const {
    const Elf32_Shdr* symtab = Section(".symtab");
    const Elf32_Shdr* strtab = Section(".strtab");
    if (symtab == nullptr || strtab == nullptr) return false;
    auto* sym = reinterpret_cast<const Elf32_Sym*>(bytes.data() + symtab->sh_offset);
    const char* str = reinterpret_cast<const char*>(bytes.data() + strtab->sh_offset);
    for (uint32_t i = 0; i < symtab->sh_size / sizeof(Elf32_Sym); ++i) {
      if (name == str + sym[i].st_name) {
        value = sym[i].st_value;
        return true;
      }
    }
    return false;
  }
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "mkexe: %s\n", message.c_str());
  return 1;
}

uint32_t Align16(uint32_t n) { return (n + 15) & ~15u; }
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: mkexe PROGRAM.elf INFO_SYMBOL OUT.EXE");
  std::ifstream in(argv[1], std::ios::binary);
  Elf elf{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
  if (elf.bytes.size() < sizeof(Elf32_Ehdr) || std::memcmp(elf.bytes.data(), ELFMAG, SELFMAG) != 0) {
    return Fail(std::string(argv[1]) + " is not an ELF file");
  }
  const Elf32_Shdr* text = elf.Section(".text");
  const Elf32_Shdr* data = elf.Section(".data");
  uint32_t entry = 0, bssEnd = 0, info = 0;
  if (text == nullptr || data == nullptr) return Fail("no .text or .data section");
  if (!elf.Symbol("_start", entry) || !elf.Symbol("__bss_end", bssEnd)) return Fail("no _start or __bss_end");
  if (!elf.Symbol(argv[2], info)) return Fail(std::string("no symbol ") + argv[2]);
  if (text->sh_size % 16 != 0 || data->sh_size % 16 != 0) return Fail("sections not paragraph aligned");
  if (text->sh_size > 0x10000) return Fail("code outgrows its 64 KB segment");

  // ProgramInfo as gcc -m16 lays it out: name, main, dataImage (4 bytes each), dataBytes, then
  // the footprint's codeBytes, stackBytes, heapBytes.
  if (info + 20 > data->sh_size) return Fail("program information outside the data image");
  const uint8_t* p = elf.bytes.data() + data->sh_offset + info;
  auto word = [&](uint32_t at) { return static_cast<uint32_t>(p[at] | (p[at + 1] << 8)); };
  uint32_t image = word(8) | (word(10) << 16);
  uint32_t dataBytes = word(12), stackBytes = word(16), heapBytes = word(18);
  if (stackBytes < kMinStack) stackBytes = kMinStack;

  // The same rule as platform::dosbuild::Start.
  uint32_t top = Align16(bssEnd);
  if (image == 0) top += Align16(dataBytes);
  top += Align16(heapBytes) + Align16(stackBytes);
  if (top > kDataLimit) {
    char message[200];
    std::snprintf(
        message, sizeof message,
        "%s: data (%u bytes with .bss), record, heap and stack need %u bytes, more than one 64 KB segment",
        argv[3], bssEnd, top);
    return Fail(message);
  }

  uint32_t fileSize = 32 + text->sh_size + data->sh_size;
  std::vector<uint8_t> out;
  out.push_back('M');
  out.push_back('Z');
  Put16(out, fileSize % 512);
  Put16(out, (fileSize + 511) / 512);
  Put16(out, 0);                                // relocations
  Put16(out, 2);                                // header paragraphs
  Put16(out, (top - data->sh_size + 15) / 16);  // memory needed behind the image
  Put16(out, 0xFFFF);                           // the start-up shrinks the block itself
  Put16(out, text->sh_size / 16);               // SS: the data group
  Put16(out, top);                              // SP
  Put16(out, 0);                                // checksum
  Put16(out, entry);                            // IP
  Put16(out, 0);                                // CS
  Put16(out, 0x1C);                             // relocation table offset
  Put16(out, 0);                                // overlay
  while (out.size() < 32) out.push_back(0);
  out.insert(out.end(), elf.bytes.begin() + text->sh_offset,
             elf.bytes.begin() + text->sh_offset + text->sh_size);
  out.insert(out.end(), elf.bytes.begin() + data->sh_offset,
             elf.bytes.begin() + data->sh_offset + data->sh_size);
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  std::printf("%s: code %u, data %u, bss to %u, stack top %u\n", argv[3], text->sh_size, data->sh_size,
              bssEnd, top);
  return 0;
}
