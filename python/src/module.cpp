// The module edprobe._edprobe: the Message type, raising errno errors, and
// the init that calls each part's own.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

#include <pybind11/eval.h>

#include "binding.h"
#include "fields/field_names.h"
#include "fields/layout_reader.h"
#include "fields/step.h"
#include "fields/template_keys.h"

namespace edprobe_python {

namespace {
// The named tuple Message(edition, start, length), made at import.
PyObject* message_type = nullptr;
// The named tuple Field, made at import.
PyObject* field_type = nullptr;
// Identifier of Python's main thread, 0 until the module init sets it. interrupt_check compares
// the running thread with it, and its check() looks for signals only when the two match.
unsigned long main_thread = 0;
}  // namespace

unsigned long main_thread_ident() { return main_thread; }

namespace {

// A missing datum gives None before its kind is looked at, so a missing integer never shows up as
// a number. An identifier leaves the switch and becomes text below.
py::object datum_value(const edp::key_entry& e, const edp::key_datum& d) {
    if (d.missing) return py::none();
    switch (e.kind) {
        case edp::key_kind::integer: return py::int_(d.integer);
        case edp::key_kind::real: return py::float_(d.real);
        case edp::key_kind::identifier: break;
    }
    // Two 64-bit halves of 16 hex digits each, plus the terminating null, make 33 characters. Zero
    // padding keeps the width fixed: raw 1 and raw_tail 2 give fifteen zeros and 1, then fifteen
    // zeros and 2.
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(d.raw),
                  static_cast<unsigned long long>(d.raw_tail));
    return py::str(hex);
}

// (name, value) of every key of the field's sections past the fixed
// ones, as the JSON line gives them: a repeated or list key's values as a
// tuple; bitmapPresent first.
py::list section_key_pairs(const edp::field& f) {
    py::list pairs;
    // Three outcomes: a negative indicator gives None, 255 (GRIB's code for no bitmap) gives 0,
    // and anything else gives 1. An indicator of 0 therefore reads as present.
    pairs.append(py::make_tuple(
        "bitmapPresent", f.bitmap_indicator < 0 ? py::object(py::none())
                                                 : py::object(py::int_(f.bitmap_indicator != 255 ? 1 : 0))));
    // The order here is the order of the pairs, and so of the dict that keys() builds from them. A
    // null key set is passed over without leaving a gap or a None.
    for (const edp::key_set* s : {f.grid.get(), f.product.get(), f.data.get()}) {
        if (s == nullptr) continue;
        for (const edp::key_entry& e : s->keys) {
            const std::string name = edp::shown_name(e);
            if (name.empty()) continue;
            if (e.form == edp::key_form::scalar) {
                pairs.append(py::make_tuple(name, datum_value(e, s->data[e.first])));
                continue;
            }
            // A non-scalar key owns e.count consecutive entries of s->data from e.first on: first
            // 10 and count 3 read entries 10, 11 and 12. It stays a tuple even when count is 1.
            py::tuple values(e.count);
            for (std::uint32_t i = 0; i < e.count; ++i) values[i] = datum_value(e, s->data[e.first + i]);
            pairs.append(py::make_tuple(name, values));
        }
    }
    return pairs;
}

// Field.keys(), in Python: every key by name, from the record's items.
const char* const keys_method = R"(
def keys(self):
    """Every key of the field as a dict, in order: the edition's keys of
    FIELD_KEYS, the step's (STEP_KEYS), the names (NAME_KEYS: level among
    them for either edition), gridType, packingType, bitmapPresent,
    then every key of the grid, product and data representation sections
    (edition 1: the grid description, bitmap and binary data sections) as
    their templates name them, and last "sections", the byte map
    {number: (offset, length)}. A key the field does not hold, or holds as
    missing, is None; a repeated key (the time ranges of 4.8...) or a list
    (pl...) is a tuple of its values, and one whose name is a fixed key is
    given as NAME + "List" (the fixed key holds its last value, as the
    decoders take it). Empty but for None values when problem is set."""
    out = {name: getattr(self, name) for name in _KEYS_OF.get(self.edition, ())}
    for name in _STEP_KEYS + _NAME_KEYS + ("gridType", "packingType"):
        out[name] = getattr(self, name)
    out.update(self.section_keys)
    out["sections"] = {number: (offset, length) for number, offset, length in self.sections}
    return out


def values(self, source, dtype="float64", shape="flat"):
    """The field's values, decoded from `source` (the source it was listed
    from: a path, the bytes, a file object): edprobe.values(source, self,
    dtype, shape)."""
    from edprobe import values as decode
    return decode(source, self, dtype, shape)
)";

}  // namespace

py::object make_message(const edp::message& m) {
    // tuple.__new__ takes a single iterable, so the three values are packed once here and wrapped
    // again in a one-element argument tuple for the call. It does not check the number of values
    // against the type's names.
    py::tuple fields = py::make_tuple(m.edition, m.start, m.length);
    // What the named tuple's own _make does: tuple.__new__(Message, fields).
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(message_type),
                                         py::make_tuple(fields).ptr(), nullptr);
    // A null result means a Python exception is already set, which error_already_set carries on.
    // Otherwise tp_new returned a new reference, so it is stolen rather than borrowed to keep the
    // count right.
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// Builds a Field by position, so every index here must agree with the names list put together in
// the module init. A null keys gives None for the field's keys and names and empty tuples for its
// sections; the message's own numbers are filled in regardless.
py::object make_field(const edp::message& m, std::int64_t message_number, std::int32_t field_number,
                      const edp::field* keys, const char* problem) {
    constexpr std::size_t head = 5;
    // The extra 1 is the place of problem, which sits between the field keys and the step keys.
    // With 20 field keys, for instance, problem would be item 25 and the step would begin at item
    // 26.
    constexpr std::size_t steps_at = head + edp::field_key_count + 1;
    constexpr std::size_t names_at = steps_at + edp::step_key_count;
    // The names but level, which is a fixed key's place.
    constexpr std::size_t derived_at = names_at + edp::name_key_count - 1;
    // The last four places are gridType, packingType, sections and section_keys, in that order.
    py::tuple items(derived_at + 4);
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
    // A new tuple's slots are null pointers, not None, and must not reach Python that way. The
    // step's places are therefore all filled first, and the known values then replace None.
    for (std::size_t i = 0; i < edp::step_key_count; ++i) items[steps_at + i] = py::none();
    if (step.known) {
        items[steps_at + 0] = py::str(edp::step_range(step));
        items[steps_at + 1] = py::int_(step.start);
        items[steps_at + 2] = py::int_(step.end);
        items[steps_at + 3] = py::int_(static_cast<int>(step.unit));
        if (step.type != nullptr) items[steps_at + 4] = py::str(step.type);
    }
    for (std::size_t i = names_at; i < derived_at; ++i) items[i] = py::none();
    // Names are derived only for a field without a problem. The step above and the grid, packing
    // and sections below need just the keys, so a field with a problem can still carry those.
    if (keys != nullptr && problem == nullptr) {
        const edp::concept_names n = edp::names_of(*keys, m.edition);
        items[names_at + 0] = py::int_(n.param_id);
        // The order must match that of the name keys after paramId. These five go to py::str
        // without a null test, so names_of() has to supply text for each; typeOfLevel alone may be
        // null and then stays None.
        const char* const texts[] = {n.short_name, n.name, n.units, n.cf_name, n.cf_var_name};
        for (std::size_t i = 0; i < 5; ++i) items[names_at + 1 + i] = py::str(texts[i]);
        if (n.type_of_level != nullptr) items[names_at + 6] = py::str(n.type_of_level);
        if (n.has_level) {
            // Replaces what the key loop stored for level, the raw key or None, with the derived
            // whole number. The exact level goes to the names' part, so both are set together or
            // not at all.
            items[head + static_cast<std::size_t>(edp::field_key::level)] = py::int_(n.level);
            items[names_at + 7] = py::float_(n.level_exact);
        }
    }
    // gridType, packingType, the byte map and the sections' keys.
    const char* grid = keys != nullptr ? edp::grid_type(*keys, m.edition) : nullptr;
    const char* packing = keys != nullptr ? edp::packing_type(*keys, m.edition) : nullptr;
    items[derived_at] = grid != nullptr ? py::object(py::str(grid)) : py::object(py::none());
    items[derived_at + 1] = packing != nullptr ? py::object(py::str(packing)) : py::object(py::none());
    py::list spans, pairs;
    if (keys != nullptr) {
        // A length of 0 marks a section the field does not have, and it is left out of the byte
        // map. The index i is only a position in the array; section_number() turns it into the
        // GRIB section number for the edition.
        for (std::size_t i = 0; i < edp::field::section_count(m.edition); ++i)
            if (keys->sections[i].length != 0)
                spans.append(py::make_tuple(edp::field::section_number(m.edition, i),
                                            keys->sections[i].offset, keys->sections[i].length));
        pairs = section_key_pairs(*keys);
    }
    items[derived_at + 2] = py::tuple(spans);
    items[derived_at + 3] = py::tuple(pairs);
    // Same direct call as in make_message(). Field is a Python subclass of a named tuple, and
    // tuple's tp_new accepts it because it adds no C-level storage of its own.
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(field_type),
                                         py::make_tuple(items).ptr(), nullptr);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// Needs the GIL. Python picks the OSError subclass from errno, so ENOENT becomes
// FileNotFoundError. With EINTR it runs pending signal handlers first, and an exception raised by
// one of them, such as KeyboardInterrupt, is what gets thrown.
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

// Runs at import. Both tuple types and the main thread's identifier are in place before the init
// calls at the end, so whatever those register can rely on them.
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
    // The extra reference belongs to the static pointer and is never given back, so the type stays
    // valid for make_message() even if Python code deletes the module's attribute.
    message_type = message.inc_ref().ptr();
    m.attr("Message") = message;

    // This order is the layout that make_field() fills: five leading items, the field keys,
    // problem, the step keys, the name keys and four derived items. A change here needs the same
    // change in its offsets.
    py::list names;
    for (const char* name : {"message", "field", "start", "length", "edition"}) names.append(name);
    for (const char* name : edp::field_key_names) names.append(name);
    names.append("problem");
    for (const char* name : edp::step_key_names) names.append(name);
    // level is already among the field keys, and namedtuple raises ValueError on a duplicate name.
    // Leaving it out is also why make_field() subtracts 1 from the name key count.
    for (const char* name : edp::name_key_names)
        if (std::string_view(name) != "level") names.append(name);
    for (const char* name : {"gridType", "packingType", "sections", "section_keys"}) names.append(name);
    py::object base = namedtuple("Field", names, py::arg("module") = "edprobe");
    // A subclass of the named tuple, for its keys() method.
    py::dict scope;
    py::list keys_of[2];
    for (std::int32_t edition = 1; edition <= 2; ++edition) {
        const edp::field_key_list list = edp::keys_of_edition(edition);
        for (std::size_t i = 0; i < list.count; ++i) keys_of[edition - 1].append(edp::name_of(list.keys[i]));
    }
    py::dict by_edition;
    by_edition[py::int_(1)] = py::tuple(keys_of[0]);
    by_edition[py::int_(2)] = py::tuple(keys_of[1]);
    // scope becomes the globals of the two Python functions, which keep it alive and look up
    // _KEYS_OF, _STEP_KEYS and _NAME_KEYS in it on each call.
    scope["_KEYS_OF"] = by_edition;
    py::list step_names_list;
    for (const char* name : edp::step_key_names) step_names_list.append(name);
    scope["_STEP_KEYS"] = py::tuple(step_names_list);
    // Unlike the tuple's own names, this list keeps level, so keys() reports it for either
    // edition, including one whose field keys lack it.
    py::list name_names_list;
    for (const char* name : edp::name_key_names) name_names_list.append(name);
    scope["_NAME_KEYS"] = py::tuple(name_names_list);
    // The functions use getattr and an import statement, and both are found through this entry of
    // their globals.
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(keys_method, scope);
    py::dict body;
    // Empty slots stop the subclass from giving each instance a __dict__, so a Field takes no more
    // room than the plain named tuple and refuses new attributes.
    body["__slots__"] = py::tuple();
    body["__module__"] = "edprobe";
    body["keys"] = scope["keys"];
    body["values"] = scope["values"];
    // Calls type(name, bases, dict), as a class statement would. The type object is borrowed
    // because the reference is not ours to release.
    py::object field = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "Field", py::make_tuple(base), body);
    field.attr("__doc__") =
        "One field of a GRIB message: the message's number in the source and the field's in\n"
        "the message (both from 1), the message's start, length and edition, every key\n"
        "(None when the message does not hold it, or holds it as missing), the problem\n"
        "(None, or why the walk over the message's sections stopped), and the step: stepRange\n"
        "(\"66-72\", or \"6\" for an instant), startStep and endStep (the end of a statistical\n"
        "interval is the field's step) in stepUnits (code table 4.4: 1 hour, 0 minute, 13\n"
        "second), and stepType (\"instant\", \"accum\", \"avg\", \"max\", ...); all None when the\n"
        "keys do not say where the field lies in time. Then the names users select by, as the\n"
        "decoders derive them from the keys (NAME_KEYS): paramId (0 where no table names the\n"
        "field), shortName, name, units, cfName, cfVarName (\"unknown\" where none does),\n"
        "typeOfLevel (None where the field has no fixed surface), and levelExact, the level\n"
        "before rounding, beside level, the decoders' whole number (for either edition). Then\n"
        "gridType and packingType, as the\n"
        "decoders name the grid and the packing (\"regular_ll\", \"grid_simple\"; None for a\n"
        "template without a name), sections, the byte map: (number, offset, length) of each\n"
        "section of the field (edition 2: 3 to 7; edition 1: 2 grid description, 3 bitmap, 4\n"
        "binary data), offsets from the start of the source, and section_keys, (name, value)\n"
        "of every other key of its sections. keys() gives every key by name, as a dict.";
    // As with Message, this reference is held for good, on behalf of make_field().
    field_type = field.inc_ref().ptr();
    m.attr("Field") = field;
    // Cuts the field keys out of names by skipping the five leading items, so the 5 must follow
    // any change to that head. problem comes right after the slice and is not included.
    m.attr("FIELD_KEYS") = py::tuple(py::list(names)[py::slice(5, 5 + static_cast<py::ssize_t>(edp::field_key_count), 1)]);
    py::list step_names;
    for (const char* name : edp::step_key_names) step_names.append(name);
    m.attr("STEP_KEYS") = py::tuple(step_names);
    m.attr("NAME_KEYS") = scope["_NAME_KEYS"];
    // Every product template whose keys are read: those of the fixed
    // reader and those of the layouts.
    std::set<std::uint64_t> numbers;
    // A set is used because a template may be known to both sources: it is then listed once, and
    // the resulting tuple is in ascending order.
    const edp::template_list read = edp::product_templates_read();
    for (std::size_t i = 0; i < read.count; ++i) numbers.insert(read.numbers[i]);
    // Layouts cover other sections too, and their template numbers are counted separately, so only
    // those of section 4, the product definition, belong here.
    for (const edp::layout* l = edp::layouts_begin(); l != edp::layouts_end(); ++l)
        if (l->section == 4) numbers.insert(l->number);
    py::list templates;
    for (std::uint64_t n : numbers) templates.append(n);
    m.attr("PRODUCT_TEMPLATES_READ") = py::tuple(templates);

    // Asked of threading rather than taken from the current thread, since the import itself may
    // run on another thread.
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
