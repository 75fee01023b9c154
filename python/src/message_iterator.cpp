// iter_messages(): the lazy form, where each next() scans on to the next
// message.
#include <memory>
#include <utility>

#include "binding.h"

namespace edprobe_python {

namespace {

class message_iterator {
public:
    explicit message_iterator(py::handle source) : scan_(std::make_unique<scan_state>(source)) {}

    py::object next() {
        if (!scan_) throw py::stop_iteration();
        refuse_if_busy();
        busy_ = true;
        edp::message m;
        bool found;
        {
            py::gil_scoped_release nogil;
            found = scan_->next(m);
        }
        busy_ = false;
        if (found) return make_message(m);
        std::unique_ptr<scan_state> done = std::move(scan_);
        done->finish();
        throw py::stop_iteration();
    }

    // Stops the scan and lets go of the source.
    void close() {
        refuse_if_busy();
        if (scan_) scan_->close();
        scan_.reset();
    }

private:
    // Another thread is in next(), without the GIL.
    void refuse_if_busy() const {
        if (busy_) {
            PyErr_SetString(PyExc_ValueError, "edprobe: iterator already executing");
            throw py::error_already_set();
        }
    }

    std::unique_ptr<scan_state> scan_;
    bool busy_ = false;
};

}  // namespace

void init_message_iterator(py::module_& m) {
    py::class_<message_iterator>(m, "MessageIterator",
                                 "The messages of a source, scanned one at a time: see "
                                 "iter_messages().")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &message_iterator::next)
        .def("close", &message_iterator::close,
             "Stops the scan and lets go of the source (a buffer, a file object).");

    m.def(
        "iter_messages", [](py::handle source) { return message_iterator(source); },
        py::arg("source"), py::pos_only(),
        (std::string("iter_messages(source, /) -> Iterator[Message]\n\n"
                     "The messages of messages(source), found lazily: each step scans on to the "
                     "next message. The source's type is checked, and a path opened, at once; a "
                     "read error is raised after the messages found before it. A buffer or file "
                     "object is kept until the end is reached or close() is called.\n") +
         source_doc)
            .c_str());
}

}  // namespace edprobe_python
