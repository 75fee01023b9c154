// Writes the sample files of examples/ into the folder given as argument.
// They are tiny and synthetic: valid indicator and end sections around
// filler, which is all the probe looks at.
#include <cstdio>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
    using namespace edp::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkexamples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto save = [&](const char* name, const bytes& content) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "mkexamples: cannot write %s\n", path.c_str());
            std::exit(1);
        }
    };
    save("temperature.grb", grib1(96));
    save("forecast.grb2", text("HEUB01 EGRR 141200\r\r\n") + grib2(160));
    save("notes.txt", text("GRIB files hold gridded data; this one holds none.\n"));
    return 0;
}
