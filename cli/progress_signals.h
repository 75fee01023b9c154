// The progress line erased when the tool is ended by a signal (Ctrl-C, a
// hang-up, kill, a write to a closed pipe): the default action of these
// ends the process at once, and would leave the line on the screen. One
// display at a time is guarded.
#ifndef EDPROBE_CLI_PROGRESS_SIGNALS_H
#define EDPROBE_CLI_PROGRESS_SIGNALS_H

#include <atomic>
#include <cstddef>

namespace edp::cli::progress_signals {

// From arm() to disarm(), each of those signals whose action is the
// default (not one the tool's parent set to be ignored) first writes
// `drawn` spaces between carriage returns on the descriptor `fd`, then
// ends the process as the signal would have. `drawn` is the width of the
// line on the screen now, which the display keeps up to date.
void arm(int fd);
void disarm();
extern std::atomic<std::size_t> drawn;
// True once a signal has erased the line: nothing may be drawn again.
extern std::atomic<bool> ending;

}  // namespace edp::cli::progress_signals

#endif
