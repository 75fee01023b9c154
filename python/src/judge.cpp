// _message_at(): whether the bytes at a place of a buffer are a whole GRIB
// message, as the scan judges one, for the package's parts that hold bytes
// already read (extract() before it writes them).
#include <cstring>

#include "binding.h"
#include "scan/judge_message.h"

namespace edprobe_python {

namespace {

struct held_bytes {
    const unsigned char* data;
    std::size_t size;
};

edp::octets_read read_held(void* context, std::uint64_t at, std::size_t size,
                           unsigned char* into) noexcept {
    const auto& held = *static_cast<const held_bytes*>(context);
    if (at > held.size || size > held.size - at) return edp::octets_read::ends;
    std::memcpy(into, held.data + at, size);
    return edp::octets_read::whole;
}

py::object message_at(const py::buffer& data, std::int64_t at) {
    const py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("_message_at: a flat buffer of bytes");
    if (at < 0) throw py::value_error("_message_at: a negative offset");
    held_bytes held{static_cast<const unsigned char*>(info.ptr), static_cast<std::size_t>(info.size)};
    const edp::judged_message judged = edp::judge_message({&read_held, &held}, at);
    if (judged.state != edp::message_state::message) return py::none();
    return py::make_tuple(judged.edition, judged.length);
}

}  // namespace

void init_judge(py::module_& m) {
    m.def("_message_at", &message_at, py::arg("data"), py::arg("at"), py::pos_only(),
          "_message_at(data, at, /) -> tuple[int, int] | None\n\n"
          "(edition, length) of the GRIB message that starts at `at` in `data` and ends in it "
          "on \"7777\", judged as the scan judges one; None when the bytes there are no whole "
          "message.");
}

}  // namespace edprobe_python
