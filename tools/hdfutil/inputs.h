// The inputs of a batch, in order: paths as given, the HDF4 files under
// directories (-r), the paths of --files-from lists; each file once, and
// for a command that writes a file of its own for each input, each such
// output once. What is refused is kept in its place with the reason.
#ifndef HDFUTIL_INPUTS_H
#define HDFUTIL_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_names.h"

namespace hdfutil {

struct input {
    std::string path;
    std::string refusal; // why it is not read at all; empty: a worker reads it
    bool usage = false;  // the refusal is of the command line's asking, not of the file
};

// An unlinked file for a worker's stream or the inputs, in TMPDIR or /tmp.
int temp_file();

// The inputs in order, written to a temporary file as they are found and
// read back one at a time: an archive of a million files costs the parent
// no memory for their names. A record is the path's and the refusal's
// sizes and the refusal's kind (4 bytes each, native order), then the
// path's and the refusal's bytes.
class input_spool {
public:
    input_spool();
    ~input_spool();
    input_spool(const input_spool &) = delete;
    input_spool &operator=(const input_spool &) = delete;

    // Where the next record goes.
    std::uint64_t end() const { return end_ + buffer_.size(); }
    std::uint64_t count() const { return count_; }

    void add(const std::string &path, const std::string &refusal, bool usage = false);
    // The path of the record at `at` (for a message naming an earlier input).
    std::string path_at(std::uint64_t at);
    // The records in order, from the first.
    bool next(input &in);

private:
    void flush();
    bool read_bytes(char *to, std::size_t n);

    int fd_;
    std::string buffer_;
    std::uint64_t end_ = 0, count_ = 0;
    std::vector<char> read_buffer_;
    std::size_t read_at_ = 0, read_end_ = 0;
    std::uint64_t read_from_ = 0, read_count_ = 0;
};

// Spools the inputs `paths` and the lists `lists` name, in that order;
// `recursive` reads the HDF4 files under a directory; with `output` (a
// command's file of its own for each input) a file whose output another
// input's already takes is refused: the first keeps it.
void gather_inputs(input_spool &spool, const std::vector<std::string> &paths, const std::vector<std::string> &lists,
                   bool recursive, const file_per_input *output);

} // namespace hdfutil

#endif
