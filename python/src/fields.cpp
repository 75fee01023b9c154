// fields(): every field of every message of a source, as Field records, and
// the form the inventory takes them in.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"

namespace edprobe_python {

void add_field_records(py::list& out, const edp::message& m, std::int64_t message_number,
                       const edp::message_fields& read) {
    for (const edp::field& f : read.fields) out.append(make_field(m, message_number, f.number, &f, nullptr));
    if (read.problem != nullptr) {
        out.append(make_field(m, message_number, read.partial.number, nullptr, read.problem));
    } else if (read.fields.empty()) {
        out.append(make_field(m, message_number, 0, nullptr, "no field"));
    }
}

namespace {

struct read_message {
    edp::message found;
    edp::message_fields read;
};

// Scans `scan` to its end, reading each message's fields, without the GIL.
std::vector<read_message> read_all(scan_state& scan) {
    std::vector<read_message> out;
    py::gil_scoped_release nogil;
    edp::message m;
    edp::message_fields read;
    while (scan.next(m)) {
        if (!scan.read_fields(m, read)) break;
        out.push_back({m, std::move(read)});
    }
    return out;
}

py::list records_of(const std::vector<read_message>& all) {
    py::list out;
    std::int64_t number = 0;
    for (const read_message& r : all) add_field_records(out, r.found, ++number, r.read);
    return out;
}

py::list fields(py::handle source) {
    scan_state scan(source, true);
    std::vector<read_message> all = read_all(scan);
    scan.finish();
    return records_of(all);
}

// fields(), but the error that ends the scan, opening included, is returned
// with the records before it, as _messages_and_error() does.
py::tuple fields_and_error(py::handle source) {
    std::unique_ptr<scan_state> scan;
    try {
        scan = std::make_unique<scan_state>(source, true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::make_tuple(py::list(), e.value());
    }
    std::vector<read_message> all = read_all(*scan);
    py::object error = scan->end();
    if (!error.is_none() && PyObject_IsInstance(error.ptr(), PyExc_Exception) != 1) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    return py::make_tuple(records_of(all), error);
}

}  // namespace

void init_fields(py::module_& m) {
    m.def("fields", &fields, py::arg("source"), py::pos_only(),
          (std::string(
               "fields(source, /) -> list[Field]\n\n"
               "Every field of every verifiable GRIB message of `source`, in order, as "
               "Field(message, field, start, length, edition, <keys>..., problem): the "
               "identification keys of each field, read from the message's header sections "
               "alone (never its data). An edition 2 message that repeats sections 2-7, 3-7 or "
               "4-7 gives one Field per repetition, numbered from 1. A key the message does not "
               "hold, or holds as missing, is None. A message whose sections cannot be walked "
               "gives the fields read before, then one Field whose keys are None and whose "
               "problem says why. A file object is read in one read of each message's head "
               "(with the end of the message before): over HTTP, about one request per "
               "message.\n") +
           source_doc)
              .c_str());
    m.def("_fields_and_error", &fields_and_error, py::arg("source"), py::pos_only(),
          "_fields_and_error(source, /) -> tuple[list[Field], BaseException | None]\n\n"
          "fields(source), with the error that ended the scan returned, not raised, after the "
          "fields read before it: for the inventory.");
}

}  // namespace edprobe_python
