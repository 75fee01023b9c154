// JPEG 2000 code streams (template 5.40) through OpenJPEG: one component of
// integer samples, as many as the field has values.
#include "decode/packing.h"

#if EDPROBE_HAVE_OPENJPEG
#include <openjpeg.h>

#include <cstring>

namespace edp::decode {

namespace {

// The stream OpenJPEG reads: the data section, never past its end.
struct memory {
    // The data is borrowed. The three callbacks keep at <= size, so size - at cannot wrap.
    const unsigned char* data;
    std::size_t size, at;
};

OPJ_SIZE_T read(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* m = static_cast<memory*>(user);
    // OpenJPEG takes -1, cast to its unsigned size type, as the end of the stream; a read near the
    // end returns the shorter count instead.
    if (m->at >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = count < m->size - m->at ? count : m->size - m->at;
    std::memcpy(buffer, m->data + m->at, n);
    m->at += n;
    return n;
}

OPJ_OFF_T skip(OPJ_OFF_T count, void* user) {
    auto* m = static_cast<memory*>(user);
    if (count < 0) return -1;
    const auto left = static_cast<OPJ_OFF_T>(m->size - m->at);
    const OPJ_OFF_T n = count < left ? count : left;
    m->at += static_cast<std::size_t>(n);
    return n;
}

// A position equal to size is allowed: it is the end, and the next read reports it.
OPJ_BOOL seek(OPJ_OFF_T to, void* user) {
    auto* m = static_cast<memory*>(user);
    if (to < 0 || static_cast<std::uint64_t>(to) > m->size) return OPJ_FALSE;
    m->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// Drops the library's messages; failures reach the caller through the returned result instead.
void quiet(const char*, void*) {}

// The library's objects, freed in reverse on every way out.
struct session {
    // Each pointer stays null until its object exists, so an early return frees just what was
    // made.
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~session() {
        if (image != nullptr) opj_image_destroy(image);
        if (stream != nullptr) opj_stream_destroy(stream);
        if (codec != nullptr) opj_destroy_codec(codec);
    }
};

}  // namespace

// Writes the unscaled integer samples to out, which must have room for n; the caller applies the
// scaling. The header is compared with n before decoding, and the decoded component again before
// copying.
result jpeg2000_samples(span stream, std::size_t n, double* out) noexcept {
    memory m{stream.data, stream.size, 0};
    session s;
    // A code stream alone, or wrapped in the JP2 file format.
    const bool jp2 = stream.size >= 12 && std::memcmp(stream.data + 4, "jP  ", 4) == 0;
    // A JP2 file opens with a 12-octet signature box, whose type follows its 4-octet length; that
    // is what the comparison at octet 5 finds.
    s.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    s.stream = opj_stream_default_create(OPJ_TRUE);
    if (s.codec == nullptr || s.stream == nullptr)
        return failure(status::out_of_memory, "OpenJPEG could not start");
    opj_set_info_handler(s.codec, quiet, nullptr);
    opj_set_warning_handler(s.codec, quiet, nullptr);
    opj_set_error_handler(s.codec, quiet, nullptr);
    // No release function is given because m lives on this stack frame. It is declared before s,
    // so it outlives the stream that points to it.
    opj_stream_set_user_data(s.stream, &m, nullptr);
    opj_stream_set_user_data_length(s.stream, stream.size);
    opj_stream_set_read_function(s.stream, read);
    opj_stream_set_skip_function(s.stream, skip);
    opj_stream_set_seek_function(s.stream, seek);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(s.codec, &parameters) || !opj_read_header(s.stream, s.codec, &s.image))
        return failure(status::codec_failed, "OpenJPEG refused the JPEG 2000 stream of template 5.40");
    // The image's size from its header, before the library allocates for
    // it: a stream that states another count is refused without decoding.
    const std::uint64_t stated = std::uint64_t{s.image->x1 - s.image->x0} * (s.image->y1 - s.image->y0);
    // The differences above are unsigned and wrap when the corners are reversed, so the corners
    // are compared as well as the product.
    if (s.image->x1 < s.image->x0 || s.image->y1 < s.image->y0 || stated != n)
        return failure(status::codec_failed, "the JPEG 2000 stream of template 5.40 holds %llu samples, the field %zu values",
                       static_cast<unsigned long long>(stated), n);
    if (!opj_decode(s.codec, s.stream, s.image) || !opj_end_decompress(s.codec, s.stream))
        return failure(status::codec_failed, "OpenJPEG refused the JPEG 2000 stream of template 5.40");
    // The component count is tested first, as comps[0] exists only if there is at least one.
    if (s.image->numcomps != 1 || s.image->comps[0].data == nullptr)
        return failure(status::codec_failed, "the JPEG 2000 stream of template 5.40 holds %u components, not one", s.image->numcomps);
    const opj_image_comp_t& c = s.image->comps[0];
    // The component has its own width and height, which can differ from the image area when it is
    // subsampled, so the loop bound n is checked against them too.
    const std::uint64_t samples = std::uint64_t{c.w} * c.h;
    if (samples != n)
        return failure(status::codec_failed, "the JPEG 2000 stream of template 5.40 holds %llu samples, the field %zu values",
                       static_cast<unsigned long long>(samples), n);
    if (c.sgnd != 0) return failure(status::codec_failed, "the JPEG 2000 stream of template 5.40 holds signed samples");
    // The library holds samples as signed 32-bit integers. Going through uint32_t keeps a sample
    // with its top bit set positive: a stored -1 becomes 4294967295.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(static_cast<std::uint32_t>(c.data[i]));
    return success(n);
}

}  // namespace edp::decode

#else

namespace edp::decode {

// Takes the place of the decoder in a build without OpenJPEG, so the dispatch on templates needs
// no condition of its own. Fields of template 5.40 with zero bits per value still decode, since
// they are handled before this call.
result jpeg2000_samples(span, std::size_t, double*) noexcept {
    return failure(status::codec_not_built,
                   "template 5.40 (JPEG 2000) needs OpenJPEG: install libopenjp2-7-dev and configure the build again");
}

}  // namespace edp::decode

#endif
