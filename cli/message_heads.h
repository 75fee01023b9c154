// The loop --fields and --extract share: every message of a file, as --all
// finds them, each handed on with a source for its fields and one for its
// bytes.
#ifndef EDPROBE_CLI_MESSAGE_HEADS_H
#define EDPROBE_CLI_MESSAGE_HEADS_H

#include <string>

#include "driver.h"
#include "fields/fields.h"
#include "fields_output.h"

namespace edp::cli {

class message_heads : public mode {
public:
    // Every message, each read again through a second source over the
    // same bytes for its fields, or copied. The scan's small reads and the
    // field reader's go through one buffer (head_reads), so that the read
    // at one message's end brings the next one's head. A read that fails
    // ends the file with an error; what was written before it stands.
    file_answer file(const std::string& name, input& opened) final;

protected:
    explicit message_heads(driver& d) : d_(d) {}
    // One message, `at`, whose fields read through `heads` and whose
    // bytes read through `reads`, with `found` to hold its fields; 0, or
    // the errno of a read that failed.
    virtual int take(const field_origin& at, source& heads, source& reads,
                        message_fields& found) = 0;
    // Whether a file without a message has its line ("FILE: 0").
    virtual bool says_none() const = 0;

    driver& d_;
};

}  // namespace edp::cli

#endif
