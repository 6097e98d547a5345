#include "pc/services/arena.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/core/memory.h"

namespace kirvel::test {
namespace {

using pc::ArenaBlock;

// Blocks as (segment, owner, size), free blocks with owner 0.
std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> Layout(const pc::Arena& a) {
  std::vector<ArenaBlock> blocks;
  EXPECT_TRUE(a.Walk(blocks));
  std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> out;
  for (const ArenaBlock& b : blocks) out.emplace_back(b.segment, b.owner, b.size);
  return out;
}

class ArenaTest : public ::testing::Test {
 protected:
  ArenaTest() : arena(memory) { arena.Init(0x1000, 0x2000); }  // 0FFFh paragraphs free
  uint16_t Alloc(uint16_t paragraphs) {
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(arena.Allocate(paragraphs, 0x0100, segment, largest), 0);
    return segment;
  }
  pc::Memory memory;
  pc::Arena arena;
};

TEST_F(ArenaTest, AllocateSplitsFirstFitAndFreeMergesBothNeighbours) {
  uint16_t a = Alloc(0x100), b = Alloc(0x200), c = Alloc(0x100);
  EXPECT_EQ(a, 0x1001);
  EXPECT_EQ(b, 0x1102);
  EXPECT_EQ(c, 0x1303);
  EXPECT_EQ(arena.Free(a), 0);
  EXPECT_EQ(arena.Free(c), 0);  // merges with the free rest behind it
  EXPECT_EQ(Layout(arena), (std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>{
                               {0x1001, 0, 0x100}, {0x1102, 0x100, 0x200}, {0x1303, 0, 0x2000 - 0x1303}}));
  EXPECT_EQ(Alloc(0x80), 0x1001);  // first fit: the hole in front
  EXPECT_EQ(arena.Free(0x1001), 0);
  EXPECT_EQ(arena.Free(b), 0);  // now one free block again
  EXPECT_EQ(Layout(arena), (std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>{{0x1001, 0, 0x0FFF}}));
}

TEST_F(ArenaTest, TooLittleMemoryGivesErrorEightWithTheLargestBlock) {
  uint16_t a = Alloc(0x100);
  Alloc(0x100);
  arena.Free(a);
  uint16_t segment = 0, largest = 0;
  EXPECT_EQ(arena.Allocate(0xFFFF, 0x100, segment, largest), pc::kDosNoMemory);
  EXPECT_EQ(largest, 0x2000 - 0x1203);
  EXPECT_EQ(arena.Largest(), largest);
  EXPECT_EQ(arena.Allocate(largest, 0x100, segment, largest), 0);  // exactly the largest fits
  EXPECT_EQ(arena.Allocate(0x101, 0x100, segment, largest), pc::kDosNoMemory);
  EXPECT_EQ(largest, 0x100);
}

TEST_F(ArenaTest, ResizeGrowsIntoFreeNeighbourShrinksAndReportsTheMost) {
  uint16_t a = Alloc(0x100), b = Alloc(0x100);
  Alloc(0x100);
  arena.Free(b);
  uint16_t largest = 0;
  EXPECT_EQ(arena.Resize(a, 0x201, largest), 0);  // takes all of b, header included
  EXPECT_EQ(Layout(arena)[1], std::make_tuple(uint16_t{0x1203}, uint16_t{0x100}, uint16_t{0x100}));
  EXPECT_EQ(arena.Resize(a, 0x202, largest), pc::kDosNoMemory);
  EXPECT_EQ(largest, 0x201);
  EXPECT_EQ(arena.Resize(a, 0x10, largest), 0);  // the rest becomes a free block
  EXPECT_EQ(Layout(arena)[1], std::make_tuple(uint16_t{0x1012}, uint16_t{0}, uint16_t{0x1F0}));
  EXPECT_EQ(arena.Resize(a, 0x10, largest), 0);
}

TEST_F(ArenaTest, BadBlockAndDestroyedArena) {
  uint16_t a = Alloc(0x100);
  uint16_t segment, largest;
  EXPECT_EQ(arena.Free(a + 1), pc::kDosBadBlock);
  EXPECT_EQ(arena.Resize(0x0500, 1, largest), pc::kDosBadBlock);
  memory.Write8(static_cast<uint32_t>(a + 0x100) << 4, 'X');  // overwrite the next header
  EXPECT_EQ(arena.Allocate(1, 0x100, segment, largest), pc::kDosArenaDestroyed);
  EXPECT_EQ(arena.Free(a), pc::kDosArenaDestroyed);
  EXPECT_EQ(arena.Resize(a, 1, largest), pc::kDosArenaDestroyed);
  std::vector<ArenaBlock> blocks;
  EXPECT_FALSE(arena.Walk(blocks));
}

TEST_F(ArenaTest, AllocateAtCarvesOutOfTheMiddleOfAFreeBlock) {
  EXPECT_EQ(arena.AllocateAt(0x1800, 0x100, 0x1800), 0);
  EXPECT_EQ(Layout(arena),
            (std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>{
                {0x1001, 0, 0x1800 - 0x1002}, {0x1800, 0x1800, 0x100}, {0x1901, 0, 0x2000 - 0x1901}}));
  EXPECT_EQ(arena.AllocateAt(0x1850, 0x10, 1), pc::kDosNoMemory);   // inside a used block
  EXPECT_EQ(arena.AllocateAt(0x1F00, 0x200, 1), pc::kDosNoMemory);  // runs past the end
  arena.FreeOwnedBy(0x1800);
  EXPECT_EQ(Layout(arena), (std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>{{0x1001, 0, 0x0FFF}}));
}

}  // namespace
}  // namespace kirvel::test
