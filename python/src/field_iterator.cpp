// iter_fields(): the lazy form, where each next() gives the next field,
// scanning on to the next message and reading its fields when the fields
// read so far are all given.
#include <memory>
#include <string>
#include <utility>

#include "binding.h"

namespace edprobe_python {

namespace {

class field_iterator {
public:
    explicit field_iterator(py::handle source) : scan_(std::make_unique<scan_state>(source, true)) {}

    py::object next() {
        if (pending_.size() > given_) return pending_[given_++];
        if (!scan_) throw py::stop_iteration();
        refuse_if_busy();
        busy_ = true;
        edp::message m;
        edp::message_fields read;
        bool found;
        {
            py::gil_scoped_release nogil;
            found = scan_->next(m) && scan_->read_fields(m, read);
        }
        busy_ = false;
        if (found) {
            pending_ = py::list();
            given_ = 0;
            add_field_records(pending_, m, ++message_number_, read);
            return pending_[given_++];
        }
        std::unique_ptr<scan_state> done = std::move(scan_);
        done->finish();
        throw py::stop_iteration();
    }

    void close() {
        refuse_if_busy();
        if (scan_) scan_->close();
        scan_.reset();
        pending_ = py::list();
        given_ = 0;
    }

private:
    void refuse_if_busy() const {
        if (busy_) {
            PyErr_SetString(PyExc_ValueError, "edprobe: iterator already executing");
            throw py::error_already_set();
        }
    }

    std::unique_ptr<scan_state> scan_;
    py::list pending_;  // the records of the message in hand
    std::size_t given_ = 0;
    std::int64_t message_number_ = 0;
    bool busy_ = false;
};

}  // namespace

void init_field_iterator(py::module_& m) {
    py::class_<field_iterator>(m, "FieldIterator",
                               "The fields of a source, read one message at a time: see "
                               "iter_fields().")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &field_iterator::next)
        .def("close", &field_iterator::close,
             "Stops the scan and lets go of the source (a buffer, a file object).");

    m.def(
        "iter_fields", [](py::handle source) { return field_iterator(source); }, py::arg("source"),
        py::pos_only(),
        (std::string("iter_fields(source, /) -> Iterator[Field]\n\n"
                     "The fields of fields(source), read lazily: each message is found and its "
                     "header sections read when its first field is asked for. The source's type "
                     "is checked, and a path opened, at once; a read error is raised after the "
                     "fields read before it. A buffer or file object is kept until the end is "
                     "reached or close() is called.\n") +
         source_doc)
            .c_str());
}

}  // namespace edprobe_python
