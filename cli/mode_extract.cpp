// --extract: the messages that hold the selected fields, copied byte for
// byte to standard output, or with -o to the files its pattern names.
#include <algorithm>
#include <set>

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
        const options& opts = d_.opts();
        const selection& where = opts.where;
        const field* first = nullptr;  // the first field -w takes
        if (!where.empty() || opts.output.has_keys()) {
            read_fields(heads, at.m, found);
            if (found.error != 0) return found.error;
            const auto taken = std::find_if(found.fields.begin(), found.fields.end(),
                                            [&where](const field& f) { return where.takes(f); });
            if (taken == found.fields.end() && !where.empty()) return 0;
            if (taken != found.fields.end()) first = &*taken;
        }
        output& out = d_.out();
        if (opts.output.parts.empty())
            return copy_message(reads, at.m, [&out](const unsigned char* data, std::size_t size) {
                out.write(data, size);
                return out.ok();
            });
        return to_file(opts.output.name_for(first), reads, at.m);
    }

    // -o: the message appended to the file of `name`.
    int to_file(const std::string& name, source& reads, const message& m) {
        if (refused_.count(name) != 0) return 0;
        if (output_files::names_one_of(name, d_.inputs())) {
            refused_.insert(name);
            d_.trouble(name, output_is_input_text);
            return 0;
        }
        output& out = d_.out();
        int failure = files_.start(name);
        if (failure != 0) {
            // A file that cannot be made ends the run, as a failed write
            // to standard output does.
            out.fail(failure, name);
            return 0;
        }
        d_.writes_to(files_.identities());
        const int error = copy_message(reads, m, [this, &failure](const unsigned char* data,
                                                                  std::size_t size) {
            failure = files_.write(data, size);
            return failure == 0;
        });
        if (failure != 0) out.fail(failure, name);
        if (error != 0) files_.drop_message();
        return error;
    }

    void finish() override {
        if (d_.opts().output.parts.empty()) return;
        // An input met after its name was first made (a walk over the
        // output's folder) is not replaced either.
        const auto refused = [this](const std::string& name) {
            if (refused_.count(name) != 0) return true;
            if (!output_files::names_one_of(name, d_.inputs())) return false;
            d_.trouble(name, output_is_input_text);
            return true;
        };
        std::string name;
        int error = 0;
        if (!files_.commit(refused, name, error)) d_.trouble(name, error_text(error));
    }

    output_files files_;
    std::set<std::string> refused_;  // names that are inputs
};

}  // namespace

std::unique_ptr<mode> extract_mode(driver& d) { return std::make_unique<extraction>(d); }

}  // namespace edp::cli
