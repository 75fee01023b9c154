// What the parts of the compiled module edprobe._edprobe share: the Message
// type, raising errors, an exception kept across a scan, the sorted source
// argument and a started scan. One file per part, as each type's own:
//   module.cpp            the module init, the Message type, the docstrings
//   input.cpp             what a source argument is (path, buffer, file object)
//   file_reader.cpp       a binary file object read at positions
//   interrupt_check.cpp   Ctrl-C, tested before each piece of a path
//   scan.cpp              a started scan; edition() and messages()
//   message_iterator.cpp  iter_messages() and its iterator
//   read_cache.cpp        a file object's reads kept for the field reader
//   fields.cpp            the Field type's records; fields()
//   field_iterator.cpp    iter_fields() and its iterator
//   check.cpp             the Problem and summary types; the check behind check()
//
// Every failure becomes a Python exception; nothing here ends the process.
// The GIL is released while the core scans. A file object is read through
// the core's positioned-read source, whose callback takes the GIL back for
// the calls into Python and keeps any exception they raise, to be raised
// again once the scan has stopped.
#ifndef EDPROBE_PYTHON_BINDING_H
#define EDPROBE_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/problem.h"
#include "fields/fields.h"
#include "fields/head_reads.h"
#include "scan/message.h"
#include "scan/message_scan.h"
#include "scan/source.h"
#include "stream/spool.h"

namespace edprobe_python {

namespace py = pybind11;

// --- module.cpp

// A Message(edition, start, length) named tuple.
py::object make_message(const edp::message& m);

// Raises the OSError subclass for `err` (FileNotFoundError for ENOENT...),
// with errno, strerror and, when given, filename set.
[[noreturn]] void raise_errno(int err, PyObject* filename);

// The ident of Python's main thread (threading.main_thread().ident), where
// signal handlers run.
unsigned long main_thread_ident();

// What every function says of its source argument.
extern const char* const source_doc;

// A Field named tuple: the message's number in the source (from 1), the
// field's number in it (from 1), the message's start, length and edition,
// every key of field_key_names (None when absent), and the problem (None,
// or why the walk over the message's sections stopped). `keys` null gives
// every key None.
py::object make_field(const edp::message& m, std::int64_t message_number, std::int32_t field_number,
                      const edp::field* keys, const char* problem);

// --- file_reader.cpp

// An exception raised inside a read callback, kept until the scan has
// stopped and the GIL is held again.
class kept_exception {
public:
    kept_exception() = default;
    kept_exception(const kept_exception&) = delete;
    kept_exception& operator=(const kept_exception&) = delete;
    ~kept_exception() { clear(); }

    // Takes the exception now set in the interpreter. The GIL is held.
    void take();
    bool held() const { return type_ != nullptr; }
    // Takes what `other` holds, which then holds nothing.
    void take_from(kept_exception& other);
    // Sets it again in the interpreter and throws it. The GIL is held.
    [[noreturn]] void raise();
    // Drops it. The GIL is held.
    void clear();

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// A binary file object read at positions: seek() then readinto() (or read()
// when it has no readinto) until the size asked for or the end. Or a file
// object that cannot seek, read from where it stands for the spool (see
// for_stream).
class file_reader {
public:
    file_reader(py::object file, py::object seek, py::object readinto, py::object read);

    // A stream's reader: read1() where it has one (a buffered file: at most
    // one read of what lies beneath, after what its buffer holds), else
    // read() (a raw file, as open(..., buffering=0) gives, reads once), else
    // readinto(), so that a read gives what has arrived. Its descriptor is
    // never read directly: a buffered file may hold bytes that a read of
    // the descriptor would skip. The GIL is held.
    static std::unique_ptr<file_reader> for_stream(py::object file);

    // The core's read_at_function. Takes the GIL for the calls into Python.
    static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* into,
                                std::size_t size) noexcept;

    // The spool's edp::stream_read_function over a reader of for_stream():
    // one call of read1(), read() or readinto(), what it gave. Takes the GIL
    // for the call; a read() that waits until it has all it was asked for
    // still gives the right answers, only later.
    static std::int64_t read_next(void* context, unsigned char* into, std::size_t size) noexcept;

    kept_exception& error() { return error_; }
    void set_position(std::int64_t at) { position_ = at; }

    // Drops the file object and its methods. The GIL is held.
    void release();

private:
    template <class Read>
    std::int64_t guarded(Read read) noexcept;
    std::int64_t read(std::int64_t offset, unsigned char* into, std::size_t size);
    std::size_t read_once(unsigned char* into, std::size_t size);
    std::size_t read_into(unsigned char* into, std::size_t size);
    std::size_t read_copy(const py::object& method, unsigned char* into, std::size_t size);

    py::object file_, seek_, readinto_, read_;
    py::object read1_;  // a stream's read1(), while it has a working one
    py::object scratch_;  // a bytearray that readinto() fills
    std::int64_t position_ = -1;  // where the file stands, -1 when unknown
    kept_exception error_;
};

// --- read_cache.cpp

// A file object's reads, kept: the last `block_count` of them, each read
// made for at least fill() bytes (up to the end of the source when its size
// is known), and a read served from one that holds it. It stands in front
// of the file object, where each read is a call into Python and, over HTTP,
// a request; the field reader reads through edp::head_reads in front of it,
// as every caller of edp::read_fields does. What it adds to head_reads:
// the scan's chunks are kept, so the fields of the messages in the first
// one cost no request; the check reads each message's trailer with its
// follower's head block (check_fill in check.cpp); and an index's lines,
// read at their offsets, are served from one read of index_fill bytes
// when they lie close together.
class read_cache {
public:
    // A read of the head_reads block is what the field reader and the
    // scan's small reads through it ask for.
    static constexpr std::size_t default_fill = edp::head_reads::block;
    static constexpr std::size_t block_count = 4;

    read_cache(edp::read_at_function underlying, void* context, std::int64_t size);

    // The core's read_at_function.
    static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* into,
                                std::size_t size) noexcept;

    void set_fill(std::size_t fill) { fill_ = fill; }

private:
    struct block {
        std::int64_t offset = 0;
        std::vector<unsigned char> bytes;
        bool ends_source = false;  // the source ends where `bytes` does
        bool valid = false;
        std::uint64_t used = 0;
    };
    std::int64_t read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;

    edp::read_at_function read_;
    void* context_;
    std::int64_t size_;
    std::size_t fill_ = default_fill;
    std::uint64_t clock_ = 0;
    block blocks_[block_count];
};

// --- interrupt_check.cpp

// A path is scanned as the core scans an OS file (with the read-ahead of far
// trailers), and before each piece of it the core asks this test whether a
// signal that Python handles (Ctrl-C) has come: a scan of /dev/zero or of a
// huge file without GRIB then stops within a piece of the interrupt. The
// test takes the GIL for a moment, in the main thread alone (where Python
// runs signal handlers), at most once per check_interval, so that a scan on
// the main thread does not wait for the GIL at every piece while other
// threads run Python.
class interrupt_check {
public:
    static constexpr auto check_interval = std::chrono::milliseconds(50);

    interrupt_check();
    interrupt_check(const interrupt_check&) = delete;
    interrupt_check& operator=(const interrupt_check&) = delete;

    // The core's test before each piece. A signal handler that raised stops
    // the scan with EINTR, its exception kept.
    edp::piece_check for_scan() noexcept { return {&interrupt_check::check, this}; }

    kept_exception& error() { return error_; }

private:
    static int check(void* context) noexcept;

    bool main_thread_;
    std::chrono::steady_clock::time_point next_check_;
    kept_exception error_;
};

// --- input.cpp

// _use_package (the package's parts that reading a file object needs,
// handed down at import) and _source_kind (the one sort of a source).
void init_input(py::module_& m);

// Warns (edprobe._warning.warn_of_failure: an IncompleteWarning) of a
// failed candidate a listing met, `p` as the check names it; `filename`
// null for a source that is no path. The GIL is held; raises what the
// warning raises (an error under -W error).
void warn_of_failure(PyObject* filename, const edp::check_problem& p);
// The arguments of that warning, as a tuple, and the warning of them.
py::tuple failure_arguments(PyObject* filename, const edp::check_problem& p);
void warn_of_failure(const py::tuple& arguments);
// The arguments of the last warning of a source that holds more than the
// listing warns of: `untold` more (kind None).
py::tuple more_failures_arguments(PyObject* filename, std::int64_t untold);

// What a source argument is, with what it holds on to while it is scanned.
class input {
public:
    enum class kind { path, buffer, file };

    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input() { release(); }

    // Sorts `obj` into a path, a buffer or a file object, or raises. The
    // GIL is held. A file object is sized (and so moved to its end) here.
    static std::unique_ptr<input> from(py::handle obj);

    kind what() const { return kind_; }
    PyObject* filename() const { return kind_ == kind::path ? filename_.ptr() : nullptr; }

    // The core's source for it, with `open_error` set for a path that could
    // not be opened. Runs without the GIL. With `cached`, a file object is
    // read through a read_cache.
    edp::source source(int& open_error, bool cached = false);

    // A second source of the same bytes, for the field reader beside the
    // scan: the path opened again, the same buffer, the same file object
    // through the same cache. Call after source(). Runs without the GIL.
    edp::source second_source(int& open_error);

    // The cache of source(..., true) for a file object, else null.
    read_cache* cache() const { return cache_.get(); }

    // Whether source() gives bytes as they arrive (a stream, spooled).
    bool arrives() const { return stream_; }

    // A path that names a FIFO (or a socket) is opened here as a binary
    // file object and read as a stream, as one given open would be: the
    // field reader cannot open it a second time for reads of its own. The
    // GIL is held; Python's open() lets go of it while it waits for a
    // writer.
    void open_if_fifo();

    // The test a scan of it makes before each piece, or null (a buffer is
    // not read in pieces; a file object's reader tests at each read).
    interrupt_check* interrupts() const { return interrupts_.get(); }

    // Moves out what the file object's calls raised, if anything, so that
    // it outlives release(); else the OSError of a stream's spool that
    // failed (its folder, its limit). The GIL is held.
    void take_kept(kept_exception& into);

    // Lets go of the buffer and the file object. The GIL is held.
    void release();

private:
    input() = default;
    void set_path(py::object name);
    void set_buffer(py::handle obj);
    void set_file(py::handle obj);
    // A file object that cannot seek, read through a spool (stream/spool.h)
    // whose reads of the stream are file_reader::read_next.
    void set_stream(py::object stream);

    kind kind_ = kind::path;
    std::string path_;
    py::object filename_;
    Py_buffer view_{};
    bool has_view_ = false;
    std::unique_ptr<file_reader> reader_;
    std::unique_ptr<read_cache> cache_;
    std::unique_ptr<interrupt_check> interrupts_;
    std::unique_ptr<edp::spool> spool_;  // over reader_, for a stream
    bool stream_ = false;  // a file object that cannot seek, read through spool_
    py::object opened_;  // the file object open_if_fifo() opened, closed by release()
    std::int64_t file_size_ = edp::unknown_size;
};

// --- scan.cpp

// A started scan of one source.
class scan_state {
public:
    // Sorts the argument and opens a path, raising what opening it raised.
    // The GIL is held on entry and released while a path is opened. With
    // `for_fields`, read_fields() may be called: a path is opened twice, a
    // file object read through a read_cache, and the field reader reads
    // through a head_reads (over a file object that can seek, the scan's
    // small reads too, so that the read at one message's end brings the
    // next one's head). With `listing`, the messages cut short or without
    // their end that the scan meets are held for warn() (see
    // edp::listed_failures): what a listing warns of.
    explicit scan_state(py::handle obj, bool for_fields = false, bool listing = false);
    scan_state(const scan_state&) = delete;
    scan_state& operator=(const scan_state&) = delete;

    // The next message, or false. Runs without the GIL.
    bool next(edp::message& found) noexcept;

    // Warns of the failed candidates held since the last call, in order,
    // and forgets them; with `into` not None (a list), appends to it
    // instead, for each, the arguments of the warning
    // (edprobe._warning.warn_of_failure). Past max_warned of a source, one
    // last warning says how many more there are, once the scan is done.
    // The GIL is held; raises what a warning raises.
    void warn(py::handle into = py::none());

    // The fields of `found`, a message next() gave (see edp::read_fields).
    // Runs without the GIL. False when the scan must stop: Ctrl-C came
    // (tested before each message of a path, as before each piece of the
    // scan) or a read failed; then next() gives nothing more and finish()
    // raises.
    bool read_fields(const edp::message& found, edp::message_fields& out) noexcept;

    // Once next() has returned false: raises the file object's exception or
    // the read error, if there was one, after letting go of the source.
    // The GIL is held.
    void finish();

    // finish(), but the exception is returned (None when there was none).
    py::object end();

    // Lets go of everything. The GIL is held.
    void close();

private:
    std::unique_ptr<input> in_;
    std::optional<edp::source> fields_from_;
    std::unique_ptr<edp::head_reads> heads_;  // over fields_from_
    std::optional<edp::source> head_source_;
    std::optional<edp::message_scan> scan_;  // through heads_ for a file object: goes first
    int fields_error_ = 0;
    // With `listing`: the failures met, the first max_warned of them held
    // for warn() until it is called.
    static constexpr std::int64_t max_warned = 100;
    static bool hold(void* self, const edp::check_problem& p) noexcept;
    std::unique_ptr<edp::listed_failures> failures_;
    std::vector<edp::check_problem> to_warn_;
    bool untold_warned_ = false;
    bool scanned_ = false;  // next() has returned false
    py::object warn_name_;  // the path, for the warnings, kept past release()
};

void init_scan(py::module_& m);

// What the lazy iterators share: a scan stepped without the GIL, refused
// while another thread is inside a step, and finished at its end, which
// raises what ended it (a file object's exception, a read error).
class lazy_scan {
public:
    explicit lazy_scan(py::handle source, bool for_fields = false)
        : scan_(std::make_unique<scan_state>(source, for_fields, true)) {}

    // Runs step(scan) without the GIL. True when it found something; false
    // once the scan is done, after finishing it.
    template <class Step>
    bool advance(Step step) {
        if (!scan_) return false;
        refuse_if_busy();
        busy_ = true;
        bool found;
        {
            py::gil_scoped_release nogil;
            found = step(*scan_);
        }
        busy_ = false;
        if (found) {
            scan_->warn();
            return true;
        }
        std::unique_ptr<scan_state> done = std::move(scan_);
        done->warn();
        done->finish();
        return false;
    }

    // Stops the scan and lets go of the source.
    void close() {
        refuse_if_busy();
        if (scan_) scan_->close();
        scan_.reset();
    }

private:
    // Another thread is in a step, without the GIL.
    void refuse_if_busy() const {
        if (busy_) {
            PyErr_SetString(PyExc_ValueError, "edprobe: iterator already executing");
            throw py::error_already_set();
        }
    }

    std::unique_ptr<scan_state> scan_;
    bool busy_ = false;
};

// Binds the lazy iterator type T as `type_name`, with next() and close(),
// and the function `name` that makes one over a source (`doc`, followed by
// what a source may be).
template <class T>
void bind_lazy(py::module_& m, const char* type_name, const char* type_doc, const char* name,
               const char* doc) {
    py::class_<T>(m, type_name, type_doc)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &T::next)
        .def("close", &T::close,
             "Stops the scan and lets go of the source (a buffer, a file object).");
    m.def(
        name, [](py::handle source) { return T(source); }, py::arg("source"), py::pos_only(),
        (std::string(doc) + source_doc).c_str());
}

// --- message_iterator.cpp

void init_message_iterator(py::module_& m);

// --- fields.cpp

// Appends the records of one message's fields to `out`: one Field per field
// read, then, when the walk stopped (or found no field), one more with
// every key None and the problem, numbered as the field it was in.
void add_field_records(py::list& out, const edp::message& m, std::int64_t message_number,
                       const edp::message_fields& read);

void init_fields(py::module_& m);

// --- field_iterator.cpp

void init_field_iterator(py::module_& m);

// --- check.cpp

void init_check(py::module_& m);

// --- judge.cpp

void init_judge(py::module_& m);

// --- values.cpp

void init_values(py::module_& m);

}  // namespace edprobe_python

#endif
