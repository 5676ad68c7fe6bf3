// The pieces of a batch that read text on their own, without a worker: the
// squeeze of a --json document to one JSON Lines record, fed in pieces as a
// worker's file is read, and the lines of a --files-from list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "path_list.h"
#include "squeeze.h"

namespace {

using hdfutil::squeeze_json;
using hdfutil::squeeze_state;

std::string squeezed(const std::string &doc, std::size_t piece)
{
    squeeze_state state;
    std::string out;
    for (std::size_t at = 0; at < doc.size(); at += piece)
        squeeze_json(std::string_view(doc).substr(at, piece), state, out);
    return out;
}

// Whitespace inside strings, escaped quotes and backslashes survive every
// cut between pieces; whitespace between tokens goes.
TEST(BatchSqueeze, KeepsStringsWholeWhereverThePiecesEnd)
{
    const nlohmann::json doc = {{"name", "a \"b\"\t\\ c\n"},
                                {"values", {1, 2.5, nullptr}},
                                {"nested", {{"k", " \\\" "}}}};
    const std::string pretty = doc.dump(2) + "\n";
    for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
        const std::string one = squeezed(pretty, piece);
        SCOPED_TRACE(piece);
        EXPECT_EQ(one, doc.dump());
        EXPECT_EQ(nlohmann::json::parse(one), doc);
    }
}

std::pair<std::vector<std::pair<std::string, std::size_t>>, hdfutil::path_list_end> lines_of(const std::string &text)
{
    std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::vector<std::pair<std::string, std::size_t>> got;
    const hdfutil::path_list_end end =
        hdfutil::read_path_list(f, [&](const std::string &line, std::size_t n) { got.emplace_back(line, n); });
    std::fclose(f);
    return {got, end};
}

// Blank lines are counted, not passed on; the last line needs no newline;
// a NUL inside a line is kept for the caller to refuse; numbers count
// every line.
TEST(BatchFilesFrom, LinesNumberedBlanksCounted)
{
    using lines = std::vector<std::pair<std::string, std::size_t>>;
    const struct {
        std::string text;
        lines want;
        std::size_t blank;
    } cases[] = {
        {"", {}, 0},
        {"a.hdf", {{"a.hdf", 1}}, 0},
        {"a.hdf\n\nb c.hdf\n", {{"a.hdf", 1}, {"b c.hdf", 3}}, 1},
        {"\n\n", {}, 2},
        {std::string("x\0y\nz\n", 6), {{std::string("x\0y", 3), 1}, {"z", 2}}, 0},
        {"dir/\r\n", {{"dir/\r", 1}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto [got, end] = lines_of(c.text);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(end.blank, c.blank);
        EXPECT_EQ(end.error, 0);
    }
}

} // namespace
