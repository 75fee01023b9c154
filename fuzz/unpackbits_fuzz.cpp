// Fuzzes the bit-field reader against its bit-by-bit reference. Input: one
// byte for the width (1 to 32), two for the bit offset, the rest the data.
// The bytes the field covers are copied into a block that ends where the
// field does, so a read past the field is caught by the address sanitizer.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reference.h"
#include "scan/unpackbits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::int32_t width = 1 + data[0] % 32;
    const std::size_t bits = (size - 3) * 8;
    if (bits < static_cast<std::size_t>(width)) return 0;
    const std::size_t raw = static_cast<std::size_t>(data[1]) << 8 | data[2];
    const auto offset = static_cast<std::int32_t>(raw % (bits - static_cast<std::size_t>(width) + 1));

    const std::size_t used = (static_cast<std::size_t>(offset) + static_cast<std::size_t>(width) + 7) / 8;
    std::unique_ptr<unsigned char[]> block(new unsigned char[used]);
    std::memcpy(block.get(), data + 3, used);

    std::uint32_t got = 0;
    edp::unpackbits(block.get(), &got, offset, width);
    const std::uint32_t want = edp::test::reference_unpackbits(block.get(), offset, width);
    if (got != want) {
        std::fprintf(stderr, "FINDING: offset %" PRId32 " width %" PRId32 ": got 0x%08" PRIX32
                     ", bit by bit 0x%08" PRIX32 "\n", offset, width, got, want);
        std::abort();
    }
    return 0;
}
