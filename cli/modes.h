// What the tool does with each file, one mode each (see driver.h): list
// its messages (the default), list its fields (--fields), copy the
// messages that hold the selected fields (--extract), give the figures of
// their values (--stats), or check it (--check).
#ifndef EDPROBE_CLI_MODES_H
#define EDPROBE_CLI_MODES_H

#include <memory>

#include "driver.h"

namespace edp::cli {

std::unique_ptr<mode> list_mode(driver& d);
std::unique_ptr<mode> fields_mode(driver& d);
std::unique_ptr<mode> extract_mode(driver& d);
std::unique_ptr<mode> check_mode(driver& d);
std::unique_ptr<mode> stats_mode(driver& d);

// The mode the options ask for; `d` must outlive it.
std::unique_ptr<mode> mode_for(driver& d);

}  // namespace edp::cli

#endif
