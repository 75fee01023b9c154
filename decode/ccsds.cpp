// CCSDS adaptive entropy coding (template 5.42) through libaec: the
// samples of `width` bits, in octets as the stream's flags say.
#include "decode/packing.h"

#if EDPROBE_HAVE_LIBAEC
#include <libaec.h>

#include <memory>
#include <new>

namespace edp::decode {

result ccsds_samples(span stream, unsigned width, unsigned flags, unsigned block_size, unsigned rsi,
                     std::size_t n, double* out) noexcept {
    if (width > 32) return failure(status::unsupported, "CCSDS samples of %u bits, past 32", width);
    if ((flags & AEC_DATA_SIGNED) != 0)
        return failure(status::unsupported, "CCSDS signed samples are not decoded: the format packs unsigned ones");
    const unsigned octets = width <= 8 ? 1 : width <= 16 ? 2 : width <= 24 && (flags & AEC_DATA_3BYTE) != 0 ? 3 : 4;
    if (n > static_cast<std::size_t>(-1) / octets) return failure(status::malformed, "%zu CCSDS samples", n);
    // A stream's last block may be padded with samples past the field's
    // values: the output stops at the field's count, and only a stream
    // that holds fewer is refused.
    const std::size_t room = n * octets;
    // The coder's own bounds: blocks of 8, 16, 32 or 64 samples, a
    // reference sample interval of at most 4096 blocks.
    if ((block_size != 8 && block_size != 16 && block_size != 32 && block_size != 64) || rsi == 0 ||
        rsi > 4096)
        return failure(status::malformed, "CCSDS blocks of %u samples, %u blocks per interval",
                       block_size, rsi);
    // libaec 1.0.6 fills a run of zero blocks whole, past the room it was
    // given when the run reaches beyond it. A run ends at the end of its
    // segment of 64 blocks or of its reference sample interval: a slack of
    // the larger (at most 1 MiB) takes what it writes there, and is dropped.
    const std::size_t slack = static_cast<std::size_t>(rsi > 64 ? rsi : 64) * block_size * octets;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[room + slack]);
    if (!buffer) return failure(status::out_of_memory, "no memory for %zu CCSDS samples", n);
    aec_stream strm{};
    strm.bits_per_sample = width;
    strm.block_size = block_size;
    strm.rsi = rsi;
    strm.flags = flags;
    strm.next_in = stream.data;
    strm.avail_in = stream.size;
    strm.next_out = buffer.get();
    strm.avail_out = room;
    const int got = aec_buffer_decode(&strm);
    if (got != AEC_OK)
        return failure(status::codec_failed, "libaec refused the CCSDS stream of template 5.42 (error %d)", got);
    if (strm.total_out != n * octets)
        return failure(status::codec_failed, "the CCSDS stream of template 5.42 holds %zu samples, the field %zu values",
                       static_cast<std::size_t>(strm.total_out / octets), n);
    const bool msb = (flags & AEC_DATA_MSB) != 0;
    const unsigned char* p = buffer.get();
    for (std::size_t i = 0; i < n; ++i, p += octets) {
        std::uint32_t x = 0;
        for (unsigned k = 0; k < octets; ++k)
            x |= static_cast<std::uint32_t>(p[msb ? k : octets - 1 - k]) << (8 * (octets - 1 - k));
        out[i] = static_cast<double>(x);
    }
    return success(n);
}

}  // namespace edp::decode

#else

namespace edp::decode {

result ccsds_samples(span, unsigned, unsigned, unsigned, unsigned, std::size_t, double*) noexcept {
    return failure(status::codec_not_built,
                   "template 5.42 (CCSDS) needs libaec: install libaec-dev and configure the build again");
}

}  // namespace edp::decode

#endif
