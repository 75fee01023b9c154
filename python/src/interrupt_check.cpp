// The test the core makes before each piece of a path it reads: has Python
// a signal to handle (Ctrl-C)?
#include <cerrno>

#include "binding.h"

namespace edprobe_python {

interrupt_check::interrupt_check()
    : main_thread_(PyThread_get_thread_ident() == main_thread_ident()),
      next_check_(std::chrono::steady_clock::now() + check_interval) {}

int interrupt_check::check(void* context) noexcept {
    auto* self = static_cast<interrupt_check*>(context);
    if (!self->main_thread_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now < self->next_check_) return 0;
    self->next_check_ = now + check_interval;
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    if (raised) self->error_.take();
    PyGILState_Release(gil);
    return raised ? EINTR : 0;
}

}  // namespace edprobe_python
