// The module edprobe._edprobe: the Message type, raising errno errors, and
// the init that calls each part's own.
#include <cerrno>
#include <string>

#include "binding.h"

namespace edprobe_python {

namespace {
// The named tuple Message(edition, start, length), made at import.
PyObject* message_type = nullptr;
unsigned long main_thread = 0;
}  // namespace

unsigned long main_thread_ident() { return main_thread; }

py::object make_message(const edp::message& m) {
    py::tuple fields = py::make_tuple(m.edition, m.start, m.length);
    // What the named tuple's own _make does: tuple.__new__(Message, fields).
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(message_type),
                                         py::make_tuple(fields).ptr(), nullptr);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

[[noreturn]] void raise_errno(int err, PyObject* filename) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
    throw py::error_already_set();
}

const char* const source_doc = R"(
``source`` is one of:

- a path: ``str`` or ``os.PathLike`` (a name in bytes from ``__fspath__``
  goes through ``os.fsdecode``). The file is opened and closed here.
- the bytes themselves: ``bytes`` or any C-contiguous object with the buffer
  protocol (``bytearray``, ``memoryview``, ``mmap.mmap``, ``array.array``, a
  NumPy array), scanned in place without a copy. A ``bytes`` object is data,
  never a file name.
- a binary file object with ``seek()`` and ``readinto()`` or ``read()``: an
  open file, ``io.BytesIO``, an fsspec file (HTTP, S3...). One that can seek
  is read from offset 0 at the positions the scan needs, and its position
  afterwards is unspecified. One that cannot (a pipe, a socket, a streaming
  HTTP file) is read from where it stands, as far as the scan needs: the
  first 4 MiB kept in memory, the rest in a temporary file in TMPDIR.

Raises the ``OSError`` subclass for the errno when a path cannot be opened
(``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``...), with
``errno`` and ``filename`` set; ``OSError`` when a read fails (or whatever
the file object's own methods raised, or the temporary file's failure,
naming TMPDIR); ``TypeError`` for anything else.)";

}  // namespace edprobe_python

PYBIND11_MODULE(_edprobe, m) {
    namespace py = pybind11;
    using namespace edprobe_python;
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

    main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    init_scan(m);
    init_message_iterator(m);
}
