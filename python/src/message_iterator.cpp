// iter_messages(): the lazy form, where each next() scans on to the next
// message.
#include <memory>
#include <utility>

#include "binding.h"

namespace edprobe_python {

namespace {

// Holds no state of its own beyond the lazy_scan base, so a step depends on nothing but where the
// shared scan stands.
class message_iterator : public lazy_scan {
public:
    explicit message_iterator(py::handle source) : lazy_scan(source) {}

    // The lambda fills m through its reference while advance() runs the scan. Only a true result
    // leads to make_message(); false means no further message, and StopIteration ends the Python
    // loop.
    py::object next() {
        edp::message m;
        if (!advance([&m](scan_state& scan) { return scan.next(m); })) throw py::stop_iteration();
        return make_message(m);
    }
};

}  // namespace

void init_message_iterator(py::module_& m) {
    bind_lazy<message_iterator>(
        m, "MessageIterator",
        "The messages of a source, scanned one at a time: see iter_messages().", "iter_messages",
        "iter_messages(source, /) -> Iterator[Message]\n\n"
        "The messages of messages(source), found lazily: each step scans on to the next message. "
        "The source's type is checked, and a path opened, at once; a read error is raised after "
        "the messages found before it. A buffer or file object is kept until the end is reached "
        "or close() is called.\n");
}

}  // namespace edprobe_python
