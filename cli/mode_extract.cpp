// --extract: the messages that hold the selected fields, copied byte for
// byte to standard output.
#include <algorithm>

#include "extract.h"
#include "message_heads.h"
#include "modes.h"

namespace edp::cli {

namespace {

class extraction final : public message_heads {
public:
    explicit extraction(driver& d) : message_heads(d) {}

private:
    bool says_none() const override { return false; }

    // Copies the message when -w takes one of its fields (every message
    // without -w).
    int take(const field_origin& at, source& heads, source& reads,
                message_fields& found) override {
        const selection& where = d_.opts().where;
        if (!where.empty()) {
            read_fields(heads, at.m, found);
            if (found.error != 0) return found.error;
            if (std::none_of(found.fields.begin(), found.fields.end(),
                             [&where](const field& f) { return where.takes(f); }))
                return 0;
        }
        output& out = d_.out();
        return copy_message(reads, at.m, [&out](const unsigned char* data, std::size_t size) {
            out.write(data, size);
            return out.ok();
        });
    }
};

}  // namespace

std::unique_ptr<mode> extract_mode(driver& d) { return std::make_unique<extraction>(d); }

}  // namespace edp::cli
