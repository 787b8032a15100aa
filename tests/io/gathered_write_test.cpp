/*
 * Exercises the two helpers behind a loop of gathered writes: one moves a position, a piece index
 * with an offset, past the bytes a call took, the other fills a batch of spans from that position
 * on. The first two tests pin each helper alone. The last one alternates them, batch, take,
 * advance, until the position's piece reaches the piece count. Cut supplies pieces lying end to
 * end in one buffer, so a span's pointer or a delivered byte can be compared with a known place.
 */
#include "io/gathered_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

namespace swathmend::detail {

// GoogleTest finds this by argument-dependent lookup, which does not search an unnamed namespace,
// so it must stay outside the one below.
void PrintTo(const GatherPosition& at, std::ostream* out) {
  *out << "{piece " << at.piece << ", offset " << at.offset << "}";
}

namespace {

// Pieces of the given sizes cut from one buffer of distinct bytes, so that
// their concatenation is that buffer's start.
class Cut {
 public:
  explicit Cut(const std::vector<std::size_t>& sizes) {
    std::size_t total = 0;
    for (const std::size_t size : sizes) total += size;
    // Sized in full before any span is cut, since a later growth could move the buffer and leave
    // the spans dangling.
    bytes_.resize(total);
    for (std::size_t i = 0; i < total; ++i) bytes_[i] = static_cast<std::byte>(i * 7 + 1);
    std::size_t start = 0;
    for (const std::size_t size : sizes) {
      // A size of 0 gives an empty span and leaves start where it was.
      pieces_.push_back(std::span<const std::byte>(bytes_).subspan(start, size));
      start += size;
    }
  }
  [[nodiscard]] Pieces pieces() const { return pieces_; }
  [[nodiscard]] const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
  // Views into bytes_, valid only while that buffer stays put; a copied Cut would still view the
  // original's bytes.
  std::vector<std::span<const std::byte>> pieces_;
};

TEST(GatheredWrite, AdvancesPastWhatTheSystemTook) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    GatherPosition from;
    std::size_t written;
    GatherPosition expected;
  };
  const std::vector<std::size_t> sizes = {3, 0, 4, 2};
  // A position never rests at the end of a piece or on an empty one. From {0, 2}, 3 bytes finish
  // piece 0 with one, skip empty piece 1 and leave two taken in piece 2: {2, 2}.
  const Case cases[] = {
      {"zero bytes at the start", sizes, {0, 0}, 0, {0, 0}},
      {"zero bytes inside a piece", sizes, {2, 1}, 0, {2, 1}},
      {"inside the first piece", sizes, {0, 0}, 2, {0, 2}},
      {"exactly to its end, past the empty piece", sizes, {0, 0}, 3, {2, 0}},
      {"from inside a piece across the empty one", sizes, {0, 2}, 3, {2, 2}},
      {"from inside a piece exactly to a boundary", sizes, {2, 1}, 3, {3, 0}},
      {"everything", sizes, {0, 0}, 9, {4, 0}},
      {"the rest from inside the last piece", sizes, {3, 1}, 1, {4, 0}},
      {"leading empty pieces, nothing written", {0, 0, 5}, {0, 0}, 0, {2, 0}},
      {"trailing empty pieces", {5, 0, 0}, {0, 0}, 5, {3, 0}},
      {"only empty pieces", {0, 0}, {0, 0}, 0, {2, 0}},
      {"no pieces", {}, {0, 0}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cut cut(c.sizes);
    EXPECT_EQ(AdvanceGather(cut.pieces(), c.from, c.written), c.expected);
  }
}

TEST(GatheredWrite, ABatchStartsAtThePositionAndHoldsNoMoreThanItsRoom) {
  const Cut cut({3, 0, 4, 2});
  std::vector<std::span<const std::byte>> batch(2);

  // The last byte of piece 0 fills one slot and the empty piece 1 the other.
  ASSERT_EQ(NextGatherBatch(cut.pieces(), {0, 2}, batch), 2U);
  EXPECT_EQ(batch[0].data(), cut.bytes().data() + 2);
  EXPECT_EQ(batch[0].size(), 1U);
  EXPECT_TRUE(batch[1].empty());

  // Piece 3 starts at byte 3 + 0 + 4 = 7, so offset 1 is byte 8.
  ASSERT_EQ(NextGatherBatch(cut.pieces(), {3, 1}, batch), 1U);
  EXPECT_EQ(batch[0].data(), cut.bytes().data() + 8);
  EXPECT_EQ(batch[0].size(), 1U);

  EXPECT_EQ(NextGatherBatch(cut.pieces(), {4, 0}, batch), 0U);
}

// The loop of AtomicFileWriter::WriteGathered against a system that takes at
// most `limit` bytes a call, with more pieces than one call may carry (a room
// of 3 stands in for IOV_MAX): every byte arrives once, in order.
TEST(GatheredWrite, ShortWritesDeliverEveryByteInOrder) {
  const Cut cut({5, 1, 0, 7, 3, 0, 0, 4, 2, 6, 1});
  constexpr std::size_t kRoom = 3;
  for (const std::size_t limit : {1U, 2U, 4U, 5U, 6U, 11U, 1000U}) {
    SCOPED_TRACE(limit);
    std::vector<std::byte> written;
    std::vector<std::span<const std::byte>> batch(kRoom);
    int calls = 0;
    // Advancing by zero first skips any leading empty pieces.
    for (GatherPosition at = AdvanceGather(cut.pieces(), {}, 0); at.piece < cut.pieces().size();) {
      // Stops a stuck loop; the 29 bytes need 29 calls even at a limit of 1.
      ASSERT_LT(++calls, 100) << "no progress";
      const std::size_t count = NextGatherBatch(cut.pieces(), at, batch);
      ASSERT_GT(count, 0U);
      ASSERT_LE(count, kRoom);
      std::size_t taken = 0;
      for (std::size_t i = 0; i < count && taken < limit; ++i) {
        const std::size_t take = std::min(batch[i].size(), limit - taken);
        written.insert(written.end(), batch[i].begin(),
                       batch[i].begin() + static_cast<std::ptrdiff_t>(take));
        taken += take;
      }
      at = AdvanceGather(cut.pieces(), at, taken);
    }
    EXPECT_EQ(written, cut.bytes());
  }
}

}  // namespace
}  // namespace swathmend::detail
