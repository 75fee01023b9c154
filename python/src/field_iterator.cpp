// iter_fields(): the lazy form, where each next() gives the next field,
// scanning on to the next message and reading its fields when the fields
// read so far are all given.
#include <memory>
#include <string>
#include <utility>

#include "binding.h"

namespace edprobe_python {

namespace {

class field_iterator : public lazy_scan {
public:
    explicit field_iterator(py::handle source) : lazy_scan(source, true) {}

    py::object next() {
        if (pending_.size() > given_) return pending_[given_++];
        edp::message m;
        edp::message_fields read;
        if (!advance([&](scan_state& scan) { return scan.next(m) && scan.read_fields(m, read); }))
            throw py::stop_iteration();
        pending_ = py::list();
        given_ = 0;
        add_field_records(pending_, m, ++message_number_, read);
        return pending_[given_++];
    }

    void close() {
        lazy_scan::close();
        pending_ = py::list();
        given_ = 0;
    }

private:
    py::list pending_;  // the records of the message in hand
    std::size_t given_ = 0;
    std::int64_t message_number_ = 0;
};

}  // namespace

void init_field_iterator(py::module_& m) {
    bind_lazy<field_iterator>(
        m, "FieldIterator", "The fields of a source, read one message at a time: see iter_fields().",
        "iter_fields",
        "iter_fields(source, /) -> Iterator[Field]\n\n"
        "The fields of fields(source), read lazily: each message is found and its header sections "
        "read when its first field is asked for. The source's type is checked, and a path opened, "
        "at once; a read error is raised after the fields read before it. A buffer or file object "
        "is kept until the end is reached or close() is called.\n");
}

}  // namespace edprobe_python
