#include "scan/message_scan.h"

#include <cstdlib>
#include <new>

#include "scan/scanner.h"

namespace edp {

namespace detail {

// The scanner lives on the C heap, so that the library needs no C++ runtime
// for it; placement new only runs the constructor.
void scanner_deleter::operator()(scanner* s) const noexcept {
    s->~scanner();
    std::free(s);
}

}  // namespace detail

namespace {

// One block: the scanner, then (unless the source is in memory) its window
// and first chunk space.
detail::scanner* make_scanner(const search_form& form, source from, chunking pieces) noexcept {
    constexpr std::size_t line = 64;
    constexpr std::size_t head = (sizeof(detail::scanner) + line - 1) / line * line;
    const bool in_memory = from.bytes() != nullptr;
    const std::size_t buffers = in_memory ? 0 : window_size + chunk_space::space_for(pieces.first);
    void* memory = std::malloc(head + buffers);
    if (memory == nullptr) return nullptr;
    unsigned char* const buffer = in_memory ? nullptr : static_cast<unsigned char*>(memory) + head;
    return new (memory) detail::scanner(form, std::move(from), pieces, buffer);
}

}  // namespace

message_scan::message_scan(source from, const search_form* form, chunking pieces) noexcept
    : scan_(make_scanner(form != nullptr ? *form : chosen_search_form(), std::move(from),
                         usable(pieces))) {}

message_scan::message_scan(message_scan&&) noexcept = default;
message_scan& message_scan::operator=(message_scan&&) noexcept = default;
message_scan::~message_scan() = default;

bool message_scan::next(message& found) noexcept { return scan_ && scan_->next(found); }

void message_scan::check_before_pieces(piece_check check) noexcept {
    if (scan_) scan_->check_before_pieces(check);
}

int message_scan::error() const noexcept { return scan_ ? scan_->error() : ENOMEM; }

void message_scan::watch_failures(failure_watch watch) noexcept {
    if (scan_) scan_->watch_failures(watch);
}

std::int64_t message_scan::end() const noexcept { return scan_ ? scan_->end() : unknown_size; }

}  // namespace edp
