// Every verifiable GRIB message of a source, in order, without reading the
// messages' bodies.
#ifndef EDPROBE_SCAN_MESSAGE_SCAN_H
#define EDPROBE_SCAN_MESSAGE_SCAN_H

#include <cstddef>
#include <memory>

#include "scan/chunk.h"
#include "scan/message.h"
#include "scan/source.h"

namespace edp {

struct search_form;

// A test made before each read of a chunk, never between the small reads
// in between: check(context) returns 0 to go on, or an errno that ends the
// scan as a failed read would (error() then gives it). A caller that must
// answer to something outside the scan while it runs, such as a Ctrl-C in
// a Python program, puts its test here. Called on the thread that runs the
// scan, at most once per chunk: every 512 KiB of a large file.
struct piece_check {
    int (*check)(void* context) noexcept = nullptr;
    void* context = nullptr;
};

// A candidate the scan judged and found to be no message, though its
// "GRIB" and edition octet begin one: a message cut short or without its
// end, as a download cut short leaves it. A candidate whose stated length
// is too short for any message is not one of these.
struct failed_candidate {
    std::int64_t offset = 0;   // of its "G"
    std::int32_t edition = 0;  // 1 or 2; 0 when the source ends before its edition octet
    // The stated length (a large edition 1 message's counted from its
    // sections); 0 when the source ends before it can be read.
    std::uint64_t length = 0;
    // True: the source ends before its stated end. False: its stated end
    // lies in the source, on something other than "7777".
    bool past_end = false;
};

// Where a scan reports its failed candidates (message_scan::watch_failures),
// in order of offset, each once, on the thread that runs the scan.
struct failure_watch {
    void (*failed)(void* context, const failed_candidate& candidate) noexcept = nullptr;
    void* context = nullptr;
};

namespace detail {
class scanner;
struct scanner_deleter {
    void operator()(scanner* s) const noexcept;
};
}  // namespace detail

// The verifiable messages of a source, in order (see locatemsg.h for what
// makes a message verifiable). Each next one is searched for from the end
// of the previous one (its start plus its length), so a message's body is
// never searched: a "GRIB" inside an accepted message is not a message.
// Once a message is accepted the next search begins by looking at its end
// alone, so a file made only of messages costs a few small reads per
// message, not its size.
//
// The source is read from offset 0. A memory source is searched in place;
// every other form is read in chunks (see chunking), and in small pieces
// where a candidate's octets lie outside the chunk in hand. The chunk of an
// arriving source (source::arriving) is looked at after each read that
// delivers fewer bytes than it asked for, and filled on after that: a
// message is returned once the octets that it and the candidates before it
// need have arrived, and next() waits in the source's reads for the rest.
//
// Memory is fixed, whatever the size of the source, and freed by the
// destructor: one block allocated by the constructor, for a few words, a
// 4 KiB window and the first chunk (32000 bytes and the 8 before them; for
// a memory source, the words alone), and, once a source fills its first
// chunk, a second block for the later ones (512 KiB and the 8 before
// them). An OS file whose chunk is crowded with candidates whose trailers
// lie past it may take a third, of about 640 KiB (a key for every
// candidate a chunk can hold, a mark for every position, 64 KiB of reads),
// to read those trailers ahead in groups rather than one read each.
// Nothing throws.
class message_scan {
public:
    // A scan of `from`, with the given form of the candidate search (tests
    // run each form the processor has), or the fastest one, reading the
    // given pieces.
    explicit message_scan(source from, const search_form* form = nullptr,
                          chunking pieces = {}) noexcept;

    message_scan(message_scan&&) noexcept;
    message_scan& operator=(message_scan&&) noexcept;
    ~message_scan();

    // Fills `found` with the next message and returns true; returns false,
    // leaving `found` as it was, when there is none left or when opening or
    // a read failed (see error()). After false, every later call returns
    // false.
    bool next(message& found) noexcept;

    // Sets the test made before each chunk is read (see piece_check); none
    // by default. A memory source is not read in chunks and never tested.
    void check_before_pieces(piece_check check) noexcept;

    // Has the scan report the failed candidates it meets between messages,
    // from its own judgement of them, by the rule of the check of a file
    // (check/check.h): in the bytes between two messages (or before the
    // first, or after the last), every candidate that fails other than by
    // stating too short a length, except those that lie inside the stated
    // span of one reported before them there (after one that runs past the
    // end of the source, all the rest). Set before the first next(); none
    // by default, and then the scan is the same as without.
    //
    // What it costs: nothing where the scan meets no candidate between
    // messages (a file of messages alone). Where it meets some, those that
    // the candidate search would leave out as sure to fail are searched for
    // too (they are what is reported), and the last 8 positions of the
    // source, where no message fits, are looked at for a "GRIB" that its end
    // cuts short: at most one small read.
    void watch_failures(failure_watch watch) noexcept;

    // Where the source ends, once a read has met its end (or its size was
    // known from the start); unknown_size before. Known once next() has
    // returned false without an error.
    std::int64_t end() const noexcept;

    // 0, or the errno of the source's failed open, or of a read or seek that
    // failed other than by meeting the end of the source (EIO when errno
    // said nothing; ENOMEM when the scan's memory could not be allocated).
    // Messages returned before the failure stand: each was verified by its
    // own reads.
    int error() const noexcept;

private:
    std::unique_ptr<detail::scanner, detail::scanner_deleter> scan_;
};

}  // namespace edp

#endif
