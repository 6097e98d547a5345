#include <charconv>
#include <string>

#include "pc/devices/sb/card.h"

namespace pc {
namespace {

struct TypeName {
  const char* name;
  CardSpec::Type type;
  int blasterType;  // the T field users set for this card
};
constexpr TypeName kTypes[] = {
    {"none", CardSpec::kNone, 0},   {"sb1", CardSpec::kSb1, 1},   {"sb2", CardSpec::kSb2, 3},
    {"sbpro", CardSpec::kSbPro, 4}, {"sb16", CardSpec::kSb16, 6},
};

bool Lower(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Digits only, in the given base; the port may carry an "h" suffix as DOS users write it.
bool Number(std::string_view text, int base, int* out) {
  if (base == 16 && !text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace

std::optional<CardSpec> ParseCardSpec(std::string_view text, std::string* error) {
  std::string_view fields[6];
  size_t count = 0;
  for (;;) {
    size_t colon = text.find(':');
    if (count == 6) {
      Fail(error, "--card: too many fields (TYPE[:PORT:IRQ:DMA8:DMA16])");
      return std::nullopt;
    }
    fields[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  CardSpec cardSpec;
  const TypeName* type = nullptr;
  for (const TypeName& t : kTypes) {
    if (Lower(fields[0], t.name)) type = &t;
  }
  if (type == nullptr) {
    Fail(error, "--card: unknown card type '" + std::string(fields[0]) + "' (none, sb1, sb2, sbpro, sb16)");
    return std::nullopt;
  }
  cardSpec.type = type->type;
  if (cardSpec.type == CardSpec::kNone) {
    if (count > 1) {
      Fail(error, "--card: 'none' takes no port, IRQ or DMA fields");
      return std::nullopt;
    }
    return cardSpec;
  }
  if (count > 5) {
    Fail(error, "--card: too many fields (TYPE[:PORT:IRQ:DMA8:DMA16])");
    return std::nullopt;
  }
  int v = 0;
  if (count > 1) {
    if (!Number(fields[1], 16, &v) || v < 0x210 || v > 0x280 || (v & 0x0F) != 0) {
      Fail(error,
           "--card: port '" + std::string(fields[1]) + "' is not one of 210-280 (hex, in steps of 10)");
      return std::nullopt;
    }
    cardSpec.port = static_cast<uint16_t>(v);
  }
  if (count > 2) {
    if (!Number(fields[2], 10, &v) || (v != 2 && v != 5 && v != 7 && v != 10)) {
      Fail(error, "--card: IRQ '" + std::string(fields[2]) + "' is not one of 2, 5, 7, 10");
      return std::nullopt;
    }
    cardSpec.irq = static_cast<uint8_t>(v);
  }
  if (count > 3) {
    if (!Number(fields[3], 10, &v) || (v != 0 && v != 1 && v != 3)) {
      Fail(error, "--card: 8-bit DMA channel '" + std::string(fields[3]) + "' is not one of 0, 1, 3");
      return std::nullopt;
    }
    cardSpec.dma8 = static_cast<uint8_t>(v);
  }
  if (count > 4) {
    if (!Number(fields[4], 10, &v) || v < 5 || v > 7) {
      Fail(error, "--card: 16-bit DMA channel '" + std::string(fields[4]) + "' is not one of 5, 6, 7");
      return std::nullopt;
    }
    cardSpec.dma16 = static_cast<uint8_t>(v);
  }
  return cardSpec;
}

std::string BlasterFor(const CardSpec& cardSpec) {
  int blasterType = 0;
  for (const TypeName& t : kTypes) {
    if (t.type == cardSpec.type) blasterType = t.blasterType;
  }
  if (blasterType == 0) return "";
  // Formed by hand: the one formatted print of a start would bring in the library's printf code
  // (three pages to fault in) for a line of five numbers.
  std::string text;
  auto field = [&text](char letter, unsigned value, int base) {
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    if (!text.empty()) text += ' ';
    text += letter;
    for (const char* d = digits; d != end; ++d) text += *d >= 'a' ? static_cast<char>(*d - 'a' + 'A') : *d;
  };
  field('A', cardSpec.port, 16);
  field('I', cardSpec.irq, 10);
  field('D', cardSpec.dma8, 10);
  if (cardSpec.type == CardSpec::kSb16) field('H', cardSpec.dma16, 10);
  field('T', static_cast<unsigned>(blasterType), 10);
  return text;
}

}  // namespace pc
