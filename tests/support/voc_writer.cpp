#include "tests/support/voc_writer.h"

#include <stdexcept>

namespace kirvel::test {

std::vector<uint8_t> MakeVoc(const std::vector<uint8_t>& samples, uint32_t rateHz) {
  if (rateHz < 3922 || rateHz > 1000000) throw std::invalid_argument("VOC rate out of range");
  if (samples.size() + 2 > 0xFFFFFF) throw std::invalid_argument("VOC block too long");
  static const char kMagic[] = "Creative Voice File\x1A";
  std::vector<uint8_t> voc(kMagic, kMagic + 20);
  const uint16_t version = 0x010A;
  const uint16_t check = static_cast<uint16_t>(~version + 0x1234);
  for (uint16_t word : {static_cast<uint16_t>(kVocHeaderBytes), version, check}) {
    voc.push_back(static_cast<uint8_t>(word));
    voc.push_back(static_cast<uint8_t>(word >> 8));
  }
  const uint32_t blockLength = static_cast<uint32_t>(samples.size() + 2);  // time constant, packing
  voc.push_back(1);
  voc.push_back(static_cast<uint8_t>(blockLength));
  voc.push_back(static_cast<uint8_t>(blockLength >> 8));
  voc.push_back(static_cast<uint8_t>(blockLength >> 16));
  voc.push_back(static_cast<uint8_t>(256 - 1000000 / rateHz));
  voc.push_back(0);  // 8-bit unsigned, unpacked
  voc.insert(voc.end(), samples.begin(), samples.end());
  return voc;
}

}  // namespace kirvel::test
