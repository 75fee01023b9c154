// The errno that a Windows error code (GetLastError) stands for, as the C
// runtime maps the common ones; EIO for a code it has no errno for. The
// core and the tool both take their errnos from here.
#ifndef EDPROBE_SCAN_WINDOWS_ERRNO_H
#define EDPROBE_SCAN_WINDOWS_ERRNO_H

#if defined(_WIN32)
namespace edp {
int errno_from_windows(unsigned long code) noexcept;
}  // namespace edp
#endif

#endif
