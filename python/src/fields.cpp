// fields(): every field of every message of a source, as Field records, and
// the form the inventory takes them in; the names and the text of their
// codes that the picture labels them with, from the one table the tool's
// lines use too.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include "fields/scaled_value.h"
#include "fields/wmo_names.h"

namespace edprobe_python {

// Appends at least one record for each message, whatever the read gave: field_iterator::next()
// relies on this, as it indexes the list straight after the call. Two fields and then a problem
// give three records; a message with neither a field nor a problem gives one.
void add_field_records(py::list& out, const edp::message& m, std::int64_t message_number,
                       const edp::message_fields& read) {
    for (const edp::field& f : read.fields) out.append(make_field(m, message_number, f.number, &f, nullptr));
    // The problem is tested first, so a message that fails before its first field gives its
    // problem's record alone, without a "no field" one. The null field pointer marks a record that
    // has no keys to show.
    if (read.problem != nullptr) {
        out.append(make_field(m, message_number, read.partial.number, nullptr, read.problem));
    } else if (read.fields.empty()) {
        out.append(make_field(m, message_number, 0, nullptr, "no field"));
    }
}

namespace {

// Plain C++ values with no Python object among them, so that read_all() can gather them while the
// GIL is released; records_of() turns them into Python records later.
struct read_message {
    edp::message found;
    edp::message_fields read;
};

// Scans `scan` to its end, reading each message's fields, without the GIL.
std::vector<read_message> read_all(scan_state& scan) {
    std::vector<read_message> out;
    // From here to the return no Python object may be touched. A file object's reads take the GIL
    // back for themselves, in file_reader::guarded().
    py::gil_scoped_release nogil;
    edp::message m;
    edp::message_fields read;
    while (scan.next(m)) {
        // A false return ends the loop with this message left out; the messages before it are
        // still returned, and the caller learns of an error from the scan's finish() or end().
        if (!scan.read_fields(m, read)) break;
        // The fields are moved to spare a copy, so the next turn hands read_fields() a moved-from
        // object whose old contents mean nothing.
        out.push_back({m, std::move(read)});
    }
    return out;
}

// Needs the GIL. Messages are numbered from 1 in the order they were read, and all records of one
// message share its number.
py::list records_of(const std::vector<read_message>& all) {
    py::list out;
    std::int64_t number = 0;
    for (const read_message& r : all) add_field_records(out, r.found, ++number, r.read);
    return out;
}

py::list fields(py::handle source) {
    scan_state scan(source, true, true);
    std::vector<read_message> all = read_all(scan);
    // Warnings come before finish(), so they are given even when the scan ended in an error; the
    // records are built only once both calls have returned.
    scan.warn();
    scan.finish();
    return records_of(all);
}

// fields(), but the error that ends the scan, opening included, is returned
// with the records before it, as _messages_and_error() does.
py::tuple fields_and_error(py::handle source, py::handle failures) {
    // Checked before the source is opened, so a wrong argument leaves a file object unread.
    if (!failures.is_none() && !PyList_Check(failures.ptr()))
        throw py::type_error("edprobe: failures must be a list or None");
    std::unique_ptr<scan_state> scan;
    try {
        scan = std::make_unique<scan_state>(source, true, true);
    } catch (py::error_already_set& e) {
        // Only an OSError from opening is returned as a value, with an empty list; others, such as
        // the TypeError for an unusable source, go on to the caller.
        if (!e.matches(PyExc_OSError)) throw;
        return py::make_tuple(py::list(), e.value());
    }
    std::vector<read_message> all = read_all(*scan);
    scan->warn(failures);
    py::object error = scan->end();
    // An error outside Exception, such as the KeyboardInterrupt of a Ctrl-C during a read, is
    // raised again rather than returned, and the records are dropped. Comparing with 1 also sends
    // a failed check (-1) this way.
    if (!error.is_none() && PyObject_IsInstance(error.ptr(), PyExc_Exception) != 1) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    return py::make_tuple(records_of(all), error);
}

// (name, unit) of a table's entry, or None.
py::object name_and_unit(const edp::wmo_name* n) {
    if (n == nullptr) return py::none();
    return py::make_tuple(py::str(n->name), py::str(n->unit));
}

// Both limits are themselves accepted, and the check is made on the full 64-bit factor, before the
// core sees it.
py::str scaled_decimal(std::int64_t scaled, std::int64_t factor) {
    if (factor < -edp::max_scale_factor || factor > edp::max_scale_factor) {
        PyErr_Format(PyExc_ValueError, "edprobe: a scale factor is from -%d to %d, not %lld",
                     static_cast<int>(edp::max_scale_factor), static_cast<int>(edp::max_scale_factor),
                     static_cast<long long>(factor));
        throw py::error_already_set();
    }
    return py::str(edp::scaled_decimal(scaled, factor));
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
               "message. A message cut short or without its end gives no Field and is warned "
               "of, as messages() warns.\n") +
           source_doc)
              .c_str());
    m.def("_fields_and_error", &fields_and_error, py::arg("source"), py::pos_only(),
          py::arg("failures") = py::none(),
          "_fields_and_error(source, /, failures=None) -> tuple[list[Field], BaseException | "
          "None]\n\n"
          "fields(source), with the error that ended the scan returned, not raised, after the "
          "fields read before it: for the inventory; `failures` as for _messages_and_error.");
    m.def(
        "_parameter_name",
        [](std::int64_t discipline, std::int64_t category, std::int64_t number) {
            return name_and_unit(edp::parameter_name(discipline, category, number));
        },
        py::arg("discipline"), py::arg("category"), py::arg("number"), py::pos_only(),
        "_parameter_name(discipline, category, number, /) -> tuple[str, str] | None\n\n"
        "The name and unit (\"\" when none) that code table 4.2 gives the parameter, or None.");
    m.def(
        "_surface_name", [](std::int64_t type) { return name_and_unit(edp::surface_name(type)); },
        py::arg("type"), py::pos_only(),
        "_surface_name(type, /) -> tuple[str, str] | None\n\n"
        "The name and unit that code table 4.5 gives the type of fixed surface, or None.");
    m.def(
        "_time_unit_name",
        [](std::int64_t unit) -> py::object {
            const edp::wmo_name* n = edp::time_unit_name(unit);
            // Both arms are made py::object because a str and a None have no common type for the
            // conditional.
            return n != nullptr ? py::object(py::str(n->name)) : py::object(py::none());
        },
        py::arg("unit"), py::pos_only(),
        "_time_unit_name(unit, /) -> str | None\n\n"
        "The name that code table 4.4 gives the unit of time, or None.");
    m.def("_scaled_decimal", &scaled_decimal, py::arg("scaled"), py::arg("factor"), py::pos_only(),
          "_scaled_decimal(scaled, factor, /) -> str\n\n"
          "scaled x 10**-factor as an exact decimal, as the tool writes a surface's value: "
          "(15, 1) gives '1.5', (5, -2) '500', (1234567, 0) '1234567'. ValueError for a factor "
          "past +-127, which no message holds.");
}

}  // namespace edprobe_python
