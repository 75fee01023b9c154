// Writes the sample files of examples/ into the folder given as argument:
//   temperature.grb  one GRIB edition 1 message: sections 0 to 5 (product
//                    definition, a 4 x 3 latitude/longitude grid, a bit map,
//                    simply packed data), 2 m temperature
//   forecast.grb2    a bulletin header, then one GRIB edition 2 message:
//                    sections 0 to 8 (identification, grid definition
//                    template 3.0, product definition template 4.0, data
//                    representation template 5.0, no bit map, simply packed
//                    data), a 6-hour forecast of 2 m temperature
//   notes.txt        text that holds no message
//   archive.grb2     two edition 2 messages as forecast.grb2's (6- and
//                    12-hour forecasts), the first with a local use section
//                    of 8 octets added: a file repacked upstream
//   archive.grb2.idx its NOAA-style index as written before the repacking,
//                    when neither message had a local use section: stale
// The layouts are those of the WMO Manual on Codes (FM 92 GRIB), octet by
// octet; each value is named where it is written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Appends `value` as `octets` big-endian octets.
void put(bytes& b, std::uint64_t value, int octets) {
    for (int shift = 8 * (octets - 1); shift >= 0; shift -= 8)
        b.push_back(static_cast<unsigned char>(value >> shift));
}

// Writes `value` as `octets` big-endian octets at `at`.
void put_at(bytes& b, std::size_t at, std::uint64_t value, int octets) {
    for (int k = 0; k < octets; ++k)
        b[at + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(value >> (8 * (octets - 1 - k)));
}

void append(bytes& to, const bytes& what) { to.insert(to.end(), what.begin(), what.end()); }

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The 4 x 3 grid's values, packed simply: value = reference + X (binary and
// decimal scale factors 0), X in 8 bits, rows north to south.
const unsigned char packed[12] = {3, 5, 8, 10, 6, 9, 12, 14, 10, 13, 15, 17};
constexpr unsigned points = 12;

bytes grib1_message() {
    // Section 1, product definition: 28 octets.
    bytes s1;
    put(s1, 28, 3);    // 1-3 length
    put(s1, 2, 1);     // 4 parameter table version
    put(s1, 98, 1);    // 5 originating centre (ECMWF)
    put(s1, 1, 1);     // 6 generating process
    put(s1, 255, 1);   // 7 grid: defined in section 2
    put(s1, 0xC0, 1);  // 8 flag: section 2 and section 3 included
    put(s1, 11, 1);    // 9 parameter: temperature (K)
    put(s1, 105, 1);   // 10 level type: height above ground (m)
    put(s1, 2, 2);     // 11-12 level: 2 m
    put(s1, 26, 1);    // 13 year of the century
    put(s1, 12, 1);    // 14 month
    put(s1, 14, 1);    // 15 day
    put(s1, 12, 1);    // 16 hour
    put(s1, 0, 1);     // 17 minute
    put(s1, 1, 1);     // 18 unit of time: hour
    put(s1, 0, 1);     // 19 P1
    put(s1, 0, 1);     // 20 P2
    put(s1, 0, 1);     // 21 time range: analysis or forecast at P1
    put(s1, 0, 2);     // 22-23 number in an average
    put(s1, 0, 1);     // 24 number missing from an average
    put(s1, 21, 1);    // 25 century
    put(s1, 0, 1);     // 26 sub-centre
    put(s1, 0, 2);     // 27-28 decimal scale factor D

    // Section 2, grid description: latitude/longitude, 32 octets.
    bytes s2;
    put(s2, 32, 3);     // 1-3 length
    put(s2, 0, 1);      // 4 NV: no vertical coordinates
    put(s2, 255, 1);    // 5 PV/PL: none
    put(s2, 0, 1);      // 6 representation: latitude/longitude grid
    put(s2, 4, 2);      // 7-8 Ni
    put(s2, 3, 2);      // 9-10 Nj
    put(s2, 60000, 3);  // 11-13 La1, millidegrees: 60 N
    put(s2, 0, 3);      // 14-16 Lo1: 0 E
    put(s2, 0x80, 1);   // 17 resolution flags: increments given
    put(s2, 50000, 3);  // 18-20 La2: 50 N
    put(s2, 15000, 3);  // 21-23 Lo2: 15 E
    put(s2, 5000, 2);   // 24-25 Di: 5 degrees
    put(s2, 5000, 2);   // 26-27 Dj: 5 degrees
    put(s2, 0, 1);      // 28 scanning mode: +i, -j
    put(s2, 0, 4);      // 29-32 reserved

    // Section 3, bit map: every point present; 12 bits in 2 octets.
    bytes s3;
    put(s3, 8, 3);     // 1-3 length
    put(s3, 4, 1);     // 4 unused bits at the end
    put(s3, 0, 2);     // 5-6 the bit map follows
    put(s3, 0xFFF0, 2);

    // Section 4, binary data: simple packing, padded to an even length.
    bytes s4;
    put(s4, 24, 3);          // 1-3 length: 11 + 12 values + 1 octet of padding
    put(s4, 0x08, 1);        // 4 flag: grid point, simple packing, floats; 8 unused bits
    put(s4, 0, 2);           // 5-6 binary scale factor E
    put(s4, 0x4310E000, 4);  // 7-10 reference value, IBM single precision: 270.0
    put(s4, 8, 1);           // 11 bits per value
    s4.insert(s4.end(), packed, packed + points);
    put(s4, 0, 1);           // padding

    bytes m = {'G', 'R', 'I', 'B', 0, 0, 0, 1};  // section 0: length in 5-7, edition 1
    append(m, s1);
    append(m, s2);
    append(m, s3);
    append(m, s4);
    append(m, {'7', '7', '7', '7'});  // section 5
    put_at(m, 4, m.size(), 3);
    return m;
}

// A GRIB2 section: its length (octets 1-4) is filled in when it is done.
bytes section2(unsigned number) {
    bytes s;
    put(s, 0, 4);
    put(s, number, 1);
    return s;
}
void done(bytes& s) { put_at(s, 0, s.size(), 4); }

// A 2 m temperature forecast `hours` ahead, with a local use section
// holding `local` when it is not empty.
bytes grib2_message(std::uint32_t hours = 6, const bytes& local = {}) {
    bytes s1 = section2(1);  // identification
    put(s1, 98, 2);          // 6-7 originating centre (ECMWF)
    put(s1, 0, 2);           // 8-9 sub-centre
    put(s1, 2, 1);           // 10 master tables version
    put(s1, 0, 1);           // 11 local tables: none
    put(s1, 1, 1);           // 12 reference time: start of the forecast
    put(s1, 2026, 2);        // 13-14 year
    put(s1, 12, 1);          // 15 month
    put(s1, 14, 1);          // 16 day
    put(s1, 12, 1);          // 17 hour
    put(s1, 0, 1);           // 18 minute
    put(s1, 0, 1);           // 19 second
    put(s1, 0, 1);           // 20 production status: operational
    put(s1, 1, 1);           // 21 type of data: forecast
    done(s1);

    bytes s3 = section2(3);        // grid definition
    put(s3, 0, 1);                 // 6 source: template number below
    put(s3, points, 4);            // 7-10 number of data points
    put(s3, 0, 1);                 // 11 no list of numbers of points
    put(s3, 0, 1);                 // 12 its interpretation: none
    put(s3, 0, 2);                 // 13-14 template 3.0: latitude/longitude
    put(s3, 6, 1);                 // 15 earth: sphere of radius 6,371,229 m
    put(s3, 0, 1);                 // 16 scale factor of the radius
    put(s3, 0, 4);                 // 17-20 scaled radius
    put(s3, 0, 1);                 // 21 scale factor of the major axis
    put(s3, 0, 4);                 // 22-25 scaled major axis
    put(s3, 0, 1);                 // 26 scale factor of the minor axis
    put(s3, 0, 4);                 // 27-30 scaled minor axis
    put(s3, 4, 4);                 // 31-34 Ni
    put(s3, 3, 4);                 // 35-38 Nj
    put(s3, 0, 4);                 // 39-42 basic angle: 0, so angles are in
    put(s3, 0, 4);                 // 43-46 subdivisions    micro-degrees
    put(s3, 60000000, 4);          // 47-50 La1: 60 N
    put(s3, 0, 4);                 // 51-54 Lo1: 0 E
    put(s3, 0x30, 1);              // 55 resolution flags: i and j increments given
    put(s3, 50000000, 4);          // 56-59 La2: 50 N
    put(s3, 15000000, 4);          // 60-63 Lo2: 15 E
    put(s3, 5000000, 4);           // 64-67 Di: 5 degrees
    put(s3, 5000000, 4);           // 68-71 Dj: 5 degrees
    put(s3, 0, 1);                 // 72 scanning mode: +i, -j
    done(s3);

    bytes s4 = section2(4);  // product definition
    put(s4, 0, 2);           // 6-7 no coordinate values after the template
    put(s4, 0, 2);           // 8-9 template 4.0: at a point in time, at a level
    put(s4, 0, 1);           // 10 parameter category: temperature
    put(s4, 0, 1);           // 11 parameter: temperature (K)
    put(s4, 2, 1);           // 12 generating process: forecast
    put(s4, 0, 1);           // 13 background process
    put(s4, 1, 1);           // 14 forecast process
    put(s4, 0, 2);           // 15-16 hours of observational data cut-off
    put(s4, 0, 1);           // 17 minutes of cut-off
    put(s4, 1, 1);           // 18 unit of time: hour
    put(s4, hours, 4);       // 19-22 forecast time
    put(s4, 103, 1);         // 23 first surface: height above ground (m)
    put(s4, 0, 1);           // 24 its scale factor
    put(s4, 2, 4);           // 25-28 its scaled value: 2 m
    put(s4, 255, 1);         // 29 second surface: none
    put(s4, 255, 1);         // 30 its scale factor: missing
    put(s4, 0xFFFFFFFF, 4);  // 31-34 its scaled value: missing
    done(s4);

    bytes s5 = section2(5);  // data representation
    put(s5, points, 4);      // 6-9 number of values
    put(s5, 0, 2);           // 10-11 template 5.0: simple packing
    put(s5, 0x43870000, 4);  // 12-15 reference value, IEEE single precision: 270.0
    put(s5, 0, 2);           // 16-17 binary scale factor E
    put(s5, 0, 2);           // 18-19 decimal scale factor D
    put(s5, 8, 1);           // 20 bits per value
    put(s5, 0, 1);           // 21 original values: floating point
    done(s5);

    bytes s6 = section2(6);  // bit map
    put(s6, 255, 1);         // 6 no bit map: every point has a value
    done(s6);

    bytes s7 = section2(7);  // data
    s7.insert(s7.end(), packed, packed + points);
    done(s7);

    bytes m = {'G', 'R', 'I', 'B', 0, 0, 0, 2};  // section 0: reserved, discipline 0, edition 2
    put(m, 0, 8);                                // 9-16 total length, filled in below
    append(m, s1);
    if (!local.empty()) {
        bytes s2 = section2(2);  // local use
        append(s2, local);
        done(s2);
        append(m, s2);
    }
    for (const bytes* s : {&s3, &s4, &s5, &s6, &s7}) append(m, *s);
    append(m, {'7', '7', '7', '7'});  // section 8
    put_at(m, 8, m.size(), 8);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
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
    save("temperature.grb", grib1_message());
    bytes forecast = text("HEUB01 EGRR 141200\r\r\n");  // a WMO bulletin's heading
    append(forecast, grib2_message());
    save("forecast.grb2", forecast);
    save("notes.txt", text("GRIB files hold gridded data; this one holds none.\n"));
    bytes archive = grib2_message(6, text("repacked"));
    append(archive, grib2_message(12));
    save("archive.grb2", archive);
    // The index of the file as it was: two messages of 191 octets.
    save("archive.grb2.idx", text("1:0:d=2026121412:TMP:2 m above ground:6 hour fcst:\n"
                                  "2:191:d=2026121412:TMP:2 m above ground:12 hour fcst:\n"));
    return 0;
}
