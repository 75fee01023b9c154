// A started scan of one source, and the functions that run one to its end:
// edition() and messages().
#include <memory>
#include <utility>
#include <vector>

#include "binding.h"
#include "scan/scan_reads.h"

namespace edprobe_python {

// Runs a scan of one Python source and turns the way it ends into results or exceptions. The
// constructor opens the input and builds the scan, next() then steps through it with the GIL
// released, and finish(), end() or close() lets the input go. Errors met without the GIL wait as
// numbers or as a kept exception, and problems met while listing wait in to_warn_ until warn()
// gives them. The module functions below are such runs from start to end.
scan_state::scan_state(py::handle obj, bool for_fields, bool listing) : in_(input::from(obj)) {
    if (for_fields) in_->open_if_fifo();
    if (listing) {
        // The sink carries this object's address, so a listing scan_state must stay where it was
        // built.
        failures_ = std::make_unique<edp::listed_failures>(edp::problem_sink{&hold, this},
                                                            max_warned);
        warn_name_ = py::reinterpret_borrow<py::object>(in_->filename() != nullptr ? in_->filename()
                                                                                   : Py_None);
    }
    // Carried out of the block below as a number: a Python exception cannot be raised while the
    // GIL is released.
    int open_error = 0;
    {
        py::gil_scoped_release nogil;
        edp::source scanned = in_->source(open_error, for_fields);
        if (for_fields && open_error == 0) {
            fields_from_.emplace(in_->second_source(open_error));
            heads_ = std::make_unique<edp::head_reads>(*fields_from_);
            head_source_.emplace(heads_->as_source());
            // A path is scanned as an OS file; a stream as it arrives.
            if (in_->what() == input::kind::file && !in_->arrives())
                scanned = heads_->as_scan_source(scanned.size());
        }
        // Built even when the open failed, and dropped below once the GIL is held again.
        scan_.emplace(std::move(scanned));
        if (interrupt_check* check = in_->interrupts()) scan_->check_before_pieces(check->for_scan());
        if (failures_) failures_->watch(*scan_);
    }
    if (open_error != 0) {
        // Dropped in the reverse of the order they were built: head_source_ comes from heads_,
        // which reads through fields_from_.
        scan_.reset();
        head_source_.reset();
        heads_.reset();
        fields_from_.reset();
        raise_errno(open_error, in_->filename());
    }
}

// False means the end, an error or a scan already dropped. Only the first two set scanned_, which
// warn() waits for before it gives the untold count. After an error the last gap is left open,
// since the rest of the source was not searched.
bool scan_state::next(edp::message& found) noexcept {
    if (!scan_) return false;
    const bool got = scan_->next(found);
    if (!got) scanned_ = true;
    // Where the gap before this message, or the last one, ends.
    if (failures_ && (got || scan_->error() == 0))
        failures_->gap_ends(got ? found.start : edp::max_position);
    return got;
}

// May run inside next() without the GIL, so it touches no Python object: it stores the problem,
// and warn() builds the Python arguments later.
bool scan_state::hold(void* self, const edp::check_problem& p) noexcept {
    try {
        static_cast<scan_state*>(self)->to_warn_.push_back(p);
    } catch (...) {
        // Out of memory: that one goes unwarned, as past max_warned.
    }
    return true;
}

void scan_state::warn(py::handle into) {
    // Taken out before any is given, so that an exception from one warning does not make a later
    // call repeat them.
    std::vector<edp::check_problem> told = std::move(to_warn_);
    to_warn_.clear();
    PyObject* name = warn_name_ && !warn_name_.is_none() ? warn_name_.ptr() : nullptr;
    const auto give = [&](const py::tuple& arguments) {
        if (into.is_none())
            warn_of_failure(arguments);
        else
            py::reinterpret_borrow<py::list>(into).append(arguments);
    };
    for (const edp::check_problem& p : told) give(failure_arguments(name, p));
    if (failures_ && failures_->untold() > 0 && !untold_warned_ && scanned_) {
        // Set before giving, so that the count is given once even if giving it raises.
        untold_warned_ = true;
        give(more_failures_arguments(name, failures_->untold()));
    }
}

// An error here is lasting: it is kept in fields_error_, the scan is dropped so that next()
// returns false, and later calls return false with `out` empty. The number reaches Python only
// through finish().
bool scan_state::read_fields(const edp::message& found, edp::message_fields& out) noexcept {
    out = edp::message_fields{};
    if (!fields_from_ || fields_error_ != 0) return false;
    if (interrupt_check* check = in_->interrupts()) {
        const edp::piece_check test = check->for_scan();
        if (const int error = test.check(test.context); error != 0) fields_error_ = error;
    }
    if (fields_error_ == 0) {
        heads_->start(found);
        edp::read_fields(*head_source_, found, out);
        fields_error_ = out.error;
    }
    if (fields_error_ == 0) return true;
    // What the scan would meet next: it stops here, and finish() raises.
    scan_.reset();
    return false;
}

// The scan's error is read before the scan is dropped, and goes before one from read_fields(). An
// exception kept by the input goes before both, since a number cannot carry its type or message.
// Everything is released before anything is raised.
void scan_state::finish() {
    int error = scan_ ? scan_->error() : 0;
    if (error == 0) error = fields_error_;
    scan_.reset();
    head_source_.reset();
    heads_.reset();
    fields_from_.reset();
    kept_exception kept;
    in_->take_kept(kept);
    // A reference of its own, so that the name outlasts the input's release and can still go into
    // the error.
    py::object filename = py::reinterpret_borrow<py::object>(in_->filename());
    in_->release();
    if (kept.held()) kept.raise();
    if (error != 0) raise_errno(error, filename.ptr());
}

py::object scan_state::end() {
    try {
        finish();
    } catch (py::error_already_set& e) {
        return e.value();
    }
    return py::none();
}

// Ends a run early without asking for its error, unlike finish(): edition() has its answer by
// then.
void scan_state::close() {
    scan_.reset();
    head_source_.reset();
    heads_.reset();
    fields_from_.reset();
    in_->release();
}

namespace {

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
    // Raises if an error ended the scan, so 0 is returned only for a source searched to its end.
    scan.finish();
    return 0;
}

py::list messages(py::handle source) {
    scan_state scan(source, false, true);
    std::vector<edp::message> found;
    {
        py::gil_scoped_release nogil;
        edp::message m;
        while (scan.next(m)) found.push_back(m);
    }
    // Before finish(), so that messages cut short are warned of even when the scan then ends by
    // raising.
    scan.warn();
    scan.finish();
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = make_message(found[i]);
    return out;
}

// messages(), but the error that ends the scan, opening included, is
// returned with the messages found before it: ([Message...], None or the
// OSError or the file object's exception). What the inventory lists, from
// one scan of each file. A source of another type still raises.
py::tuple messages_and_error(py::handle source, py::handle failures) {
    if (!failures.is_none() && !PyList_Check(failures.ptr()))
        throw py::type_error("edprobe: failures must be a list or None");
    std::unique_ptr<scan_state> scan;
    try {
        scan = std::make_unique<scan_state>(source, false, true);
    } catch (py::error_already_set& e) {
        // Only a failed opening becomes a result; a TypeError for the wrong kind of source goes on
        // to the caller.
        if (!e.matches(PyExc_OSError)) throw;
        return py::make_tuple(py::list(), e.value());
    }
    std::vector<edp::message> found;
    {
        py::gil_scoped_release nogil;
        edp::message m;
        while (scan->next(m)) found.push_back(m);
    }
    scan->warn(failures);
    py::object error = scan->end();
    if (!error.is_none() && PyObject_IsInstance(error.ptr(), PyExc_Exception) != 1) {
        // KeyboardInterrupt, SystemExit: for the caller, not a row.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    // Message objects are made only now, as the loop above ran without the GIL.
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = make_message(found[i]);
    return py::make_tuple(out, error);
}

}  // namespace

void init_scan(py::module_& m) {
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
                       "for from the end of the one before, so message bodies are not read. Each "
                       "message cut short or without its end (what check() reports as truncated "
                       "or no_end) is not listed, and is warned of: an edprobe.IncompleteWarning, "
                       "with its figures as attributes.\n") +
           source_doc)
              .c_str());
    m.def("_messages_and_error", &messages_and_error, py::arg("source"), py::pos_only(),
          py::arg("failures") = py::none(),
          "_messages_and_error(source, /, failures=None) -> tuple[list[Message], "
          "BaseException | None]\n\n"
          "messages(source), with the error that ended the scan returned, not raised, after the "
          "messages found before it: for the inventory, which lists both from one scan. With "
          "`failures` a list, the arguments of each warning of a message cut short "
          "(edprobe._warning.warn_of_failure) are appended to it instead of warned of.");
}

}  // namespace edprobe_python
