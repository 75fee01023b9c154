#include "walk.h"

#include <algorithm>
#include <vector>

namespace edp::cli {

namespace {

// One directory of the walk: its handle, the name the walk gives it, its
// entries and the next to visit.
struct level {
    sys::directory_handle dir;
    std::string path;
    std::vector<sys::dir_entry> entries;
    std::size_t next = 0;
};

// Lists `dir` sorted by name; reports a listing cut short, keeping what it
// gave. False once a call returned false.
bool enter(std::vector<level>& stack, sys::directory_handle dir, const std::string& path,
           const walk_calls& calls) {
    level l;
    l.dir = std::move(dir);
    l.path = path;
    const sys_status listed = sys::list(*l.dir, l.entries);
    std::sort(l.entries.begin(), l.entries.end(),
              [](const sys::dir_entry& a, const sys::dir_entry& b) { return a.name < b.name; });
    stack.push_back(std::move(l));
    return listed || calls.trouble(path, listed.error());
}

// Keeps at most walk_open_directories held: the oldest held one lets go.
void bound(std::vector<level>& stack) {
    std::size_t held = 0;
    for (const level& l : stack)
        if (!sys::released(*l.dir)) ++held;
    for (level& l : stack) {
        if (held <= walk_open_directories) break;
        if (!sys::released(*l.dir)) {
            sys::release(*l.dir);
            --held;
        }
    }
}

}  // namespace

bool walk(const std::string& root, const walk_calls& calls, std::size_t& files) {
    const sys_result<sys::directory_handle> top = sys::open_directory(root);
    if (!top) return calls.trouble(root, top.error());
    std::vector<level> stack;
    // What the listings have shown: regular files, and folders not yet
    // entered.
    std::size_t listed_files = 0;
    std::size_t unlisted = 0;
    const auto count = [&](const level& l) {
        for (const sys::dir_entry& e : l.entries) {
            if (!e.type_read) continue;
            if (e.type == sys::dir_entry::kind::regular) ++listed_files;
            if (e.type == sys::dir_entry::kind::directory) ++unlisted;
        }
        if (calls.listed) calls.listed(listed_files, unlisted == 0);
    };
    if (!enter(stack, *top, root, calls)) return false;
    count(stack.back());
    while (!stack.empty()) {
        level& here = stack.back();
        if (here.next == here.entries.size()) {
            // Up: the parent takes back what it let go, through this one.
            if (stack.size() >= 2) {
                level& parent = stack[stack.size() - 2];
                if (sys::released(*parent.dir)) {
                    const sys_status back = sys::reacquire(*parent.dir, *here.dir);
                    if (!back) {
                        const std::string parent_path = parent.path;
                        stack.clear();  // nothing above can be reached any more
                        return calls.trouble(parent_path, back.error());
                    }
                }
            }
            stack.pop_back();
            continue;
        }
        const sys::dir_entry& entry = here.entries[here.next++];
        const std::string path = sys::join(here.path, entry.name);
        bool going = true;
        if (!entry.type_read) {
            going = calls.trouble(path, entry.type_read.error());
        } else if (entry.type == sys::dir_entry::kind::directory) {
            const sys_result<sys::directory_handle> sub = sys::open_subdirectory(*here.dir, entry.name);
            --unlisted;
            if (!sub) {
                if (calls.listed) calls.listed(listed_files, unlisted == 0);
                going = calls.trouble(path, sub.error());
            } else {
                going = enter(stack, *sub, path, calls);  // `here` moves
                count(stack.back());
                bound(stack);
            }
        } else if (entry.type == sys::dir_entry::kind::regular) {
            const sys_result<sys::opened> opened = sys::open_entry(*here.dir, entry.name);
            if (opened && opened.value().type == sys::kind::directory) {  // it became one meanwhile
                --listed_files;
                continue;
            }
            ++files;
            going = calls.file(path, opened);
        }
        if (!going) return false;
    }
    return true;
}

}  // namespace edp::cli
