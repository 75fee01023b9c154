// --extract: the bytes of a message copied as they lie.
#ifndef EDPROBE_CLI_EXTRACT_H
#define EDPROBE_CLI_EXTRACT_H

#include <cstddef>
#include <functional>

#include "scan/message.h"
#include "scan/source.h"

namespace edp::cli {

// Hands the `m.length` octets of `m`, read from `from`, to `write` in
// pieces of at most 64 KiB, in order; stops when `write` returns false.
// 0, or the errno of a read that failed, or EIO for one that came short
// (the source ended inside a message the scan verified: it changed).
int copy_message(source& from, const message& m,
                 const std::function<bool(const unsigned char*, std::size_t)>& write);

}  // namespace edp::cli

#endif
