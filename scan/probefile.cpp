#include "scan/probefile.h"

#include <utility>

#include "scan/message_scan.h"

namespace edp {

probe_result probefile(const char* path) noexcept {
    probe_result result;
    source file = source::open(path);
    result.open_error = file.open_error();
    if (result.open_error != 0) return result;
    message_scan scan(std::move(file));
    scan.next(result.found);
    result.read_error = scan.error();
    return result;
}

}  // namespace edp
