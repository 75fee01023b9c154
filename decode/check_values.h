// The check of a message's values: each field decoded, and a `data` problem
// (check/problem.h) for each one that cannot be, for the check of a file
// (check/check.h's values hook: --check --decode, check(decode=True)).
#ifndef EDPROBE_DECODE_CHECK_VALUES_H
#define EDPROBE_DECODE_CHECK_VALUES_H

#include <cstdint>

#include "check/problem.h"
#include "scan/message.h"
#include "scan/source.h"

namespace edp::decode {

// Reads message `m` of `reads` whole, decodes each of its fields and hands
// `sink` a `data` problem for each that fails (`offset` where its data
// section starts, `message` where `m` does, `field` its number, `detail`
// the decoder's reason), counting them into `problems`. Returns false when
// the sink says stop, or a read failed (`error` its errno). Memory: the
// message and one field's values at a time; a message or a field too large
// to hold is a problem of its own, not a failure. Nothing throws.
bool check_values(source& reads, const message& m, problem_sink sink, std::int64_t& problems,
                  int& error) noexcept;

}  // namespace edp::decode

#endif
