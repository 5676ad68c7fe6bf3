/*
 * Puts "file" into each document and turns flat row-major values into nested arrays by recursing
 * over the dimensions, one shared index walking the flat list.
 */
#include "json_doc.h"

#include "command.h"
#include "physical.h"
#include "text.h"

namespace hdfutil {

namespace {

// `at` is shared by the whole recursion: with count {2, 3} the first row takes flat[0] to flat[2],
// the second flat[3] to flat[5].
json nested(const std::vector<int32> &count, std::size_t dim, const json &flat, std::size_t &at)
{
    json level = json::array();
    for (int32 i = 0; i < count[dim]; ++i)
        level.push_back(dim + 1 == count.size() ? flat[at++] : nested(count, dim + 1, flat, at));
    return level;
}

} // namespace

json document(const std::string &path, json rest)
{
    json doc = {{"file", utf8_escaped(path)}};
    doc.update(rest);
    return doc;
}

json nested_json(const std::vector<int32> &count, const json &flat)
{
    std::size_t at = 0;
    return nested(count, 0, flat, at);
}

json nested_numbers(const std::vector<int32> &count, const std::vector<double> &flat)
{
    json numbers = json::array();
    for (double x : flat)
        numbers.push_back(number_json(x));
    return nested_json(count, numbers);
}

} // namespace hdfutil
