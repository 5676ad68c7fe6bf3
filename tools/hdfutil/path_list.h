// A --files-from list: one path per line.
#ifndef HDFUTIL_PATH_LIST_H
#define HDFUTIL_PATH_LIST_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace hdfutil {

struct path_list_end {
    std::size_t blank = 0; // blank lines, skipped
    int error = 0;         // errno of a failed read; 0: read to its end
};

// Reads the list `f` to its end: `each` gets every line that is not blank,
// without its newline, with its number from 1. A line may hold any byte
// (a NUL included: the caller refuses it, as no file name can hold one).
path_list_end read_path_list(std::FILE *f, const std::function<void(const std::string &line, std::size_t number)> &each);

} // namespace hdfutil

#endif
