// The compiled half of the Python package edprobe: edition(), messages()
// and iter_messages() over a path, a buffer or a binary file object, on the
// scan core (scan/message_scan.h, scan/source.h) linked in statically.
//
// Every failure becomes a Python exception; nothing here ends the process.
// The GIL is released while the core scans. A file object is read through
// the core's positioned-read source, whose callback takes the GIL back for
// the calls into Python and keeps any exception they raise, to be raised
// again once the scan has stopped.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/message.h"
#include "scan/message_scan.h"
#include "scan/source.h"

namespace py = pybind11;

namespace {

// The named tuple Message(edition, start, length), made at import.
PyObject* message_type = nullptr;

py::object make_message(const edp::message& m) {
    py::tuple fields = py::make_tuple(m.edition, m.start, m.length);
    // What the named tuple's own _make does: tuple.__new__(Message, fields).
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(message_type),
                                         py::make_tuple(fields).ptr(), nullptr);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// Raises the OSError subclass for `err` (FileNotFoundError for ENOENT...),
// with errno, strerror and, when given, filename set.
[[noreturn]] void raise_errno(int err, PyObject* filename) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
    throw py::error_already_set();
}

[[noreturn]] void raise_type_error(py::handle given) {
    PyErr_Format(PyExc_TypeError,
                 "edprobe: expected a path (str or os.PathLike), a bytes-like object (bytes, "
                 "bytearray, memoryview, mmap, array, a C-contiguous NumPy array...) or a binary "
                 "file object with seek() and readinto() or read(), not %.200s",
                 Py_TYPE(given.ptr())->tp_name);
    throw py::error_already_set();
}

// An exception raised inside the read callback, kept until the scan has
// stopped and the GIL is held again.
class kept_exception {
public:
    kept_exception() = default;
    kept_exception(const kept_exception&) = delete;
    kept_exception& operator=(const kept_exception&) = delete;
    ~kept_exception() { clear(); }

    // Takes the exception now set in the interpreter. The GIL is held.
    void take() {
        clear();
        PyErr_Fetch(&type_, &value_, &traceback_);
        PyErr_NormalizeException(&type_, &value_, &traceback_);
        if (traceback_ != nullptr && value_ != nullptr) PyException_SetTraceback(value_, traceback_);
    }
    bool held() const { return type_ != nullptr; }
    // Takes what `other` holds, which then holds nothing.
    void take_from(kept_exception& other) {
        clear();
        std::swap(type_, other.type_);
        std::swap(value_, other.value_);
        std::swap(traceback_, other.traceback_);
    }
    // Sets it again in the interpreter and throws it. The GIL is held.
    [[noreturn]] void raise() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        throw py::error_already_set();
    }
    // Drops it. The GIL is held.
    void clear() {
        Py_CLEAR(type_);
        Py_CLEAR(value_);
        Py_CLEAR(traceback_);
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// A binary file object read at positions: seek() then readinto() (or read()
// when it has no readinto) until the size asked for or the end.
class file_reader {
public:
    file_reader(py::object file, py::object seek, py::object readinto, py::object read)
        : file_(std::move(file)),
          seek_(std::move(seek)),
          readinto_(std::move(readinto)),
          read_(std::move(read)) {}

    // The core's read_at_function. Takes the GIL for the calls into Python.
    static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* into,
                                std::size_t size) noexcept {
        auto* self = static_cast<file_reader*>(context);
        const PyGILState_STATE gil = PyGILState_Ensure();
        std::int64_t result;
        try {
            result = self->read(offset, into, size);
        } catch (py::error_already_set& e) {
            e.restore();
            result = -1;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            result = -1;
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "edprobe: unexpected failure reading a file object");
            result = -1;
        }
        if (result < 0) {
            self->error_.take();
            result = -EIO;
        }
        PyGILState_Release(gil);
        return result;
    }

    kept_exception& error() { return error_; }
    void set_position(std::int64_t at) { position_ = at; }

    // Drops the file object and its methods. The GIL is held.
    void release() {
        file_ = seek_ = readinto_ = read_ = scratch_ = py::object();
        error_.clear();
    }

private:
    std::int64_t read(std::int64_t offset, unsigned char* into, std::size_t size) {
        if (offset != position_) {
            position_ = -1;
            py::object at = seek_(offset);
            // A seek() that returns the new position must return this one.
            if (!at.is_none() && at.cast<std::int64_t>() != offset) {
                PyErr_Format(PyExc_OSError, "edprobe: the file object's seek(%lld) went to %S",
                             static_cast<long long>(offset), at.ptr());
                throw py::error_already_set();
            }
        }
        std::size_t got = 0;
        while (got < size) {
            const std::size_t n = readinto_ ? read_into(into + got, size - got)
                                            : read_copy(into + got, size - got);
            if (n == 0) break;
            got += n;
        }
        position_ = offset + static_cast<std::int64_t>(got);
        return static_cast<std::int64_t>(got);
    }

    // readinto() fills a bytearray of ours, copied from after: the file
    // object never sees the scan's own memory, so a view of it that the
    // file object kept could not reach that memory once the scan is over.
    std::size_t read_into(unsigned char* into, std::size_t size) {
        if (!scratch_ || static_cast<std::size_t>(PyByteArray_GET_SIZE(scratch_.ptr())) < size) {
            // A new one: the old one may still be lent out.
            scratch_ = py::reinterpret_steal<py::object>(
                PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
            if (!scratch_) throw py::error_already_set();
        }
        py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(scratch_.ptr()));
        if (!view) throw py::error_already_set();
        if (static_cast<std::size_t>(PyByteArray_GET_SIZE(scratch_.ptr())) != size) {
            view = view[py::slice(0, static_cast<py::ssize_t>(size), 1)];
        }
        py::object got = readinto_(view);
        const std::size_t n = checked_count(got, size, "readinto");
        std::memcpy(into, PyByteArray_AS_STRING(scratch_.ptr()), n);
        return n;
    }

    std::size_t read_copy(unsigned char* into, std::size_t size) {
        py::object got = read_(py::int_(size));
        if (got.is_none()) return checked_count(got, size, "read");
        if (PyUnicode_Check(got.ptr())) {
            PyErr_SetString(PyExc_TypeError,
                            "edprobe: the file object's read() returned str: open the file in "
                            "binary mode ('rb')");
            throw py::error_already_set();
        }
        Py_buffer view;
        if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Format(PyExc_TypeError,
                         "edprobe: the file object's read() returned %.200s, not bytes",
                         Py_TYPE(got.ptr())->tp_name);
            throw py::error_already_set();
        }
        const auto n = static_cast<std::size_t>(view.len);
        if (n <= size && n > 0) std::memcpy(into, view.buf, n);
        PyBuffer_Release(&view);
        if (n > size) {
            PyErr_Format(PyExc_OSError, "edprobe: the file object's read(%zu) returned %zu bytes",
                         size, n);
            throw py::error_already_set();
        }
        return n;
    }

    static std::size_t checked_count(const py::object& got, std::size_t size, const char* what) {
        if (got.is_none()) {
            // A non-blocking file with nothing to read now.
            errno = EAGAIN;
            PyErr_Format(PyExc_BlockingIOError,
                         "edprobe: the file object's %s() returned None: it is non-blocking "
                         "and had no data ready",
                         what);
            throw py::error_already_set();
        }
        const auto n = got.cast<long long>();
        if (n < 0 || static_cast<unsigned long long>(n) > size) {
            PyErr_Format(PyExc_OSError, "edprobe: the file object's %s() of %zu bytes returned %lld",
                         what, size, n);
            throw py::error_already_set();
        }
        return static_cast<std::size_t>(n);
    }

    py::object file_, seek_, readinto_, read_;
    py::object scratch_;  // a bytearray that readinto() fills
    std::int64_t position_ = -1;  // where the file stands, -1 when unknown
    kept_exception error_;
};

bool has_attr(py::handle obj, const char* name) { return PyObject_HasAttrString(obj.ptr(), name) != 0; }

// What a source argument is, with what it holds on to while it is scanned.
class input {
public:
    enum class kind { path, buffer, file };

    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input() { release(); }

    // Sorts `obj` into a path, a buffer or a file object, or raises. The
    // GIL is held. A file object is sized (and so moved to its end) here.
    static std::unique_ptr<input> from(py::handle obj) {
        std::unique_ptr<input> in(new input);
        if (PyUnicode_Check(obj.ptr())) {
            in->set_path(py::reinterpret_borrow<py::object>(obj));
        } else if (PyObject_CheckBuffer(obj.ptr())) {
            in->set_buffer(obj);
        } else if (has_attr(py::type::handle_of(obj), "__fspath__")) {
            py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(obj.ptr()));
            if (!name) throw py::error_already_set();
            if (PyBytes_Check(name.ptr())) {
                // os.fsdecode: what os.fsencode gives back exactly.
                name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                    PyBytes_AS_STRING(name.ptr()), PyBytes_GET_SIZE(name.ptr())));
                if (!name) throw py::error_already_set();
            }
            in->set_path(std::move(name));
        } else if (has_attr(obj, "seek") && (has_attr(obj, "readinto") || has_attr(obj, "read"))) {
            in->set_file(obj);
        } else {
            raise_type_error(obj);
        }
        return in;
    }

    kind what() const { return kind_; }
    PyObject* filename() const { return kind_ == kind::path ? filename_.ptr() : nullptr; }

    // The core's source for it, with `open_error` set for a path that could
    // not be opened. Runs without the GIL.
    edp::source source(int& open_error) {
        open_error = 0;
        switch (kind_) {
        case kind::path: {
            edp::source s = edp::source::open(path_.c_str());
            open_error = s.open_error();
            return s;
        }
        case kind::buffer:
            return edp::source::memory(view_.buf, static_cast<std::size_t>(view_.len));
        case kind::file:
            break;
        }
        return edp::source::reader(&file_reader::read_at, reader_.get(), file_size_);
    }

    // Moves out what the file object's calls raised, if anything, so that
    // it outlives release(). The GIL is held.
    void take_kept(kept_exception& into) {
        if (reader_) into.take_from(reader_->error());
    }

    // Lets go of the buffer and the file object. The GIL is held.
    void release() {
        if (has_view_) {
            PyBuffer_Release(&view_);
            has_view_ = false;
        }
        if (reader_) reader_->release();
        filename_ = py::object();
    }

private:
    input() = default;

    void set_path(py::object name) {
        kind_ = kind::path;
        py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(name.ptr()));
        if (!encoded) throw py::error_already_set();
        const char* bytes = PyBytes_AS_STRING(encoded.ptr());
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()));
        if (std::strlen(bytes) != size) {
            PyErr_SetString(PyExc_ValueError, "edprobe: embedded null byte in the path");
            throw py::error_already_set();
        }
        path_.assign(bytes, size);
        filename_ = std::move(name);
    }

    void set_buffer(py::handle obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
            if (PyErr_ExceptionMatches(PyExc_BufferError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_BufferError,
                             "edprobe: a %.200s given as the bytes to scan must be C-contiguous "
                             "(copy it first, e.g. with bytes())",
                             Py_TYPE(obj.ptr())->tp_name);
            }
            throw py::error_already_set();
        }
        has_view_ = true;
        kind_ = kind::buffer;
    }

    void set_file(py::handle obj) {
        static PyObject* text_base = nullptr;
        if (text_base == nullptr) {
            text_base = py::object(py::module_::import("io").attr("TextIOBase")).release().ptr();
        }
        const int is_text = PyObject_IsInstance(obj.ptr(), text_base);
        if (is_text < 0) throw py::error_already_set();
        if (is_text) {
            PyErr_Format(PyExc_TypeError,
                         "edprobe: %.200s is a text file: open the file in binary mode ('rb')",
                         Py_TYPE(obj.ptr())->tp_name);
            throw py::error_already_set();
        }
        auto file = py::reinterpret_borrow<py::object>(obj);
        if (has_attr(obj, "seekable")) {
            if (!file.attr("seekable")().cast<bool>()) raise_unseekable(obj, nullptr);
        }
        py::object size;
        try {
            size = file.attr("seek")(0, 2);
        } catch (py::error_already_set& e) {
            // OSError (ESPIPE), io.UnsupportedOperation, or the ValueError of
            // a file that says it can seek but cannot (fsspec's streaming
            // HTTP file); a closed file's ValueError stays as it is.
            const bool closed = has_attr(obj, "closed") && file.attr("closed").cast<bool>();
            if (closed || !(e.matches(PyExc_OSError) || e.matches(PyExc_ValueError))) throw;
            e.restore();
            raise_unseekable(obj, "its seek(0, 2) failed");
        }
        if (size.is_none() && has_attr(obj, "tell")) size = file.attr("tell")();
        std::int64_t length = edp::unknown_size;
        if (!size.is_none()) {
            length = size.cast<std::int64_t>();
            if (length < 0) {
                PyErr_Format(PyExc_OSError, "edprobe: the file object's seek(0, 2) returned %lld",
                             static_cast<long long>(length));
                throw py::error_already_set();
            }
        }
        py::object readinto = has_attr(obj, "readinto") ? file.attr("readinto") : py::object();
        py::object read = readinto ? py::object() : file.attr("read");
        reader_ = std::make_unique<file_reader>(file, file.attr("seek"), std::move(readinto),
                                                std::move(read));
        reader_->set_position(length);
        file_size_ = length;
        kind_ = kind::file;
    }

    // Raises io.UnsupportedOperation for a file object that cannot seek,
    // chained to the exception now set, if any.
    [[noreturn]] static void raise_unseekable(py::handle obj, const char* why) {
        py::object cause;
        if (PyErr_Occurred()) {
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            PyErr_NormalizeException(&type, &value, &traceback);
            if (traceback != nullptr) PyException_SetTraceback(value, traceback);
            cause = py::reinterpret_steal<py::object>(value);
            Py_XDECREF(type);
            Py_XDECREF(traceback);
        }
        py::object unsupported = py::module_::import("io").attr("UnsupportedOperation");
        py::object error = unsupported(py::str(
            "edprobe: the file object ({}) cannot seek{}: the scan reads at positions. Read it "
            "into bytes, or copy it to a file, first")
                                           .format(Py_TYPE(obj.ptr())->tp_name,
                                                   why ? py::str(" ({})").format(why) : py::str("")));
        if (cause) PyException_SetCause(error.ptr(), cause.release().ptr());
        PyErr_SetObject(unsupported.ptr(), error.ptr());
        throw py::error_already_set();
    }

    kind kind_ = kind::path;
    std::string path_;
    py::object filename_;
    Py_buffer view_{};
    bool has_view_ = false;
    std::unique_ptr<file_reader> reader_;
    std::int64_t file_size_ = edp::unknown_size;
};

// A started scan of one source.
class scan_state {
public:
    // Sorts the argument and opens a path, raising what opening it raised.
    // The GIL is held on entry and released while a path is opened.
    explicit scan_state(py::handle obj) : in_(input::from(obj)) {
        int open_error = 0;
        {
            py::gil_scoped_release nogil;
            scan_.emplace(in_->source(open_error));
        }
        if (open_error != 0) {
            scan_.reset();
            raise_errno(open_error, in_->filename());
        }
    }
    scan_state(const scan_state&) = delete;
    scan_state& operator=(const scan_state&) = delete;

    // The next message, or false. Runs without the GIL.
    bool next(edp::message& found) noexcept { return scan_ && scan_->next(found); }

    // Once next() has returned false: raises the file object's exception or
    // the read error, if there was one, after letting go of the source.
    // The GIL is held.
    void finish() {
        const int error = scan_ ? scan_->error() : 0;
        scan_.reset();
        kept_exception kept;
        in_->take_kept(kept);
        py::object filename = py::reinterpret_borrow<py::object>(in_->filename());
        in_->release();
        if (kept.held()) kept.raise();
        if (error != 0) raise_errno(error, filename.ptr());
    }

    // Lets go of everything. The GIL is held.
    void close() {
        scan_.reset();
        in_->release();
    }

private:
    std::unique_ptr<input> in_;
    std::optional<edp::message_scan> scan_;
};

int edition(py::handle source) {
    scan_state scan(source);
    edp::message first;
    bool found;
    {
        py::gil_scoped_release nogil;
        found = scan.next(first);
    }
    if (found) {
        scan.close();
        return first.edition;
    }
    scan.finish();
    return 0;
}

py::list messages(py::handle source) {
    scan_state scan(source);
    std::vector<edp::message> found;
    {
        py::gil_scoped_release nogil;
        edp::message m;
        while (scan.next(m)) found.push_back(m);
    }
    scan.finish();
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = make_message(found[i]);
    return out;
}

// The lazy form: each next() scans on to the next message.
class message_iterator {
public:
    explicit message_iterator(py::handle source) : scan_(std::make_unique<scan_state>(source)) {}

    py::object next() {
        if (!scan_) throw py::stop_iteration();
        if (busy_) {
            PyErr_SetString(PyExc_ValueError, "edprobe: iterator already executing");
            throw py::error_already_set();
        }
        busy_ = true;
        edp::message m;
        bool found;
        {
            py::gil_scoped_release nogil;
            found = scan_->next(m);
        }
        busy_ = false;
        if (found) return make_message(m);
        std::unique_ptr<scan_state> done = std::move(scan_);
        done->finish();
        throw py::stop_iteration();
    }

    // Stops the scan and lets go of the source.
    void close() {
        if (busy_) {
            PyErr_SetString(PyExc_ValueError, "edprobe: iterator already executing");
            throw py::error_already_set();
        }
        if (scan_) scan_->close();
        scan_.reset();
    }

private:
    std::unique_ptr<scan_state> scan_;
    bool busy_ = false;
};

constexpr const char* source_doc = R"(
``source`` is one of:

- a path: ``str`` or ``os.PathLike`` (a name in bytes from ``__fspath__``
  goes through ``os.fsdecode``). The file is opened and closed here.
- the bytes themselves: ``bytes`` or any C-contiguous object with the buffer
  protocol (``bytearray``, ``memoryview``, ``mmap.mmap``, ``array.array``, a
  NumPy array), scanned in place without a copy. A ``bytes`` object is data,
  never a file name.
- a binary file object with ``seek()`` and ``readinto()`` or ``read()``: an
  open file, ``io.BytesIO``, an fsspec file (HTTP, S3...). It must be able to
  seek; it is read from offset 0 at the positions the scan needs, and its
  position afterwards is unspecified.

Raises the ``OSError`` subclass for the errno when a path cannot be opened
(``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``...), with
``errno`` and ``filename`` set; ``OSError`` when a read fails (or whatever
the file object's own methods raised); ``io.UnsupportedOperation`` for a file
object that cannot seek, before anything is read; ``TypeError`` for anything
else.)";

}  // namespace

PYBIND11_MODULE(_edprobe, m) {
    // The docstrings carry their own signature lines.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The compiled core of edprobe: import edprobe instead.";
    m.attr("__version__") = EDPROBE_VERSION;

    py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    py::object message = namedtuple("Message", py::make_tuple("edition", "start", "length"),
                                    py::arg("module") = "edprobe");
    message.attr("__doc__") =
        "A verifiable GRIB message of a source: its edition (1 or 2), the offset of its\n"
        "\"GRIB\" (start) and its total length in octets, as Python ints (64 bits and all).";
    message_type = message.inc_ref().ptr();
    m.attr("Message") = message;

    m.def("edition", &edition, py::arg("source"), py::pos_only(),
          (std::string("edition(source, /) -> int\n\n"
                       "The GRIB edition of the first verifiable message of `source`: 1 or 2, or "
                       "0 when it holds none. The same answer as the C library's edprobe(), but "
                       "an error raises instead of ending the process.\n") +
           source_doc)
              .c_str());
    m.def("messages", &messages, py::arg("source"), py::pos_only(),
          (std::string("messages(source, /) -> list[Message]\n\n"
                       "Every verifiable GRIB message of `source`, in order, as Message(edition, "
                       "start, length): what `edprobe --all` lists. Each next message is looked "
                       "for from the end of the one before, so message bodies are not read.\n") +
           source_doc)
              .c_str());

    py::class_<message_iterator>(m, "MessageIterator",
                                 "The messages of a source, scanned one at a time: see "
                                 "iter_messages().")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &message_iterator::next)
        .def("close", &message_iterator::close,
             "Stops the scan and lets go of the source (a buffer, a file object).");

    m.def(
        "iter_messages", [](py::handle source) { return message_iterator(source); },
        py::arg("source"), py::pos_only(),
        (std::string("iter_messages(source, /) -> Iterator[Message]\n\n"
                     "The messages of messages(source), found lazily: each step scans on to the "
                     "next message. The source's type is checked, and a path opened, at once; a "
                     "read error is raised after the messages found before it. A buffer or file "
                     "object is kept until the end is reached or close() is called.\n") +
         source_doc)
            .c_str());
}
