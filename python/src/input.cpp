// What a source argument is: a path, the bytes themselves (the buffer
// protocol) or a binary file object, sorted in this order (the package's one
// sort, which its Python parts ask for through _source_kind), with what each
// holds on to while it is scanned; a file object that cannot seek, read
// through the spool the tool reads its streams through; and the package's
// parts that reading a file object needs, which the package hands down at
// import.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "binding.h"

namespace edprobe_python {

namespace {

bool has_attr(py::handle obj, const char* name) { return PyObject_HasAttrString(obj.ptr(), name) != 0; }

enum class sorted_as { path, buffer, file, other };

// A str, then the buffer protocol (so that bytes are data, never a name,
// even from a type that has __fspath__ too), then os.PathLike, then a file
// object.
sorted_as sort(py::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return sorted_as::path;
    if (PyObject_CheckBuffer(obj.ptr())) return sorted_as::buffer;
    if (has_attr(py::type::handle_of(obj), "__fspath__")) return sorted_as::path;
    if (has_attr(obj, "seek") && (has_attr(obj, "readinto") || has_attr(obj, "read")))
        return sorted_as::file;
    return sorted_as::other;
}

// The package's parts, handed down by _use_package: edprobe/_http.py's
// check_file, edprobe/_warning.py's warn_of_cache and warn_of_failure. Held
// for the life of the process, as the module's types are.
struct package_parts {
    PyObject* check_http_file = nullptr;
    PyObject* warn_of_cache = nullptr;
    PyObject* warn_of_failure = nullptr;
} parts;

py::object part(PyObject* given, const char* name) {
    if (given == nullptr) {
        PyErr_Format(PyExc_RuntimeError,
                     "edprobe: the compiled module has not been given the package's %s: import "
                     "edprobe, which gives it at import",
                     name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(given);
}

void use_package(py::object check_http_file, py::object warn_of_cache, py::object warn_of_failure) {
    for (PyObject** held : {&parts.check_http_file, &parts.warn_of_cache, &parts.warn_of_failure}) {
        Py_XDECREF(*held);
        *held = nullptr;
    }
    parts.check_http_file = check_http_file.release().ptr();
    parts.warn_of_cache = warn_of_cache.release().ptr();
    parts.warn_of_failure = warn_of_failure.release().ptr();
}

py::object source_kind(py::handle obj) {
    switch (sort(obj)) {
    case sorted_as::path: return py::str("path");
    case sorted_as::buffer: return py::str("data");
    case sorted_as::file: return py::str("file");
    case sorted_as::other: break;
    }
    return py::none();
}

[[noreturn]] void raise_type_error(py::handle given) {
    PyErr_Format(PyExc_TypeError,
                 "edprobe: source must be a path (str or os.PathLike), a bytes-like object (bytes, "
                 "bytearray, memoryview, mmap, array, a C-contiguous NumPy array...) or a binary "
                 "file object with seek() and readinto() or read(), not %.200s",
                 Py_TYPE(given.ptr())->tp_name);
    throw py::error_already_set();
}

// Where a stream's spool makes its file: Python's own temporary folder, as
// tempfile.gettempdir() names it (tempfile.tempdir where a program set it,
// else TMPDIR, TEMP or TMP, else the first of the platform's folders that
// takes a file), asked only once a stream runs past what the spool holds in
// memory, so that a small stream needs none. What gettempdir() raised is
// kept in the stream's reader, as its reads' exceptions are.
edp::temporary_folder python_temporary_folder(void* reader) noexcept {
    const PyGILState_STATE gil = PyGILState_Ensure();
    edp::temporary_folder folder;
    try {
        const py::object dir = py::module_::import("tempfile").attr("gettempdir")();
        const py::bytes encoded = py::module_::import("os").attr("fsencode")(dir);
        folder.path = std::string(encoded);
        folder.shown = folder.path;
    } catch (py::error_already_set& e) {
        e.restore();
        static_cast<file_reader*>(reader)->error().take();
        folder = {};
    } catch (...) {
        PyErr_NoMemory();
        static_cast<file_reader*>(reader)->error().take();
        folder = {};
    }
    PyGILState_Release(gil);
    return folder;
}

// The OSError of a spool that failed for a reason of its own (its folder,
// its limit), with the folder as its filename, set in the interpreter.
void set_spool_error(const edp::spool_failure& f) {
    const std::string spooled = "edprobe: a stream longer than " +
                                std::to_string(edp::spool_memory) +
                                " bytes is spooled to a file in the temporary folder (TMPDIR or "
                                "tempfile.tempdir names it)";
    std::string message;
    int code = f.error;
    switch (f.what) {
    case edp::spool_failure::cause::spool_folder:
        message = spooled + ": " + std::strerror(f.error);
        break;
    case edp::spool_failure::cause::spool_folder_not_writable:
        // The folder is there: what creating a file in it said (ENOENT in
        // /proc, say) would make this FileNotFoundError.
        message = spooled + ": not a writable folder (" + std::strerror(f.error) + ")";
        if (code == ENOENT || code == ENOTDIR) code = EACCES;
        break;
    case edp::spool_failure::cause::no_spool_folder:
        message = spooled + ", and there is none";
        break;
    case edp::spool_failure::cause::spool_limit:
        message = "edprobe: the stream is longer than the spool's limit of " +
                  std::to_string(f.limit) +
                  " bytes: what memory holds, and half of what the temporary folder had free";
        break;
    case edp::spool_failure::cause::input:
        message = std::strerror(f.error);
        break;
    }
    py::object filename = py::none();
    if (!f.path.empty()) {
        filename = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
            f.path.data(), static_cast<Py_ssize_t>(f.path.size())));
        if (!filename) throw py::error_already_set();
    }
    // OSError(errno, ...) is the subclass for the errno (FileNotFoundError...).
    const py::object error =
        py::reinterpret_borrow<py::object>(PyExc_OSError)(code, message, filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

void input::take_kept(kept_exception& into) {
    if (reader_) into.take_from(reader_->error());
    if (interrupts_ && interrupts_->error().held()) into.take_from(interrupts_->error());
    if (into.held() || !spool_) return;
    const edp::spool_failure& f = spool_->failure();
    if (!f.failed() || f.what == edp::spool_failure::cause::input) return;
    set_spool_error(f);
    into.take();
}

std::unique_ptr<input> input::from(py::handle obj) {
    std::unique_ptr<input> in(new input);
    const sorted_as as = sort(obj);
    if (as == sorted_as::path && PyUnicode_Check(obj.ptr())) {
        in->set_path(py::reinterpret_borrow<py::object>(obj));
    } else if (as == sorted_as::buffer) {
        in->set_buffer(obj);
    } else if (as == sorted_as::path) {
        py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(obj.ptr()));
        if (!name) throw py::error_already_set();
        if (PyBytes_Check(name.ptr())) {
            // os.fsdecode: what os.fsencode gives back exactly.
            name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                PyBytes_AS_STRING(name.ptr()), PyBytes_GET_SIZE(name.ptr())));
            if (!name) throw py::error_already_set();
        }
        in->set_path(std::move(name));
    } else if (as == sorted_as::file) {
        in->set_file(obj);
    } else {
        raise_type_error(obj);
    }
    return in;
}

edp::source input::source(int& open_error, bool cached) {
    open_error = 0;
    switch (kind_) {
    case kind::path:
    {
        edp::source file = edp::source::open(path_.c_str());
        open_error = file.open_error();
        interrupts_ = std::make_unique<interrupt_check>();
        return file;
    }
    case kind::buffer:
        return edp::source::memory(view_.buf, static_cast<std::size_t>(view_.len));
    case kind::file:
        break;
    }
    // A stream is scanned as it arrives: its spool gives what has arrived.
    // No read_cache over it: the cache's larger reads would wait for bytes
    // past the message that the scan has found.
    if (stream_) return edp::source::arriving(&edp::spool::read_arrived_callback, spool_.get());
    if (cached) {
        cache_ = std::make_unique<read_cache>(&file_reader::read_at, reader_.get(), file_size_);
        return edp::source::reader(&read_cache::read_at, cache_.get(), file_size_);
    }
    return edp::source::reader(&file_reader::read_at, reader_.get(), file_size_);
}

edp::source input::second_source(int& open_error) {
    open_error = 0;
    switch (kind_) {
    case kind::path:
    {
        edp::source file = edp::source::open(path_.c_str());
        open_error = file.open_error();
        return file;
    }
    case kind::buffer:
        return edp::source::memory(view_.buf, static_cast<std::size_t>(view_.len));
    case kind::file:
        break;
    }
    // The field reader reads a message that the scan found, whose bytes the
    // spool holds: full reads, which never wait.
    if (stream_) return edp::source::reader(&edp::spool::read_at_callback, spool_.get(), file_size_);
    if (cache_) return edp::source::reader(&read_cache::read_at, cache_.get(), file_size_);
    return edp::source::reader(&file_reader::read_at, reader_.get(), file_size_);
}

void input::set_stream(py::object stream) {
    reader_ = file_reader::for_stream(std::move(stream));
    spool_ = edp::spool::start(&file_reader::read_next, reader_.get(), 0);
    if (!spool_) throw std::bad_alloc();
    spool_->folder_from(&python_temporary_folder, reader_.get());
    file_size_ = edp::unknown_size;
    kind_ = kind::file;
    stream_ = true;
}

void input::open_if_fifo() {
    if (kind_ != kind::path) return;
    py::object st;
    try {
        st = py::module_::import("os").attr("stat")(filename_);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return;  // the scan's own open tells why
    }
    py::module_ stat = py::module_::import("stat");
    const py::object mode = st.attr("st_mode");
    if (!stat.attr("S_ISFIFO")(mode).cast<bool>() && !stat.attr("S_ISSOCK")(mode).cast<bool>()) return;
    py::object name = filename_;
    opened_ = py::module_::import("io").attr("open")(name, "rb", py::arg("buffering") = 0);
    set_stream(opened_);
}

void input::release() {
    if (has_view_) {
        PyBuffer_Release(&view_);
        has_view_ = false;
    }
    // The spool's copy goes now (its file closed, and so gone), before the
    // reader it reads through.
    spool_.reset();
    if (reader_) reader_->release();
    cache_.reset();
    interrupts_.reset();
    if (opened_) {
        try {
            opened_.attr("close")();
        } catch (py::error_already_set&) {
        }
        opened_ = py::object();
    }
    filename_ = py::object();
}

void input::set_path(py::object name) {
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

void input::set_buffer(py::handle obj) {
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

void input::set_file(py::handle obj) {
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
    // A cache of large blocks (fsspec's default) reads far more than the
    // scan asks for: edprobe/_warning.py says how to open the file instead.
    if (has_attr(obj, "cache")) part(parts.warn_of_cache, "warn_of_cache")(obj);
    // An fsspec HTTP file: its server must honour Range requests, else its
    // reads give the wrong bytes without an error (edprobe/_http.py).
    if (py::str(py::type::handle_of(obj).attr("__module__")).equal(py::str("fsspec.implementations.http"))) {
        part(parts.check_http_file, "check_http_file")(obj);
    }
    if (has_attr(obj, "seekable") && !file.attr("seekable")().cast<bool>()) {
        set_stream(file);
        return;
    }
    py::object size;
    try {
        size = file.attr("seek")(0, 2);
    } catch (py::error_already_set& e) {
        // OSError (ESPIPE), io.UnsupportedOperation, or the ValueError of a
        // file that says it can seek but cannot (fsspec's streaming HTTP
        // file); a closed file's ValueError stays as it is.
        const bool closed = has_attr(obj, "closed") && file.attr("closed").cast<bool>();
        if (closed || !(e.matches(PyExc_OSError) || e.matches(PyExc_ValueError))) throw;
        set_stream(file);
        return;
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

py::tuple failure_arguments(PyObject* filename, const edp::check_problem& p) {
    py::object name = filename != nullptr ? py::reinterpret_borrow<py::object>(filename) : py::none();
    py::object present = p.kind == edp::problem_kind::truncated ? py::object(py::int_(p.present))
                                                                : py::object(py::none());
    return py::make_tuple(name, edp::problem_kind_name(p.kind), p.offset, p.length, present,
                          p.detail, edp::problem_text(p));
}

void warn_of_failure(const py::tuple& arguments) {
    part(parts.warn_of_failure, "warn_of_failure")(*arguments);
}

void warn_of_failure(PyObject* filename, const edp::check_problem& p) {
    warn_of_failure(failure_arguments(filename, p));
}

py::tuple more_failures_arguments(PyObject* filename, std::int64_t untold) {
    py::object name = filename != nullptr ? py::reinterpret_borrow<py::object>(filename) : py::none();
    return py::make_tuple(name, py::none(), 0, 0, py::none(), "",
                          std::to_string(untold) +
                              " more messages cut short or without their end, not warned of "
                              "one by one: check() gives each");
}

void init_input(py::module_& m) {
    m.def("_use_package", &use_package, py::arg("check_http_file"), py::arg("warn_of_cache"),
          py::arg("warn_of_failure"),
          "_use_package(check_http_file, warn_of_cache, warn_of_failure) -> None\n\n"
          "What the package gives the module at import, so that the module never imports the "
          "package back: the check of an fsspec HTTP file (edprobe._http.check_file), the "
          "warning of a file object's large cache (edprobe._warning.warn_of_cache) and that of "
          "a message cut short in a listing (edprobe._warning.warn_of_failure).");
    m.def("_source_kind", &source_kind, py::arg("source"), py::pos_only(),
          "_source_kind(source, /) -> str | None\n\n"
          "How the scan takes `source`: 'path' (str or os.PathLike), 'data' (a bytes-like "
          "object: bytes are data, never a name), 'file' (a file object with seek() and "
          "readinto() or read()), or None for anything else. The package's one sort of a "
          "source.");
}

}  // namespace edprobe_python
