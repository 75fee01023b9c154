#include "progress.h"

#include <algorithm>
#include <cinttypes>

#include "progress_signals.h"

namespace edp::cli {

namespace {

// "512 B", "12.0 KiB", "1.5 GiB": powers of 1024, as --spool-limit counts.
std::string bytes_text(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof *units) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else
        std::snprintf(text, sizeof text, bytes < 10 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

// "0:07", "12:30", "1:02:03".
std::string time_text(double seconds) {
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600,
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(s / 60),
                      static_cast<unsigned>(s % 60));
    return text;
}

}  // namespace

std::string progress_line(const progress_figures& f, std::size_t columns) {
    std::string line = std::to_string(f.files_done) + "/" + std::to_string(f.files_total) +
                       (f.total_complete ? "" : "+") + (f.files_total == 1 ? " file" : " files");
    line += ", " + bytes_text(static_cast<double>(f.bytes)) + " scanned";
    if (f.seconds > 0) line += ", " + bytes_text(static_cast<double>(f.bytes) / f.seconds) + "/s";
    // What is done, as a share of the whole: the files done and the part of
    // the one in hand. Only a known total gives one.
    if (f.total_complete && f.files_total > 0) {
        const double part = f.current_fraction > 0 ? f.current_fraction : 0;
        const double share =
            std::min(1.0, (static_cast<double>(f.files_done) + part) / static_cast<double>(f.files_total));
        if (share > 0 && f.seconds >= 1) line += ", " + time_text(f.seconds * (1 - share) / share) + " left";
    }
    // A line wider than the screen would wrap, and the carriage return that
    // redraws it would then go back to its last row only.
    if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
    return line;
}

progress::progress(std::FILE* err, bool on, bool shares_screen)
    : err_(err), on_(on), shares_screen_(shares_screen) {
    if (!on_) return;
    const sys_result<int> fd = sys::descriptor_of(err_);
    if (fd) {
        progress_signals::arm(*fd);
        armed_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

progress::~progress() { finish(); }

void progress::operands(std::size_t count) {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    operands_left_ = count;
}

void progress::operand_begins() {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (operands_left_ > 0) --operands_left_;
    done_before_operand_ = done_;
    operand_files_ = 1;
    operand_listed_ = true;
}

void progress::listed(std::size_t files, bool complete) {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    operand_files_ = files;
    operand_listed_ = complete;
}

void progress::file_begins(const input& file) {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    current_spool_ = file.spooled.get();
    current_fd_ = current_spool_ == nullptr ? file.file.get() : -1;
    current_size_ = -1;
    current_bytes_ = 0;
    current_reached_.store(0, std::memory_order_relaxed);
    if (current_fd_ >= 0) {
        const sys_result<std::int64_t> size = sys::size_of(current_fd_);
        if (size) current_size_ = *size;
    }
}

void progress::file_ends() {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    figures();  // the file's last position, before it closes
    bytes_done_ += current_bytes_;
    current_bytes_ = 0;
    current_reached_.store(0, std::memory_order_relaxed);
    current_fd_ = -1;
    current_spool_ = nullptr;
    ++done_;
}

progress_figures progress::figures() {
    // Bytes scanned: how far the scan has read each file. The scan reads an
    // OS file with seeks and reads of its own, so the file's position is
    // where its last read ended; a stream's copy counts what it has read.
    std::uint64_t at = 0;
    if (current_fd_ >= 0) {
        const sys_result<std::int64_t> position = sys::position(current_fd_);
        if (position && *position > 0) at = static_cast<std::uint64_t>(*position);
        if (current_size_ >= 0) at = std::min(at, static_cast<std::uint64_t>(current_size_));
    } else if (current_spool_ != nullptr) {
        at = current_spool_->copied();
    }
    at = std::max(at, current_reached_.load(std::memory_order_relaxed));
    current_bytes_ = std::max(current_bytes_, at);  // reads ahead go back and forth

    progress_figures f;
    f.files_done = done_;
    f.files_total = std::max(done_, done_before_operand_ + operand_files_ + operands_left_);
    f.total_complete = operand_listed_;
    f.bytes = bytes_done_ + current_bytes_;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    if (current_fd_ >= 0 && current_size_ > 0)
        f.current_fraction = static_cast<double>(current_bytes_) / static_cast<double>(current_size_);
    return f;
}

void progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, draw_after, [this] { return stop_; })) return;
    while (!stop_) {
        draw();
        wake_.wait_for(lock, redraw_every, [this] { return stop_; });
    }
}

void progress::draw() {
    show("edprobe: " + progress_line(figures(), sys::terminal_columns(err_)));
}

void progress::show(const std::string& line) {
    if (progress_signals::ending.load()) return;
    // Spaces over what is left of a longer line: no terminal escapes, so a
    // console that knows none shows it too.
    std::string text = "\r" + line;
    if (line.size() < drawn_) text += std::string(drawn_ - line.size(), ' ') + "\r" + line;
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
    drawn_ = line.size();
    shown_ = line;
    if (armed_) progress_signals::drawn.store(drawn_);
}

void progress::erase() {
    if (drawn_ == 0) return;
    const std::string text = "\r" + std::string(drawn_, ' ') + "\r";
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
    drawn_ = 0;
    if (armed_) progress_signals::drawn.store(0);
}

progress::paused::paused(progress* p) : p_(p) {
    if (p_ == nullptr) return;
    p_->mutex_.lock();
    if (p_->drawn_ > 0) line_ = p_->shown_;
    p_->erase();
}

progress::paused::~paused() {
    if (p_ == nullptr) return;
    // The same line again: its figures change on the thread's ticks alone,
    // however many lines the tool writes.
    if (!line_.empty() && !p_->stop_) p_->show(line_);
    p_->mutex_.unlock();
}

void progress::finish() {
    if (!on_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    erase();
    if (armed_) {
        progress_signals::disarm();
        armed_ = false;
    }
}

std::int64_t counted_reads::read_callback(void* self, std::int64_t offset, unsigned char* into,
                                         std::size_t size) noexcept {
    auto& c = *static_cast<counted_reads*>(self);
    const source::read_result r = c.under_.read_at(offset, into, size);
    if (r.error != 0) return -r.error;
    c.p_.reached(static_cast<std::uint64_t>(offset) + r.count);
    return static_cast<std::int64_t>(r.count);
}

}  // namespace edp::cli
