// fmt_hdf_val and parse_odl work only on their arguments: 16 threads call
// them at once, each checking its own results. Built with
// -DHDF_UTILS_SANITIZE=thread, ThreadSanitizer reports any shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hdf_utils.h"

namespace {

constexpr int thread_count = 16;
constexpr int rounds = 2000;

TEST(Threads, FmtHdfValAndParseOdlRunConcurrently)
{
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &wrong, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                const int32 v[2] = {t * 1000 + i, -i};
                char *text = fmt_hdf_val(v, i % 2, DFNT_INT32);
                const std::string want = std::to_string(i % 2 ? -i : t * 1000 + i);
                if (text == nullptr || want != text)
                    ++wrong;
                std::free(text);
                const double d = t + i / 4.0;
                char *real = fmt_hdf_val(&d, 0, DFNT_FLOAT64);
                char expect[64];
                std::snprintf(expect, sizeof expect, "%f", d);
                if (real == nullptr || std::strcmp(real, expect) != 0)
                    ++wrong;
                std::free(real);

                const std::string odl = "OBJECT = ITEM" + std::to_string(t) + "\n  VALUE = (\"a" +
                                        std::to_string(i) + "\",   \"b\")\nEND_OBJECT\n";
                char value[64] = "marker";
                parse_odl(odl.c_str(), ("ITEM" + std::to_string(t)).c_str(), value);
                if (std::string(value) != "a" + std::to_string(i) + ", b")
                    ++wrong;
                char untouched[16] = "marker";
                parse_odl(odl.c_str(), "NOSUCH", untouched);
                if (std::strcmp(untouched, "marker") != 0)
                    ++wrong;
            }
        });
    }
    go = true;
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
