// _decode_values(): the values of one field of a message held whole, for
// edprobe.values(). The decoder runs without the GIL.
#include <cstring>
#include <string>
#include <vector>

#include "binding.h"
#include "decode/decode.h"
#include "decode/message_spans.h"

namespace edprobe_python {

namespace {

// Decodes one field of a GRIB message held in a Python buffer into a bytearray of native floats or
// doubles. decode_values() checks the buffer, finds the message's sections, checks the field
// number and asks for the value count. decoded() then allocates exactly that many values with the
// GIL held and fills them with it released. Its outcome comes back through `r`, which must be
// checked before the bytearray is used, since the array starts with its contents unset.
template <typename Value>
py::bytearray decoded(const edp::decode::message_spans& spans, std::size_t index, std::size_t count,
                      edp::decode::result& r) {
    py::bytearray out(nullptr, static_cast<py::ssize_t>(count * sizeof(Value)));
    auto* into = reinterpret_cast<Value*>(PyByteArray_AsString(out.ptr()));
    {
        py::gil_scoped_release nogil;
        r = spans.edition == 1 ? edp::decode::decode_values(spans.grib1, into, count)
                               : edp::decode::decode_values(spans.grib2[index], into, count);
    }
    return out;
}

py::tuple decode_values(const py::buffer& data, std::int64_t field, bool single) {
    // Holds the buffer's view until return, which keeps `bytes` valid while the GIL is released.
    const py::buffer_info info = data.request();
    // A slice such as view[::2] has a stride of 2 and is refused: the decoder walks the bytes one
    // after another.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("_decode_values: a flat buffer of bytes");
    const auto* bytes = static_cast<const unsigned char*>(info.ptr);
    edp::decode::message_spans spans;
    {
        py::gil_scoped_release nogil;
        edp::decode::spans_of_message(bytes, static_cast<std::size_t>(info.size), spans);
    }
    if (spans.edition == 0) throw py::value_error("no GRIB message");
    const std::size_t fields = edp::decode::field_count(spans);
    // A problem in the walk matters only for a field beyond those found: with 3 fields found
    // before it, field 2 is still decoded, and field 4 raises with the problem's text.
    if (field < 1 || static_cast<std::size_t>(field) > fields) {
        throw py::value_error(spans.problem != nullptr
                                  ? std::string("the message's sections cannot be walked: ") + spans.problem
                                  : "the message holds " + std::to_string(fields) + " field" +
                                        (fields == 1 ? "" : "s") + ", not field " +
                                        std::to_string(field));
    }
    // Fields count from 1, the spans from 0. Edition 1 has a single span, so the index goes unused
    // there.
    const auto index = static_cast<std::size_t>(field - 1);
    edp::decode::result r = spans.edition == 1 ? edp::decode::value_count(spans.grib1)
                                               : edp::decode::value_count(spans.grib2[index]);
    if (!r.ok()) throw py::value_error(r.text[0] != '\0' ? r.text : edp::decode::status_name(r.status));
    const std::size_t count = r.count;
    py::bytearray out = single ? decoded<float>(spans, index, count, r) : decoded<double>(spans, index, count, r);
    // Becomes MemoryError in Python, apart from the ValueError for data that cannot be decoded.
    if (r.status == edp::decode::status::out_of_memory) throw std::bad_alloc();
    if (!r.ok()) throw py::value_error(r.text[0] != '\0' ? r.text : edp::decode::status_name(r.status));
    return py::make_tuple(out, count);
}

}  // namespace

void init_values(py::module_& m) {
    m.def("_decode_values", &decode_values, py::arg("message"), py::arg("field"), py::arg("single"),
          py::pos_only(),
          "_decode_values(message, field, single, /) -> tuple[bytearray, int]\n\n"
          "The values of field `field` (from 1) of the GRIB message that fills `message`, in "
          "the order the message stores them, missing points as NaN: native doubles, or floats "
          "rounded from them when `single`, and their count. Raises ValueError naming what "
          "stops the decoding (a template not decoded, data that contradict their sections).");
}

}  // namespace edprobe_python
