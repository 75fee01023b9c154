// The library's one export. A thin wrapper over the scan core with the
// contract hosts rely on: a file that cannot be opened ends the host process,
// and only the edition leaves the call.
#include "edprobe.h"

#include <cerrno>
#include <cstdlib>

#include "scan/probefile.h"

extern "C" EDPROBE_API int32_t EDPROBE_CALL edprobe(const char* path, int32_t* edition) {
    // Opening, reading and closing the file set errno as they go; the host
    // gets it back as it was, so the call writes nothing but *edition.
    const int saved_errno = errno;
    const edp::probe_result result = edp::probefile(path);
    if (result.open_error != 0) std::exit(1);
    *edition = result.found.edition;
    errno = saved_errno;
    return 0;
}
