// Writes man/edprobe.1 with its OPTIONS made from the option table
// (options.cpp): the lines between the two marks below are replaced by
// man_options(), the rest of the page kept as it is.
//
//   edprobe_man_page PAGE OUT
//
// The build's target `man` writes the page in the source tree; the test
// man_page_options_from_table writes it beside the build and compares.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "options.h"

namespace {

const std::string begins =
    ".\\\" The options, made from the table of cli/options.cpp: edit them there, then\n"
    ".\\\" cmake --build build --target man.\n";
const std::string ends = ".\\\" The options made from the table end here.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: edprobe_man_page PAGE OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::cerr << "edprobe_man_page: cannot read " << argv[1] << "\n";
        return 2;
    }
    const std::string text = page.str();
    const std::size_t from = text.find(begins);
    const std::size_t to = from == std::string::npos ? from : text.find(ends, from);
    if (to == std::string::npos) {
        std::cerr << "edprobe_man_page: " << argv[1] << " lacks the marks of its options\n";
        return 2;
    }
    const std::string made =
        text.substr(0, from + begins.size()) + edp::cli::man_options() + text.substr(to);
    // The whole page is written to a name beside OUT, then renamed over it,
    // so that a failure leaves OUT as it was.
    const std::string temporary = std::string(argv[2]) + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << made;
        out.close();
        if (!out) {
            std::cerr << "edprobe_man_page: cannot write " << temporary << "\n";
            std::remove(temporary.c_str());
            return 2;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << "edprobe_man_page: cannot rename " << temporary << " to " << argv[2] << "\n";
        std::remove(temporary.c_str());
        return 2;
    }
    return 0;
}
