// Every message of a stream: message_scan against the reference listing.
#include "messages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "candidates.h"
#include "fixtures.h"
#include "matchers.h"
#include "reference.h"

namespace {

using namespace edp::test;
using edp::found;
using edp::message;

// Lists a file holding `content` with every form of the candidate search,
// checks that all agree and returns the list.
std::vector<message> list_bytes(const bytes& content) {
    temp_dir dir;
    const std::string path = dir.write("list.bin", content);
    std::vector<message> first_form;
    bool have_first = false;
    for (const edp::candidate_kernels* form : edp::available_kernels()) {
        const file_handle f = open_read(path);
        EXPECT_NE(f, nullptr);
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        edp::message_scan scan(f.get(), *form);
        std::vector<message> all;
        message m;
        while (scan.next(m)) all.push_back(m);
        EXPECT_EQ(scan.error(), 0);
        EXPECT_FALSE(scan.next(m)) << "a finished scan stays finished";
        if (!have_first) {
            first_form = all;
            have_first = true;
        } else {
            EXPECT_EQ(all, first_form) << "form " << form->name;
        }
    }
    return first_form;
}

TEST(Listing, RandomFilesOfSeveralMessagesMatchTheReference) {
    std::mt19937 gen(1234);
    for (int round = 0; round < 60; ++round) {
        bytes file;
        const int parts = static_cast<int>(gen() % 12);
        for (int i = 0; i < parts; ++i) {
            const std::uint32_t len = 20 + gen() % (gen() % 3 == 0 ? 70000 : 300);
            switch (gen() % 6) {
                case 0: file = std::move(file) + grib1(len); break;
                case 1: file = std::move(file) + grib2(len); break;
                case 2: file = std::move(file) + random_bytes(gen() % 50, static_cast<std::uint32_t>(gen())); break;
                case 3: file = std::move(file) + indicator1(len) + filler(gen() % 40); break;
                case 4: file = std::move(file) + head(grib2(len), len - 1 - gen() % 4); break;
                default: file = std::move(file) + text("7777"); break;
            }
        }
        ASSERT_EQ(list_bytes(file), reference_list(file)) << "round " << round;
    }
}

TEST(Listing, AGribInsideAnAcceptedMessageIsNotListed) {
    const bytes inner = grib2(40);
    const bytes outer = indicator1(12 + 10 + 40 + 10) + filler(10) + inner + filler(10) + trailer();
    EXPECT_EQ(list_bytes(outer + grib1(30)),
              (std::vector<message>{found(1, 0, outer.size()), found(1, outer.size(), 30)}));
}

}  // namespace
