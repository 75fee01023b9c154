// The progress line on standard error: files done (of how many, once
// known), bytes scanned, the rate and the time left, redrawn in place by a
// thread of its own while the scan goes on.
#ifndef EDPROBE_CLI_PROGRESS_H
#define EDPROBE_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "input.h"

namespace edp::cli {

// The figures the line shows, as the tool last told them.
struct progress_figures {
    std::size_t files_done = 0;
    std::size_t files_total = 0;   // known so far
    bool total_complete = false;   // no walk still has folders to list
    std::uint64_t bytes = 0;       // scanned: read up to, in each file
    double seconds = 0;            // since the work began
    double current_fraction = -1;  // of the file being scanned, -1 when unknown
};

// The line for `figures`, at most `columns` characters (0: no bound):
// "12/40 files, 1.5 GiB scanned, 310 MiB/s, 0:07 left" ("12/40+" while a
// walk still lists folders; the time left once the total is known).
std::string progress_line(const progress_figures& figures, std::size_t columns);

// The display. Off, every call does nothing. On, nothing is drawn before
// draw_after of work, and the line is redrawn at most every redraw_every;
// erased by finish() (or the destructor), and for each line the tool
// writes to the screen meanwhile (see pause).
class progress {
public:
    static constexpr std::chrono::milliseconds draw_after{500};
    static constexpr std::chrono::milliseconds redraw_every{100};

    // A display on `err`, when `on`; `shares_screen` says that what the
    // tool writes to standard output lands on the same screen.
    progress(std::FILE* err, bool on, bool shares_screen);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // The tool's FILE operands: `count` still to come.
    void operands(std::size_t count);
    // The next operand begins.
    void operand_begins();
    // A walk of the current operand has listed `files` regular files so
    // far; `complete` when no folder is left to list.
    void listed(std::size_t files, bool complete);

    // A file whose scan begins (the input's position is read as it goes)
    // and ends; a file that could not be opened is done at once.
    void file_begins(const input& file);
    void file_ends();
    // The scan of the current file has found a message ending at `end`: it
    // has read that far at least, whatever the file's position says (a
    // file read some other way than by its descriptor).
    void reached(std::uint64_t end) {
        if (on_ && end > current_reached_.load(std::memory_order_relaxed))
            current_reached_.store(end, std::memory_order_relaxed);
    }

    // Erases the line, if drawn, until the guard goes; it is then drawn
    // again as it was (its figures move on at the next redraw). Hold one while writing a line to standard error, or to
    // standard output when that shares the screen.
    class paused {
    public:
        explicit paused(progress* p);
        ~paused();
        paused(const paused&) = delete;
        paused& operator=(const paused&) = delete;

    private:
        progress* p_;
        std::string line_;  // the line that was on the screen, if any
    };
    paused pause() { return paused(on_ ? this : nullptr); }
    bool shares_screen() const { return on_ && shares_screen_; }
    // Whether the line is shown at all.
    bool on() const { return on_; }

    // Stops the display and erases the line.
    void finish();

private:
    void run();
    // Under mutex_.
    progress_figures figures();
    void draw();
    void show(const std::string& line);
    void erase();

    std::FILE* err_;
    bool on_;
    bool shares_screen_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::size_t drawn_ = 0;  // characters of the line on the screen
    std::string shown_;      // the last line drawn
    std::size_t operands_left_ = 0;
    std::size_t done_ = 0;
    std::size_t done_before_operand_ = 0;
    std::size_t operand_files_ = 1;
    bool operand_listed_ = true;
    std::uint64_t bytes_done_ = 0;
    int current_fd_ = -1;                  // a file read where it lies
    const spool* current_spool_ = nullptr;  // or a stream's copy
    std::int64_t current_size_ = -1;
    std::uint64_t current_bytes_ = 0;  // the most seen of the current file
    std::atomic<std::uint64_t> current_reached_{0};  // see reached()

    bool armed_ = false;  // a signal erases the line (progress_signals.h)
    std::thread thread_;
};

// A file's scan, shown while it lives (progress::file_begins, file_ends).
class progress_scope {
public:
    progress_scope(progress& p, const input& file) : p_(p) { p_.file_begins(file); }
    ~progress_scope() { p_.file_ends(); }
    progress_scope(const progress_scope&) = delete;
    progress_scope& operator=(const progress_scope&) = delete;

private:
    progress& p_;
};

// Reads of `under` that move the progress line on (progress::reached) as
// far as each one reaches: for a file read beside its descriptor, whose
// position then says nothing of how far it was read. With the display
// off, get() is `under` itself.
class counted_reads {
public:
    counted_reads(source under, progress& p)
        : under_(std::move(under)), p_(p),
          counted_(source::reader(&read_callback, this, under_.size())) {}
    counted_reads(const counted_reads&) = delete;
    counted_reads& operator=(const counted_reads&) = delete;

    // Valid while this lives.
    source& get() { return p_.on() ? counted_ : under_; }

private:
    static std::int64_t read_callback(void* self, std::int64_t offset, unsigned char* into,
                                      std::size_t size) noexcept;

    source under_;
    progress& p_;
    source counted_;
};

}  // namespace edp::cli

#endif
