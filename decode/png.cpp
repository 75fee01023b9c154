// PNG images (template 5.41) through libpng: each pixel one sample, its
// channels' bits in a row, most significant first.
#include "decode/packing.h"

#if EDPROBE_HAVE_LIBPNG
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "decode/octets.h"

namespace edp::decode {

namespace {

// Decodes an image held in memory in strict order: the signature is checked, libpng's structs are
// made, the header is read and tested against the field, and only then are rows allocated, filled
// and split into samples. libpng pulls its input through a callback that advances one cursor,
// shared by the header and row steps, so the header must come first. A libpng error in either step
// jumps back into that step, which returns false for the entry point to report as a status. Built
// without libpng, the entry point only returns codec_not_built.
struct memory {
    const unsigned char* data;
    std::size_t size, at;
};

void read(png_structp png, png_bytep into, png_size_t count) {
    auto* m = static_cast<memory*>(png_get_io_ptr(png));
    // The cursor never passes size, so the subtraction cannot wrap: with 10 octets and the cursor
    // at 8, a request for 4 is refused. png_error does not return, so the copy runs only when it
    // fits.
    if (count > m->size - m->at) png_error(png, "the stream ends early");
    std::memcpy(into, m->data + m->at, count);
    m->at += count;
}

// libpng's reports, kept silent: an error goes back to the setjmp of the
// read that met it (an error function must not return), a warning is
// dropped.
[[noreturn]] void error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warning(png_structp, png_const_charp) {}

// What the image holds, or why it could not be read. libpng reports errors
// by longjmp: nothing in this function's frame has a destructor, and the
// rows go into a buffer the caller owns.
struct image {
    png_uint_32 width = 0, height = 0;
    unsigned bits_per_pixel = 0;
    std::size_t row_octets = 0;
    // Stays null when libpng itself fails, and the caller then uses a general text.
    const char* error = nullptr;
};

bool read_header(png_structp png, png_infop info, memory* m, image* im) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, m, read);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int color = png_get_color_type(png, info);
    const int channels = png_get_channels(png, info);
    // Palette pixels are indices into a color table, not samples, and interlaced rows would take
    // several passes where read_rows makes one.
    if (color == PNG_COLOR_TYPE_PALETTE || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        im->error = "the PNG image of template 5.41 is a palette or interlaced";
        return false;
    }
    im->width = png_get_image_width(png, info);
    im->height = png_get_image_height(png, info);
    // Three channels of 8 bits make one 24-bit sample.
    im->bits_per_pixel = static_cast<unsigned>(depth * channels);
    im->row_octets = png_get_rowbytes(png, info);
    return true;
}

bool read_rows(png_structp png, const image& im, unsigned char* rows) {
    // Set anew because read_header has returned, and jumping into a finished function is
    // undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < im.height; ++y) png_read_row(png, rows + y * im.row_octets, nullptr);
    return true;
}

struct session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~session() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

}  // namespace

result png_samples(span stream, unsigned width, std::size_t n, double* out) noexcept {
    if (stream.size < 8 || png_sig_cmp(stream.data, 0, 8) != 0)
        return failure(status::codec_failed, "the data of template 5.41 is not a PNG image");
    session s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error, warning);
    if (s.png == nullptr) return failure(status::out_of_memory, "libpng could not start");
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return failure(status::out_of_memory, "libpng could not start");
    // The cursor starts at 0, not 8, since libpng reads the signature again itself.
    memory m{stream.data, stream.size, 0};
    image im;
    if (!read_header(s.png, s.info, &m, &im))
        return failure(status::codec_failed, "%s", im.error != nullptr ? im.error : "libpng refused the PNG image of template 5.41");
    // Equality here keeps the final loop within the n values of out; the product is taken in 64
    // bits so it cannot wrap.
    if (std::uint64_t{im.width} * im.height != n)
        return failure(status::codec_failed, "the PNG image of template 5.41 holds %llu pixels, the field %zu values",
                       static_cast<unsigned long long>(std::uint64_t{im.width} * im.height), n);
    // bits_at reads at most 32 bits. Pixels may be wider than the values, such as 12-bit values in
    // 16-bit pixels, and are read whole.
    if (im.bits_per_pixel > 32 || im.bits_per_pixel < width)
        return failure(status::codec_failed, "PNG pixels of %u bits for values of %u bits (template 5.41)", im.bits_per_pixel, width);
    if (im.height != 0 && im.row_octets > static_cast<std::size_t>(-1) / im.height)
        return failure(status::codec_failed, "the PNG image of template 5.41 is too large");
    std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[im.row_octets * im.height + 1]);
    if (!rows) return failure(status::out_of_memory, "no memory for the PNG image");
    if (!read_rows(s.png, im, rows.get()))
        return failure(status::codec_failed, "libpng refused the PNG image of template 5.41");
    std::size_t at = 0;
    for (png_uint_32 y = 0; y < im.height; ++y) {
        const unsigned char* row = rows.get() + y * im.row_octets;
        // Bit offsets restart on each row because PNG pads rows to whole octets: ten 1-bit pixels
        // take 2 octets, the last 6 bits unused.
        for (png_uint_32 x = 0; x < im.width; ++x)
            out[at++] = static_cast<double>(bits_at(row, std::uint64_t{x} * im.bits_per_pixel, im.bits_per_pixel));
    }
    return success(n);
}

}  // namespace edp::decode

#else

namespace edp::decode {

result png_samples(span, unsigned, std::size_t, double*) noexcept {
    return failure(status::codec_not_built,
                   "template 5.41 (PNG) needs libpng: install libpng-dev and configure the build again");
}

}  // namespace edp::decode

#endif
