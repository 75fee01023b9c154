// The progress line's text: what it says as the figures change, and that it
// never grows wider than the screen (a wrapped line cannot be redrawn in
// place). How it is drawn is tests/progress_screen.sh's.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using edp::cli::progress_figures;

// One row of the table below: `columns` is the screen's width, with 0 for a line that is not cut,
// and `name` is printed when the row fails.
struct line_case {
    const char* name;
    progress_figures figures;
    std::size_t columns;
    const char* line;
};

// Fills every figure, so a row states only what it varies. The default fraction of -1 stands for
// no part read of a current file. A fraction of 0.25 counts as a quarter file done: 60 s spent on
// it leave 60 * 0.75 / 0.25 = 180 s, shown as 3:00.
progress_figures figures(std::size_t done, std::size_t total, bool complete, std::uint64_t bytes,
                         double seconds, double fraction = -1) {
    progress_figures f;
    f.files_done = done;
    f.files_total = total;
    f.total_complete = complete;
    f.bytes = bytes;
    f.seconds = seconds;
    f.current_fraction = fraction;
    return f;
}

TEST(ProgressLine, SaysWhatIsDoneAndWhatIsLeft) {
    const line_case cases[] = {
        {"a walk still listing: no time left", figures(3, 40, false, 512, 2), 0,
         "3/40+ files, 512 B scanned, 256 B/s"},
        {"half done after 10 s: 10 s left", figures(20, 40, true, 3u << 30, 10), 0,
         "20/40 files, 3.0 GiB scanned, 307 MiB/s, 0:10 left"},
        {"one large file a quarter read", figures(0, 1, true, 100u << 20, 60, 0.25), 0,
         "0/1 file, 100 MiB scanned, 1.7 MiB/s, 3:00 left"},
        {"hours", figures(1, 1001, true, 0, 3600, -1), 0,
         "1/1001 files, 0 B scanned, 0 B/s, 1000:00:00 left"},
        {"under a second: no time left yet", figures(1, 2, true, 1536, 0.5), 0,
         "1/2 files, 1.5 KiB scanned, 3.0 KiB/s"},
        {"nothing done yet: no time left", figures(0, 5, true, 0, 3), 0,
         "0/5 files, 0 B scanned, 0 B/s"},
        {"cut to the screen, a column spare", figures(3, 40, false, 512, 2), 16, "3/40+ files, 51"},
    };
    for (const line_case& c : cases) {
        const std::string line = edp::cli::progress_line(c.figures, c.columns);
        EXPECT_EQ(line, c.line) << c.name;
        // Width 0 sets no limit to compare with. Otherwise the length must stay strictly below the
        // width: 16 columns allow 15 characters.
        if (c.columns > 0) {
            EXPECT_LT(line.size(), c.columns) << c.name;
        }
    }
}

}  // namespace
