// What the export leaves behind for the host: errno as it was, and no
// descriptor that a child process could inherit.
#include "edprobe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fixtures.h"
#include "scan/os_file.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace edp::test;

TEST(HostState, ErrnoIsAsTheHostLeftIt) {
    temp_dir dir;
    const std::string files[] = {dir.write("g2.grb", grib2(64)), dir.write("none.txt", text("no")),
                                 dir.write("empty", {})};
    for (const std::string& path : files) {
        errno = EDOM;
        std::int32_t edition = -1;
        edprobe(path.c_str(), &edition);
        EXPECT_EQ(errno, EDOM) << path;
    }
#if !defined(_WIN32)
    // A directory opens on POSIX systems and its read fails with EISDIR.
    errno = ERANGE;
    std::int32_t edition = -1;
    edprobe(dir.path().string().c_str(), &edition);
    EXPECT_EQ(errno, ERANGE);
#endif
}

#if defined(__linux__)
// The descriptors of a child started now, as the child lists them itself.
std::string descriptors_of_a_child() {
    std::FILE* child = popen("ls -l /proc/self/fd/", "re");
    if (child == nullptr) return "popen failed";
    std::string listing;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, child)) > 0) listing.append(buf, n);
    pclose(child);
    return listing;
}

TEST(HostState, ChildrenInheritNoDescriptorOfTheFile) {
    temp_dir dir;
    const std::string path = dir.write("probed.grb", grib1(100));

    // The check can see a leak: a plain fopen's descriptor reaches the child.
    {
        edp::test::file_handle plain(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(plain);
        EXPECT_NE(descriptors_of_a_child().find(path), std::string::npos);
    }
    // While the file is open for the scan (as the export opens it)...
    {
        const edp::sys_result<edp::os_file> scanned = edp::open_file_for_scan(path.c_str());
        ASSERT_TRUE(scanned) << scanned.error();
        const std::string listing = descriptors_of_a_child();
        edp::close_file(*scanned);
        EXPECT_NE(listing.find("0 ->"), std::string::npos) << listing;
        EXPECT_EQ(listing.find(path), std::string::npos) << listing;
    }
    // ...and after a call.
    std::int32_t edition = -1;
    edprobe(path.c_str(), &edition);
    EXPECT_EQ(edition, 1);
    EXPECT_EQ(descriptors_of_a_child().find(path), std::string::npos);
}
#elif defined(_WIN32)
TEST(HostState, ChildrenInheritNoDescriptorOfTheFile) {
    temp_dir dir;
    const std::string path = dir.write("probed.grb", grib1(100));
    const edp::sys_result<edp::os_file> scanned = edp::open_file_for_scan(path.c_str());
    ASSERT_TRUE(scanned) << scanned.error();
    DWORD flags = 0;
    const BOOL got = GetHandleInformation(reinterpret_cast<HANDLE>(*scanned), &flags);
    edp::close_file(*scanned);
    ASSERT_TRUE(got);
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}
#else
TEST(HostState, ChildrenInheritNoDescriptorOfTheFile) {
    GTEST_SKIP() << "lists a child's descriptors through /proc/self/fd, which only Linux has";
}
#endif

}  // namespace
