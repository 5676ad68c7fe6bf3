// desc: the file description.
#include "command.h"

namespace hdfutil {

namespace {

int run_desc(const std::string &path)
{
    check_file(path);
    const std::string text = hu::file_description(path);
    put(text);
    if (text.back() != '\n')
        put("\n");
    return 0;
}

} // namespace

command desc_command()
{
    return {"desc", "the file description",
            [](CLI::App &) { return [](const std::string &file) { return run_desc(file); }; }};
}

} // namespace hdfutil
