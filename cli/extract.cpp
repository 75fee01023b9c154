/*
 * Copies messages in bounded pieces, builds output names from a pattern of literals and field
 * keys, and gathers output under temporary names until it is complete. A start chooses the file
 * and marks where its next message begins; write appends to it, and drop_message cuts it back to
 * that mark. Both therefore need a successful start first. At the end commit closes the files and
 * renames them into place, and the destructor deletes the temporaries that were not renamed.
 */
#include "extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace edp::cli {

namespace {

// Large enough that a copy costs few reads, small enough to stay in cache.
constexpr std::size_t copy_piece = std::size_t{64} << 10;

}  // namespace

// A result of 0 does not prove a full copy: it is also returned when `write` declines a piece, so
// the caller must keep that failure itself. Other results are errnos of reading.
int copy_message(source& from, const message& m,
                 const std::function<bool(const unsigned char*, std::size_t)>& write) {
    std::vector<unsigned char> piece(static_cast<std::size_t>(
        std::min<std::uint64_t>(m.length, copy_piece)));
    std::uint64_t done = 0;
    while (done < m.length) {
        // A message of 150000 bytes goes in pieces of 65536, 65536 and 18928.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m.length - done, copy_piece));
        const source::read_result r =
            from.read_at(m.start + static_cast<std::int64_t>(done), piece.data(), want);
        if (r.error != 0) return r.error;
        // Fewer octets without an error mean that the input ended inside the message.
        if (r.count != want) return EIO;
        if (!write(piece.data(), r.count)) return 0;
        done += r.count;
    }
    return 0;
}

}  // namespace edp::cli

namespace edp::cli {

bool output_pattern::has_keys() const {
    return std::any_of(parts.begin(), parts.end(), [](const part& p) { return p.is_key; });
}

// A key that the field lacks, or any key when `f` is null, gives the word "missing", so messages
// without it share a name.
std::string output_pattern::name_for(const field* f) const {
    std::string name;
    for (const part& p : parts) {
        if (!p.is_key)
            name += p.text;
        else if (f != nullptr && f->has(p.key))
            name += std::to_string(f->get(p.key));
        else
            name += "missing";
    }
    return name;
}

// On failure `into` may already hold the parts before the error, so it is of use only after true.
bool parse_output_pattern(const std::string& text, output_pattern& into, std::string& error) {
    into.parts.clear();
    if (text.empty()) {
        error = "the pattern is empty";
        return false;
    }
    std::string literal;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char ch = text[at];
        // Doubled braces are tested first, or "{{" would open a key. A key ends at its first '}',
        // so in "{k}}" the second one is stray, while "{k}}}" gives the key and then a literal
        // '}'.
        if ((ch == '{' || ch == '}') && at + 1 < text.size() && text[at + 1] == ch) {
            literal += ch;
            ++at;
        } else if (ch == '}') {
            error = "a '}' that closes no '{' (write '}}' for one)";
            return false;
        } else if (ch == '{') {
            const std::size_t close = text.find('}', at);
            if (close == std::string::npos) {
                error = "a '{' that is not closed";
                return false;
            }
            const std::string name = text.substr(at + 1, close - at - 1);
            output_pattern::part key;
            key.is_key = true;
            if (!field_key_named(name.c_str(), key.key)) {
                error = "no field has the key '" + name + "'";
                return false;
            }
            // Text gathered so far goes in before the key to keep the parts in the pattern's
            // order.
            if (!literal.empty()) into.parts.push_back({literal});
            literal.clear();
            into.parts.push_back(key);
            at = close;
        } else {
            literal += ch;
        }
    }
    if (!literal.empty()) into.parts.push_back({literal});
    return true;
}

namespace {

namespace fs = std::filesystem;

// `name` through its symbolic links, when it is one and its target is there.
std::string resolved(const std::string& name) {
    std::error_code e;
    // A rename onto a link would replace the link and leave its target as it was, so the target's
    // path is used. If the target cannot be resolved, the name itself is kept.
    if (!fs::is_symlink(fs::u8path(name), e)) return name;
    const fs::path target = fs::canonical(fs::u8path(name), e);
    return e ? name : target.u8string();
}

}  // namespace

// An empty temporary name marks a file that commit has renamed; the others are closed, then
// removed.
output_files::~output_files() {
    for (target& t : targets_) {
        if (t.file != nullptr) std::fclose(t.file);
        if (!t.temporary.empty()) {
            std::error_code e;
            fs::remove(fs::u8path(t.temporary), e);
        }
    }
}

// A name seen before continues its file, so several messages can gather under it. A failed start
// adds no target and leaves the current one unchanged.
int output_files::start(const std::string& name) {
    for (target& t : targets_)
        if (t.name == name) {
            current_ = &t;
            t.message_start = t.size;
            return 0;
        }
    target t;
    t.name = name;
    t.resolved = resolved(name);
    const fs::path path = fs::u8path(t.resolved);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // A name of its own in the folder: "x" makes the file only where none
    // stands, so another run's temporary file is never taken.
    for (unsigned n = 0; t.file == nullptr; ++n) {
        // The temporary file shares the final folder so that the rename stays within one
        // directory: "out/a.grib" is first tried as "out/.a.grib.edprobe-0". Only a name already
        // taken leads to the next number, up to 999.
        const fs::path temporary =
            folder / ("." + path.filename().u8string() + ".edprobe-" + std::to_string(n));
        errno = 0;
        t.file = std::fopen(temporary.u8string().c_str(), "wbx");
        if (t.file != nullptr) {
            t.temporary = temporary.u8string();
        } else if (errno != EEXIST || n == 999) {
            return errno != 0 ? errno : EIO;
        }
    }
    std::error_code e;
    // The rename will put a new file in the place of the old one, so the old permissions are
    // carried over. Failing to do so is not an error.
    const fs::file_status before = fs::status(path, e);
    if (!e && fs::is_regular_file(before))
        fs::permissions(fs::u8path(t.temporary), before.permissions(), e);
    targets_.push_back(std::move(t));
    // Taken from the stored element, since the local one has been moved from.
    current_ = &targets_.back();
    return 0;
}

int output_files::write(const unsigned char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, current_->file) != size) return errno != 0 ? errno : EIO;
    current_->size += size;
    return 0;
}

void output_files::drop_message() {
    target& t = *current_;
    if (t.size == t.message_start) return;
    // Buffered bytes must reach the file before it is cut, or they would be written after it. The
    // seek then brings the stream back to the new end; otherwise the next write would leave a
    // hole.
    std::fflush(t.file);
    std::error_code e;
    fs::resize_file(fs::u8path(t.temporary), t.message_start, e);
    std::fseek(t.file, 0, SEEK_END);
    t.size = t.message_start;
}

// Asks the open streams, so these are the temporary files and not those under the final names;
// call it before commit closes them.
std::vector<sys::file_identity> output_files::identities() const {
    std::vector<sys::file_identity> found;
    for (const target& t : targets_) {
        const sys_result<int> fd = sys::descriptor_of(t.file);
        if (!fd) continue;
        const sys_result<sys::file_identity> identity = sys::identity_of(*fd);
        if (identity) found.push_back(*identity);
    }
    return found;
}

// Compares file identities rather than spellings, so another path or a hard link to the same file
// also matches.
bool output_files::names_one_of(const std::string& name,
                                const std::vector<sys::file_identity>& of) {
    std::error_code e;
    if (!fs::is_regular_file(fs::u8path(name), e)) return false;  // never opens a FIFO
    const sys_result<sys::opened> opened = sys::open_file(name);
    if (!opened) return false;
    const sys::descriptor closes(opened.value().fd);
    return std::any_of(of.begin(), of.end(), [&opened](const sys::file_identity& i) {
        return sys::same_file(i, opened.value().identity);
    });
}

// Files are finished one by one, and the first failure stops the work: those already renamed stay,
// and the rest are left to the destructor. The streams are closed here, so it can run only once.
bool output_files::commit(const std::function<bool(const std::string& name)>& refused,
                          std::string& failed_name, int& error) {
    for (target& t : targets_) {
        errno = 0;
        // Closing writes out what is still buffered, so a full disk may show only now; the rename
        // waits for its success.
        const bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        if (!closed) {
            failed_name = t.name;
            error = errno != 0 ? errno : EIO;
            return false;
        }
        if (refused(t.name)) continue;  // the destructor removes it
        std::error_code e;
        fs::rename(fs::u8path(t.temporary), fs::u8path(t.resolved), e);
        if (e) {
            failed_name = t.name;
            error = e.value() != 0 ? e.value() : EIO;
            return false;
        }
        t.temporary.clear();
    }
    return true;
}

}  // namespace edp::cli
