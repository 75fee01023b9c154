// A binary file object read at positions, for the core's positioned-read
// source, and the exception its calls raised, kept for after the scan.
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "binding.h"

namespace edprobe_python {

void kept_exception::take() {
    clear();
    PyErr_Fetch(&type_, &value_, &traceback_);
    PyErr_NormalizeException(&type_, &value_, &traceback_);
    if (traceback_ != nullptr && value_ != nullptr) PyException_SetTraceback(value_, traceback_);
}

void kept_exception::take_from(kept_exception& other) {
    clear();
    std::swap(type_, other.type_);
    std::swap(value_, other.value_);
    std::swap(traceback_, other.traceback_);
}

void kept_exception::raise() {
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
}

void kept_exception::clear() {
    Py_CLEAR(type_);
    Py_CLEAR(value_);
    Py_CLEAR(traceback_);
}

file_reader::file_reader(py::object file, py::object seek, py::object readinto, py::object read)
    : file_(std::move(file)),
      seek_(std::move(seek)),
      readinto_(std::move(readinto)),
      read_(std::move(read)) {}

std::unique_ptr<file_reader> file_reader::for_stream(py::object file) {
    // A method set to None is none (a subclass that takes one away).
    const auto method = [&file](const char* name) {
        if (PyObject_HasAttrString(file.ptr(), name) == 0) return py::object();
        py::object m = file.attr(name);
        return m.is_none() ? py::object() : m;
    };
    py::object read1 = method("read1");
    py::object read = method("read");
    py::object readinto = read ? py::object() : method("readinto");
    auto reader = std::make_unique<file_reader>(std::move(file), py::object(), std::move(readinto),
                                                std::move(read));
    reader->read1_ = std::move(read1);
    return reader;
}

std::int64_t file_reader::read_at(void* context, std::int64_t offset, unsigned char* into,
                                  std::size_t size) noexcept {
    auto* const self = static_cast<file_reader*>(context);
    return self->guarded([&] { return self->read(offset, into, size); });
}

std::int64_t file_reader::read_next(void* context, unsigned char* into, std::size_t size) noexcept {
    auto* const self = static_cast<file_reader*>(context);
    return self->guarded([&] { return static_cast<std::int64_t>(self->read_once(into, size)); });
}

template <class Read>
std::int64_t file_reader::guarded(Read read) noexcept {
    const PyGILState_STATE gil = PyGILState_Ensure();
    std::int64_t result;
    try {
        result = read();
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
        error_.take();
        result = -EIO;
    }
    PyGILState_Release(gil);
    return result;
}

void file_reader::release() {
    file_ = seek_ = readinto_ = read_ = read1_ = scratch_ = py::object();
    error_.clear();
}

std::int64_t file_reader::read(std::int64_t offset, unsigned char* into, std::size_t size) {
    // Between pieces: Ctrl-C (a signal handler that raises) stops the scan.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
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
                                        : read_copy(read_, into + got, size - got);
        if (n == 0) break;
        got += n;
    }
    position_ = offset + static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

std::size_t file_reader::read_once(unsigned char* into, std::size_t size) {
    // Before each read, which may wait for the stream: Ctrl-C stops the
    // spool, as it stops the scan of a path.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (read1_) {
        try {
            return read_copy(read1_, into, size);
        } catch (py::error_already_set& e) {
            // io.BufferedIOBase's own read1(), which a subclass left as it is.
            static PyObject* unsupported = nullptr;
            if (unsupported == nullptr) {
                unsupported =
                    py::object(py::module_::import("io").attr("UnsupportedOperation")).release().ptr();
            }
            if (!e.matches(unsupported)) throw;
            read1_ = py::object();
        }
    }
    if (read_) return read_copy(read_, into, size);
    return read_into(into, size);
}

namespace {

std::size_t checked_count(const py::object& got, std::size_t size, const char* what) {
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

}  // namespace

// readinto() fills a bytearray of ours, copied from after: the file object
// never sees the scan's own memory, so a view of it that the file object
// kept could not reach that memory once the scan is over.
std::size_t file_reader::read_into(unsigned char* into, std::size_t size) {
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

std::size_t file_reader::read_copy(const py::object& method, unsigned char* into,
                                   std::size_t size) {
    const char* const what = method.is(read1_) ? "read1" : "read";
    py::object got = method(py::int_(size));
    if (got.is_none()) return checked_count(got, size, what);
    if (PyUnicode_Check(got.ptr())) {
        PyErr_Format(PyExc_TypeError,
                     "edprobe: the file object's %s() returned str: open the file in "
                     "binary mode ('rb')",
                     what);
        throw py::error_already_set();
    }
    Py_buffer view;
    if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Format(PyExc_TypeError, "edprobe: the file object's %s() returned %.200s, not bytes",
                     what, Py_TYPE(got.ptr())->tp_name);
        throw py::error_already_set();
    }
    const auto n = static_cast<std::size_t>(view.len);
    if (n <= size && n > 0) std::memcpy(into, view.buf, n);
    PyBuffer_Release(&view);
    if (n > size) {
        PyErr_Format(PyExc_OSError, "edprobe: the file object's %s(%zu) returned %zu bytes", what,
                     size, n);
        throw py::error_already_set();
    }
    return n;
}

}  // namespace edprobe_python
