// The chunks in which a scan reads a source that is not in memory: their
// sizes, the chunk in hand, and the space where each next one is placed.
#ifndef EDPROBE_SCAN_CHUNK_H
#define EDPROBE_SCAN_CHUNK_H

#include <cstddef>
#include <cstdint>

namespace edp {

// The file is read in chunks. The first chunk is the file's first
// chunk_size bytes. Each next chunk is the last `overlap` bytes of the chunk
// before followed by the file's next later_chunk_size bytes, so a piece ends
// where a plain read of pieces of that size ends.
//
// A chunk's last `overlap` positions are examined in the next chunk, where
// they come first, so every position of the file is examined once. The
// file's last `overlap` positions are never examined: a message starting
// there could not hold its 8-octet indicator section and anything after it.
//
// The first chunk holds a small file whole at a small cost. The later ones
// are as large as a plain read of a large file needs to come near its
// fastest; of 256 KiB, 512 KiB and 1 MiB, the scan measured fastest with
// 512 KiB (docs/design.md, "The pieces a file is read in").
constexpr std::size_t chunk_size = 32000;
constexpr std::size_t later_chunk_size = 512 * 1024;
constexpr std::size_t overlap = 8;

// The pieces in which a scan reads a source that is not in memory: the
// first chunk is `first` bytes, and every later one `later` bytes after the
// last 8 of the chunk before, so chunk k (from 0) of a scan from offset 0
// ends at first + k * later. A source that the first piece holds whole
// costs no more memory or reading than that piece; a larger one is read in
// the larger pieces that a plain read of a large file takes. Answers never
// depend on where chunks end: tests scan with several sizes. Sizes below 64
// bytes count as 64, and `later` is at least `first`.
struct chunking {
    std::size_t first = chunk_size;
    std::size_t later = later_chunk_size;
};

// `asked`, with the sizes raised to what chunking promises.
chunking usable(chunking asked) noexcept;

// The chunk in hand: the bytes of source positions offset .. offset +
// count - 1.
struct chunk_view {
    const unsigned char* data = nullptr;
    std::int64_t offset = 0;
    std::size_t count = 0;
};

// Where each chunk is placed in memory, and the space for it: first the
// space that comes with the scan, for the first pieces, then, once a source
// fills its first chunk, a larger one for the later pieces.
class chunk_space {
public:
    // The bytes a space for chunks of `piece` bytes takes (with the overlap
    // and room to place a chunk on its cache line).
    static std::size_t space_for(std::size_t piece) noexcept;

    // Chunks of `pieces` (usable ones), the first ones in `first_space` of
    // space_for(pieces.first) bytes, which the caller owns.
    chunk_space(chunking pieces, unsigned char* first_space) noexcept;
    chunk_space(const chunk_space&) = delete;
    chunk_space& operator=(const chunk_space&) = delete;
    ~chunk_space();

    // The bytes each read of a chunk asks for.
    std::size_t piece() const noexcept { return piece_; }

    // The most a chunk can hold: the overlap and a later piece.
    std::size_t largest() const noexcept { return overlap + pieces_.later; }

    // Where the chunk whose first byte is at source position `offset` goes.
    unsigned char* place(std::int64_t offset) const noexcept;

    // A source that fills the first piece is likely to be large: from the
    // next chunk on it is read in the later, larger pieces, for which the
    // space is allocated now. A small source never costs that allocation.
    // Should it fail, the scan goes on in the first pieces.
    void take_later_pieces() noexcept;

private:
    chunking pieces_;
    std::size_t piece_;
    unsigned char* lines_;                   // the first cache line of the space in use
    unsigned char* later_space_ = nullptr;  // owned, once pieces are the later ones
};

}  // namespace edp

#endif
