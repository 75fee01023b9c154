/*
 * edprobe.h - tell which edition of WMO FM 92 GRIB a file holds.
 *
 * The library exports exactly one function, edprobe(). It reads a file and
 * reports the edition number (1 or 2) of the first GRIB message in it whose
 * indicator section and "7777" end section agree, or 0 when there is none.
 *
 *   int32_t edition;
 *   edprobe("forecast.grb2", &edition);   // edition is now 0, 1 or 2
 *
 * ---------------------------------------------------------------------------
 *  WARNING: a path that cannot be opened for reading ENDS THE CALLING
 *  PROCESS with exit status 1 (through exit()). The call does not return,
 *  nothing is printed and *edition is not written. A host that must survive
 *  missing or unreadable files has to check the path before calling, or call
 *  edprobe() from a process it can afford to lose.
 * ---------------------------------------------------------------------------
 */
#ifndef EDPROBE_H
#define EDPROBE_H

#include <stdint.h>

/* EDPROBE_API marks the export when the library itself is built and the
 * import when a host on Windows links the import library. EDPROBE_STATIC
 * must be defined wherever the static library (libedprobe.a, built with
 * BUILD_SHARED_LIBS=OFF) is used: CMake's edprobe::edprobe target and
 * `pkg-config --cflags edprobe` define it for such a build. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(EDPROBE_STATIC)
#    define EDPROBE_API
#  elif defined(EDPROBE_BUILDING)
#    define EDPROBE_API __declspec(dllexport)
#  else
#    define EDPROBE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(EDPROBE_BUILDING)
#  define EDPROBE_API __attribute__((visibility("default")))
#else
#  define EDPROBE_API
#endif

/* On 32-bit Windows the caller removes the arguments (cdecl). Elsewhere the
 * platform has a single C calling convention and the macro is empty. */
#if defined(_WIN32) && !defined(_WIN64)
#  define EDPROBE_CALL __cdecl
#else
#  define EDPROBE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * edprobe() - report the GRIB edition of the first verifiable message in a file.
 *
 * path     In. Zero-terminated name of the file, 8-bit characters taken as
 *          fopen() takes them (on Windows: in the ANSI code page, as
 *          CreateFileA takes them). Must not be NULL.
 * edition  Out. Must point to a writable int32_t; it is not tested for NULL.
 *          Whenever edprobe() returns, *edition holds:
 *            1  the first verifiable message is GRIB edition 1;
 *            2  the first verifiable message is GRIB edition 2;
 *            0  the file holds no verifiable GRIB message (this includes
 *               empty files, files of 8 bytes or fewer, truncated messages,
 *               and files whose reading fails part way).
 *
 * Returns  Always 0. Success and failure are told apart by *edition alone.
 *
 * A message is verifiable when it begins with the octets "GRIB", its edition
 * octet (octet 8) is 1 or 2, its stated total length covers at least its
 * indicator section and end section (12 octets for edition 1, 20 for
 * edition 2), and the four octets that the length puts at its end read
 * "7777". The file is scanned from its first octet; anything may precede the
 * message (a bulletin header, say), and the first message that passes wins.
 *
 * The total length is read as the format's writers mean it:
 *  - edition 2: octets 9-16, all 64 bits, so messages of 4 GiB and more are
 *    found (a message whose octets 9-12 are not zero is at least 4 GiB long);
 *  - edition 1: octets 5-7, 24 bits. When their top bit is clear, they
 *    are the total length. When it is set (a stated value V of 0x800000
 *    or more), the large-message convention of the big archives decides,
 *    by the length S4 of section 4 (binary data), found by walking
 *    sections 1 to 3 (octet 16 says whether sections 2 and 3 are there):
 *      S4 >= 120:  V is the total length as it stands (8 to 16 MiB);
 *      S4 <  120:  V - 0x800000 counts units of 120 octets, and S4 says
 *                  how much of the last unit is unused:
 *                  total = (V - 0x800000) * 120 - S4 + 4.
 *    A message whose sections 1 to 4 reach past the end of the file is not
 *    verifiable.
 *
 * Guarantees:
 *  - The file is opened read-only, in binary, as fopen(path, "rb") opens it
 *    (on Windows others may read and write it meanwhile, as with fopen), and
 *    closed before the call returns; nothing is written anywhere but
 *    *edition. errno is restored before the call returns: the host finds it
 *    as it left it.
 *  - The file is opened so that child processes do not inherit it
 *    (close-on-exec; on Windows a handle not inherited): a host that starts
 *    programs from other threads while a call runs does not hand them the
 *    file.
 *  - Memory use is fixed, whatever the size of the file: a buffer of about
 *    36 KB, which holds a file smaller than 32000 bytes whole, and for a larger
 *    file a second one of 512 KiB, in which the rest is read. A file crowded
 *    with candidates whose trailers lie far past them may take a third, of
 *    about 640 KiB (see the time below). Files of any size (also past 2 and 4 GiB)
 *    are scanned to their end. Nothing is kept between calls.
 *  - Time: about that of reading the file, also for files crowded with
 *    false "GRIB"s whose stated ends fall near them. The worst case is a
 *    file crowded with candidates that each state a different, far-reaching
 *    length: their trailers are read ahead in groups, and 64 MiB of such
 *    candidates every 8 bytes takes about 0.6 s of processor time
 *    (docs/design.md, "The read-ahead of far trailers").
 *  - Never reads outside the data it has read from the file, and no error or
 *    exception leaves the function other than the process exit below.
 *  - Calls on different threads do not share state and may run at once.
 *
 * Paths that are not regular files (the same on every platform):
 *  - A block device is read as a file is.
 *  - A directory gives *edition = 0. It does not end the process, on
 *    Windows either, where the system will not open it as a file.
 *  - A FIFO (named pipe), a socket, or a character device such as
 *    /dev/zero, /dev/urandom, a terminal, or NUL and CON on Windows, gives
 *    *edition = 0 at once, without a byte read: such a file cannot seek
 *    and may never end. Opening one never waits (a FIFO without a writer,
 *    say) and never makes a terminal the host's controlling one.
 *
 * Failure that ends the process:
 *  - If the file cannot be opened for reading, where fopen(path, "rb")
 *    would fail (no such file, no access, a bad path), the process ends
 *    with exit(1). See the warning at the top of this file.
 */
EDPROBE_API int32_t EDPROBE_CALL edprobe(const char* path, int32_t* edition);

#ifdef __cplusplus
}
#endif

#endif /* EDPROBE_H */
