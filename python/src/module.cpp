// The module edprobe._edprobe: the Message type, raising errno errors, and
// the init that calls each part's own.
#include <cerrno>
#include <cstddef>
#include <string>

#include "binding.h"
#include "fields/step.h"

namespace edprobe_python {

namespace {
// The named tuple Message(edition, start, length), made at import.
PyObject* message_type = nullptr;
// The named tuple Field, made at import.
PyObject* field_type = nullptr;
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

py::object make_field(const edp::message& m, std::int64_t message_number, std::int32_t field_number,
                      const edp::field* keys, const char* problem) {
    constexpr std::size_t head = 5;
    constexpr std::size_t steps_at = head + edp::field_key_count + 1;
    py::tuple items(steps_at + edp::step_key_count);
    items[0] = py::int_(message_number);
    items[1] = py::int_(field_number);
    items[2] = py::int_(m.start);
    items[3] = py::int_(m.length);
    items[4] = py::int_(m.edition);
    for (std::size_t i = 0; i < edp::field_key_count; ++i) {
        const auto k = static_cast<edp::field_key>(i);
        if (keys != nullptr && keys->has(k)) {
            items[head + i] = py::int_(keys->get(k));
        } else {
            items[head + i] = py::none();
        }
    }
    items[head + edp::field_key_count] = problem ? py::object(py::str(problem)) : py::object(py::none());
    const edp::field_step step = keys != nullptr ? edp::step_of(*keys, m.edition) : edp::field_step{};
    for (std::size_t i = 0; i < edp::step_key_count; ++i) items[steps_at + i] = py::none();
    if (step.known) {
        items[steps_at + 0] = py::str(edp::step_range(step));
        items[steps_at + 1] = py::int_(step.start);
        items[steps_at + 2] = py::int_(step.end);
        items[steps_at + 3] = py::int_(static_cast<int>(step.unit));
        if (step.type != nullptr) items[steps_at + 4] = py::str(step.type);
    }
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(field_type),
                                         py::make_tuple(items).ptr(), nullptr);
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
  first 4 MiB kept in memory, the rest in a temporary file in the folder
  ``tempfile.gettempdir()`` names, taking at most half of what it has free.

Raises the ``OSError`` subclass for the errno when a path cannot be opened
(``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``...), with
``errno`` and ``filename`` set; ``OSError`` when a read fails (or whatever
the file object's own methods raised, or for the temporary file's failure
the ``OSError`` subclass for its errno, ``filename`` the temporary folder);
``TypeError`` for anything else.)";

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

    py::list names;
    for (const char* name : {"message", "field", "start", "length", "edition"}) names.append(name);
    for (const char* name : edp::field_key_names) names.append(name);
    names.append("problem");
    for (const char* name : edp::step_key_names) names.append(name);
    py::object field = namedtuple("Field", names, py::arg("module") = "edprobe");
    field.attr("__doc__") =
        "One field of a GRIB message: the message's number in the source and the field's in\n"
        "the message (both from 1), the message's start, length and edition, every key\n"
        "(None when the message does not hold it, or holds it as missing), the problem\n"
        "(None, or why the walk over the message's sections stopped), and the step: stepRange\n"
        "(\"66-72\", or \"6\" for an instant), startStep and endStep (the end of a statistical\n"
        "interval is the field's step) in stepUnits (code table 4.4: 1 hour, 0 minute, 13\n"
        "second), and stepType (\"instant\", \"accum\", \"avg\", \"max\", ...); all None when the\n"
        "keys do not say where the field lies in time.";
    field_type = field.inc_ref().ptr();
    m.attr("Field") = field;
    m.attr("FIELD_KEYS") = py::tuple(py::list(names)[py::slice(5, 5 + static_cast<py::ssize_t>(edp::field_key_count), 1)]);
    py::list step_names;
    for (const char* name : edp::step_key_names) step_names.append(name);
    m.attr("STEP_KEYS") = py::tuple(step_names);
    py::list templates;
    const edp::template_list read = edp::product_templates_read();
    for (std::size_t i = 0; i < read.count; ++i) templates.append(read.numbers[i]);
    m.attr("PRODUCT_TEMPLATES_READ") = py::tuple(templates);

    main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    init_input(m);
    init_scan(m);
    init_message_iterator(m);
    init_fields(m);
    init_field_iterator(m);
    init_check(m);
    init_judge(m);
    init_values(m);
}
