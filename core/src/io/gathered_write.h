// Bookkeeping of a gathered write (writev): which bytes of a list of pieces
// are still to go after the system took some. Kept apart from the system
// calls so that short writes, which a regular file on a local disk rarely
// gives, can be tested.
#pragma once

#include <cstddef>
#include <span>

namespace swathmend::detail {

using Pieces = std::span<const std::span<const std::byte>>;

// How far a gathered write has come.
struct GatherPosition {
  std::size_t piece = 0;   // first piece not written whole yet
  std::size_t offset = 0;  // bytes of that piece already written

  friend bool operator==(const GatherPosition&, const GatherPosition&) = default;
};

// Fills `batch` with the unwritten bytes from `at` on, one span per piece (the
// first one shortened by what is written of it), as many pieces as `batch`
// holds. Returns how many spans it filled; 0 once every piece is written.
[[nodiscard]] inline std::size_t NextGatherBatch(Pieces pieces, GatherPosition at,
                                                 std::span<std::span<const std::byte>> batch) {
  std::size_t count = 0;
  for (std::size_t i = at.piece; i < pieces.size() && count < batch.size(); ++i, ++count) {
    batch[count] = pieces[i].subspan(i == at.piece ? at.offset : 0);
  }
  return count;
}

// The position after `written` more bytes went out from `at`. A position
// never rests at the end of a piece or on an empty one: it moves on to the
// next piece with bytes still to write, or to pieces.size() when none is
// left. `written` must not exceed what remains.
[[nodiscard]] inline GatherPosition AdvanceGather(Pieces pieces, GatherPosition at,
                                                  std::size_t written) {
  while (at.piece < pieces.size() && written >= pieces[at.piece].size() - at.offset) {
    written -= pieces[at.piece].size() - at.offset;
    ++at.piece;
    at.offset = 0;
  }
  at.offset += written;
  return at;
}

}  // namespace swathmend::detail
