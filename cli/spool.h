// The tool's spool of input that cannot seek (a pipe, a FIFO, a socket, a
// character device): edp::spool (stream/spool.h) over the stream's reads,
// and the spool limit as the command line writes it.
#ifndef EDPROBE_CLI_SPOOL_H
#define EDPROBE_CLI_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "stream/spool.h"

namespace edp::cli {

using edp::spool;

// A spool of `from`, which it reads from where it stands with single reads
// of its descriptor `from_fd` (what a pipe has is taken at once, without
// waiting for more) or, for a stream without one (-1), with fread. `from` is
// not closed, and must outlive the spool. `limit` bytes at most are copied
// (0: the default). Null only when memory runs out.
std::unique_ptr<spool> start_spool(std::FILE* from, int from_fd, std::uint64_t limit);

// The spool limit as written in --spool-limit or EDPROBE_SPOOL_LIMIT: a
// count of bytes with an optional suffix K, M, G or T (powers of 1024);
// false when `text` is not one or is 0.
bool parse_size(const std::string& text, std::uint64_t& bytes);

}  // namespace edp::cli

#endif
