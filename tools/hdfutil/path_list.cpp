/*
 * Reads a list line by line through one buffer that getline grows, passing paths to a callback and
 * returning how the read ended.
 */
#include "path_list.h"

#include <cerrno>
#include <cstdlib>
#include <sys/types.h>

namespace hdfutil {

path_list_end read_path_list(std::FILE *f, const std::function<void(const std::string &line, std::size_t number)> &each)
{
    path_list_end end;
    char *line = nullptr;
    std::size_t cap = 0, number = 0;
    for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
        // Blank lines are numbered too: in "a", "", "b" the path b is number 3.
        ++number;
        std::string path(line, static_cast<std::size_t>(n));
        if (path.back() == '\n')
            path.pop_back();
        if (path.empty())
            ++end.blank;
        else
            each(path, number);
    }
    end.error = std::ferror(f) ? errno : 0;
    std::free(line);
    return end;
}

} // namespace hdfutil
