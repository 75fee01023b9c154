// check(): the problems of a source and of the sidecar indexes held to it,
// as Problem records, with the summaries of the file and of each index.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include "check/check.h"
#include "check/sidecar.h"
#include "decode/check_values.h"
#include "fields/head_reads.h"
#include "scan/grib.h"

namespace edprobe_python {

namespace {

// The named tuples, made at import.
PyObject* problem_type = nullptr;
PyObject* summary_type = nullptr;
PyObject* index_summary_type = nullptr;

py::object make(PyObject* type, const py::tuple& items) {
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(type),
                                         py::make_tuple(items).ptr(), nullptr);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object some(std::int64_t v) { return py::int_(v); }
py::object some(std::uint64_t v) { return py::int_(v); }

// Problem's attributes: the kind, each figure's name once in the order of
// the table, the detail and the index. The detail and the index stand
// after the first seven figures' names, where they stood before `fields`
// and `size` had names of their own, so that a record unpacked by
// position keeps its meaning; a figure named later is appended.
constexpr std::size_t names_before_detail = 7;

struct problem_layout {
    std::vector<std::string> names;
    std::vector<std::size_t> slot_of;  // by figure: its attribute
    std::size_t detail = 0, index = 0;
};

problem_layout layout_of_problem() {
    std::vector<std::string> distinct;  // the figures' names, each once
    std::vector<std::size_t> name_of;   // by figure: its place in `distinct`
    for (const edp::figure_definition& f : edp::figures()) {
        std::size_t i = 0;
        while (i < distinct.size() && distinct[i] != f.name) ++i;
        if (i == distinct.size()) distinct.push_back(f.name);
        name_of.push_back(i);
    }
    const std::size_t before = std::min(names_before_detail, distinct.size());
    const auto split = distinct.begin() + static_cast<std::ptrdiff_t>(before);
    problem_layout out;
    out.names.push_back("kind");
    out.names.insert(out.names.end(), distinct.begin(), split);
    out.detail = out.names.size();
    out.names.push_back("detail");
    out.index = out.names.size();
    out.names.push_back("index");
    out.names.insert(out.names.end(), split, distinct.end());
    for (std::size_t i : name_of) out.slot_of.push_back(i < before ? 1 + i : 3 + i);
    return out;
}

const problem_layout& problem_attributes() {
    static const problem_layout layout = layout_of_problem();
    return layout;
}

py::object figure_object(const edp::figure_definition& f, const edp::figure_value& v) {
    if (v.absent) return py::none();
    switch (f.form) {
        case edp::figure_form::number:
            return v.is_signed ? some(v.signed_number) : some(v.unsigned_number);
        case edp::figure_form::names: {
            py::list names;
            for (const char* name : edp::gap_holds_names(v.names)) names.append(name);
            return py::tuple(names);
        }
        case edp::figure_form::text:
            return v.text != nullptr ? py::object(py::str(*v.text)) : py::object(py::none());
    }
    return py::none();
}

// A Problem with the figures its kind sets, None for the others (as the
// tool's JSON leaves them out), made from the one table of kinds.
py::object make_problem(const edp::check_problem& p, const py::object& index) {
    const problem_layout& layout = problem_attributes();
    const edp::problem_kind_definition& kind = edp::definition_of(p.kind);
    py::list items;
    for (std::size_t i = 0; i < layout.names.size(); ++i) items.append(py::none());
    items[0] = kind.name;
    for (edp::figure id : kind.figures) {
        const edp::figure_definition& f = edp::definition_of(id);
        items[layout.slot_of[static_cast<std::size_t>(id)]] = figure_object(f, f.of(p));
    }
    items[layout.detail] = py::str(p.detail);
    if (kind.of_index) items[layout.index] = index;
    return make(problem_type, py::tuple(items));
}

// Problem's docstring: what it is, and the figures each kind sets. The
// stub's is the same text (a test holds them together).
std::string problem_doc() {
    std::string doc =
        "A problem of a file, or of a sidecar index held to it: its kind, where\n"
        "it is, the figures its kind sets (None for the others), what it is in a\n"
        "few words, and the index it was found in (None for the file's). The\n"
        "figures of each kind (PROBLEM_KINDS), as `edprobe --check --json` names\n"
        "them:\n\n";
    for (const edp::problem_kind_definition& k : edp::problem_kinds()) {
        doc += std::string("- ") + k.name + ":";
        const char* between = " ";
        for (edp::figure id : k.figures) {
            doc += between;
            doc += edp::definition_of(id).name;
            between = ", ";
        }
        doc += "\n";
    }
    return doc +
           "\nIn index_fields, message is N and stated M of a line N.M (None for a\n"
           "line without M); elsewhere message is a message's start and stated the\n"
           "length a line states. In index_keys, key is the key the line states\n"
           "(d, date, time, step, levelist), index_value its value as the line\n"
           "writes it, and message_value the message's, written the same way.";
}

// A positioned read that tests for Ctrl-C before each read. The check of an
// index reads a path where its lines point and scans the stretches that no
// line covers, outside the scan whose pieces the test guards otherwise.
struct interruptible_reads {
    edp::source* under;
    interrupt_check* interrupts;

    static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* into,
                                std::size_t size) noexcept {
        auto* self = static_cast<interruptible_reads*>(context);
        if (self->interrupts != nullptr) {
            const edp::piece_check test = self->interrupts->for_scan();
            if (const int error = test.check(test.context); error != 0) return -error;
        }
        const edp::source::read_result r = self->under->read_at(offset, into, size);
        if (r.error != 0) return -r.error;
        return static_cast<std::int64_t>(r.count);
    }
};

struct index_result {
    py::object name;
    edp::index_format format;  // as its name says (check/sidecar.h)
    std::string text;
    edp::index_summary summary;
    std::vector<edp::check_problem> problems;
};

// Over a file object, the scan reads each message's trailer with what
// follows it, through the cache for this many bytes: the 4 octets of the
// trailer and the 4 KiB of the next message's head that the walk over its
// sections reads first, so that one request serves both.
constexpr std::size_t check_fill = edp::trailer_size + edp::head_reads::block;
// Each distinct offset an index names is read through the cache for this
// many bytes: the 4 KiB the check reads there, and the lines that point
// within the next 12 KiB at no further request.
constexpr std::size_t index_fill = 16384;

// The messages a check verified, with their fields when asked: what the
// inventory lists, taken from the check's own reading of the file.
struct listing {
    bool fields = false;
    std::vector<edp::message> messages;
    std::vector<edp::message_fields> read;  // with `fields`, one per message
    bool out_of_memory = false;

    static void take(void* self, const edp::message& m, const edp::message_fields& f) noexcept {
        auto& l = *static_cast<listing*>(self);
        try {
            l.messages.push_back(m);
            if (l.fields) l.read.push_back(f);
        } catch (const std::bad_alloc&) {
            l.out_of_memory = true;
        }
    }

    // Message records, or with `fields` the Field records of each message.
    py::list records() const {
        if (out_of_memory) throw std::bad_alloc();
        py::list out;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (fields)
                add_field_records(out, messages[i], static_cast<std::int64_t>(i) + 1, read[i]);
            else
                out.append(make_message(messages[i]));
        }
        return out;
    }
};

// The check, returning the error that ended it (opening included) rather
// than raising it: (problems, benign gaps, summary, index summaries, error).
// With `listed`, the check's messages (and their fields) go there too.
py::tuple run_check(py::handle source, py::sequence indexes, bool check_file, listing* listed,
                    bool decode = false) {
    std::unique_ptr<input> in = input::from(source);
    std::vector<index_result> results;
    for (py::handle item : indexes) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = py::reinterpret_borrow<py::object>(pair[0]);
        const edp::index_format format = py::isinstance<py::str>(name)
                                             ? edp::format_of_name(name.cast<std::string>())
                                             : edp::index_format::guess;
        results.push_back({name, format, pair[1].cast<std::string>(), {}, {}});
    }
    py::object error = py::none();
    try {
        in->open_if_fifo();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        error = e.value();
    }
    std::vector<edp::check_problem> problems;
    edp::check_summary sum;
    int failure = 0;
    if (error.is_none()) {
        py::gil_scoped_release nogil;
        int open_error = 0;
        edp::source scan_from = in->source(open_error, true);
        std::optional<edp::source> reads;
        if (open_error == 0) reads.emplace(in->second_source(open_error));
        interrupt_check* interrupts = in->interrupts();
        read_cache* cache = in->cache();
        if (open_error != 0) {
            failure = open_error;
        } else if (check_file) {
            edp::check_hooks hooks;
            if (interrupts != nullptr) hooks.before_pieces = interrupts->for_scan();
            if (listed != nullptr) {
                hooks.verified = &listing::take;
                hooks.context = listed;
            }
            if (decode) hooks.values = &edp::decode::check_values;
            if (cache) cache->set_fill(check_fill);
            sum = edp::check_file(std::move(scan_from), *reads, edp::collect_into(problems),
                                  edp::unknown_size, hooks);
            failure = sum.error;
        } else {
            sum.size = reads->size();
        }
        if (failure == 0) {
            interruptible_reads guarded{&*reads, interrupts};
            const std::int64_t size = sum.size != edp::unknown_size ? sum.size : reads->size();
            edp::source index_reads = edp::source::reader(&interruptible_reads::read_at, &guarded, size);
            if (cache) cache->set_fill(index_fill);
            for (index_result& r : results) {
                r.summary = edp::check_index(r.text.data(), r.text.size(), index_reads,
                                             edp::collect_into(r.problems), size, r.format);
                if (r.summary.error != 0) {
                    failure = r.summary.error;
                    break;
                }
                sum.problems += r.summary.problems;
            }
            if (cache) cache->set_fill(read_cache::default_fill);
        }
    }
    if (error.is_none()) {
        kept_exception kept;
        in->take_kept(kept);
        py::object filename = py::reinterpret_borrow<py::object>(in->filename());
        in->release();
        try {
            if (kept.held()) kept.raise();
            if (failure != 0) raise_errno(failure, filename.ptr());
        } catch (py::error_already_set& e) {
            error = e.value();
        }
        if (!error.is_none() && PyObject_IsInstance(error.ptr(), PyExc_Exception) != 1) {
            // KeyboardInterrupt, SystemExit: for the caller, whatever it
            // makes of the other errors.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
    }
    in->release();

    py::list out, benign;
    for (const edp::check_problem& p : problems) (p.benign ? benign : out).append(make_problem(p, py::none()));
    py::list summaries;
    for (const index_result& r : results) {
        if (r.summary.format == edp::index_format::guess) break;  // not checked
        for (const edp::check_problem& p : r.problems) out.append(make_problem(p, r.name));
        summaries.append(make(index_summary_type,
                              py::make_tuple(r.name, edp::index_format_name(r.summary.format),
                                             r.summary.lines, r.summary.messages, r.summary.problems)));
    }
    py::object size = sum.size == edp::unknown_size ? py::object(py::none()) : some(sum.size);
    py::object summary = check_file
        ? make(summary_type, py::make_tuple(sum.messages, sum.fields, sum.message_bytes, size, sum.problems))
        : make(summary_type, py::make_tuple(py::none(), py::none(), py::none(), size, sum.problems));
    return py::make_tuple(out, benign, summary, summaries, error);
}

py::tuple check_and_error(py::handle source, py::sequence indexes, bool check_file, bool decode) {
    return run_check(source, indexes, check_file, nullptr, decode);
}

// check_and_error(source, indexes, True), with the check's messages (or,
// with `fields`, their fields) first: (records, problems, benign gaps,
// summary, index summaries, error).
py::tuple listed_check_and_error(py::handle source, py::sequence indexes, bool fields) {
    listing listed;
    listed.fields = fields;
    py::tuple checked = run_check(source, indexes, true, &listed);
    return py::make_tuple(listed.records(), checked[0], checked[1], checked[2], checked[3],
                          checked[4]);
}

// Why `text` cannot be a sidecar index (check/sidecar.h), or None.
py::object not_index_text(py::bytes text) {
    const std::string_view bytes = text;
    const char* why = edp::not_index_text(bytes.data(), bytes.size());
    return why == nullptr ? py::object(py::none()) : py::object(py::str(why));
}

// The names of the sidecars that may lie beside `file`, in the order a
// check holds them.
py::list sidecar_names(const std::string& file) {
    py::list names;
    for (const std::string& name : edp::sidecar_names(file)) names.append(name);
    return names;
}

py::object file_of_sidecar(const std::string& name) {
    const std::string file = edp::file_of_sidecar(name);
    return file.empty() ? py::object(py::none()) : py::object(py::str(file));
}

py::object named_tuple(py::module_& m, const char* name, std::initializer_list<const char*> fields,
                       const char* doc, PyObject*& type) {
    py::list names;
    for (const char* f : fields) names.append(f);
    py::object made = py::module_::import("collections").attr("namedtuple")(
        name, names, py::arg("module") = "edprobe");
    made.attr("__doc__") = doc;
    type = made.inc_ref().ptr();
    m.attr(name) = made;
    return made;
}

}  // namespace

void init_check(py::module_& m) {
    const problem_layout& layout = problem_attributes();
    py::list problem_names;
    for (const std::string& name : layout.names) problem_names.append(name);
    py::object problem = py::module_::import("collections").attr("namedtuple")(
        "Problem", problem_names, py::arg("module") = "edprobe");
    problem.attr("__doc__") = problem_doc();
    problem_type = problem.inc_ref().ptr();
    m.attr("Problem") = problem;
    py::dict kinds;
    for (const edp::problem_kind_definition& k : edp::problem_kinds()) {
        py::list names;
        for (edp::figure id : k.figures) names.append(edp::definition_of(id).name);
        kinds[k.name] = py::tuple(names);
    }
    m.attr("PROBLEM_KINDS") = py::module_::import("types").attr("MappingProxyType")(kinds);
    py::list suffixes;
    for (const edp::sidecar_suffix& s : edp::sidecar_suffixes()) suffixes.append(s.suffix);
    m.attr("SIDECAR_SUFFIXES") = py::tuple(suffixes);
    m.def("_not_index_text", &not_index_text, py::arg("text"), py::pos_only(),
          "_not_index_text(text, /) -> str | None\n\n"
          "Why the bytes `text` cannot be a sidecar index (a NUL, bytes that are not UTF-8), in "
          "the words the tool's error gives; None when they can.");
    m.def("_sidecar_names", &sidecar_names, py::arg("file"), py::pos_only(),
          "_sidecar_names(file, /) -> list[str]\n\n"
          "The names of the sidecar indexes that may lie beside `file` (FILE.idx, FILE.index), "
          "in the order a check holds them to it: the one rule of pairing, the tool's too.");
    m.def("_file_of_sidecar", &file_of_sidecar, py::arg("name"), py::pos_only(),
          "_file_of_sidecar(name, /) -> str | None\n\n"
          "The file whose sidecar `name` is by its name (FILE for FILE.idx), or None.");
    named_tuple(m, "CheckSummary", {"messages", "fields", "message_bytes", "size", "problems"},
                "What a check found besides the problems: the verifiable messages, their\n"
                "complete fields, the bytes in them, the file's size (None when the check\n"
                "did not learn it) and the count of problems, the indexes' included. The\n"
                "first three are None when the file itself was not checked.",
                summary_type);
    named_tuple(m, "IndexSummary", {"index", "format", "lines", "messages", "problems"},
                "A sidecar index held to its file: its name, its format (\"noaa\" or\n"
                "\"ecmwf\"), its lines that are not blank, the distinct messages they point\n"
                "at, and its count of problems.",
                index_summary_type);
    m.def("_check_and_error", &check_and_error, py::arg("source"), py::arg("indexes"),
          py::arg("check_file"), py::arg("decode") = false, py::pos_only(),
          "_check_and_error(source, indexes, check_file, decode=False, /) -> tuple[list[Problem], "
          "list[Problem], CheckSummary, list[IndexSummary], BaseException | None]\n\n"
          "The problems of `source` (when `check_file`) and of each index of `indexes`, a list "
          "of (name, text) pairs, then apart the gaps that hold only what a bulletin file "
          "holds by right (WMO headings, BUFR messages), which are no problem; the error that "
          "ended the check is returned, not raised, after what was found before it. With "
          "`decode`, every field of a message whose sections chain is decoded, and each that "
          "cannot be is a problem of kind data. For edprobe.check() and the inventory.");
    m.def("_listed_check_and_error", &listed_check_and_error, py::arg("source"),
          py::arg("indexes"), py::arg("fields"), py::pos_only(),
          "_listed_check_and_error(source, indexes, fields, /) -> tuple[list[Message] | "
          "list[Field], list[Problem], list[Problem], CheckSummary, list[IndexSummary], "
          "BaseException | None]\n\n"
          "_check_and_error(source, indexes, True), with first the records the check's one "
          "reading of the file gives: its messages, or with `fields` their fields (as "
          "_messages_and_error() and _fields_and_error() give them). For the inventory, "
          "which lists and checks each file in one pass.");
}

}  // namespace edprobe_python
