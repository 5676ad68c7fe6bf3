// What refs --combine writes as it goes, and the attributes it holds
// between files (refs_combine_parts.h).
#include "refs_combine_parts.h"

#include <cerrno>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include <hdf_utils/error.hpp>
#include <hdf_utils/whole_file.hpp>

#include "files.h"
#include "inputs.h"
#include "output.h"
#include "status.h"
#include "zarr_refs.h"

namespace hdfutil {

// An empty path leaves file_ null, and that is how flush() and commit() tell standard output from
// a file.
output_stream::output_stream(const std::string &path)
{
    if (path.empty())
        return;
    try {
        file_ = std::make_unique<hu::whole_file>(path);
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
}

output_stream::~output_stream() = default;

void output_stream::flush()
{
    if (!file_) {
        put(buffer_);
    } else {
        // One write may take only part of the buffer, so each pass resumes at `done`; an
        // interrupted call is retried with nothing counted.
        for (std::size_t done = 0; done < buffer_.size();) {
            const ssize_t n = ::write(file_->fd(), buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw output_error("cannot write " + shown(file_->path()) + ": " + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    buffer_.clear();
}

void output_stream::commit()
{
    // Up to a chunk of text may still sit in buffer_, and publishing before it is written would
    // cut the output short.
    flush();
    if (!file_) {
        finish_output(); // stdio's buffer too: a full disk is found here
        return;
    }
    try {
        file_->commit();
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
}

void base64_stream::bytes(const void *p, std::size_t n)
{
    pending_.append(static_cast<const char *>(p), n);
    if (pending_.size() >= 3 * 16384) {
        // Only whole groups of three are encoded here, as a shorter one would put padding in
        // mid-stream: of 49153 pending bytes, 49152 go out and one waits.
        const std::size_t whole = pending_.size() / 3 * 3;
        out_.write(base64(pending_.substr(0, whole)));
        pending_.erase(0, whole);
    }
}

// Encodes what bytes() held back, padding included, so it must follow the last bytes() of a value.
void base64_stream::finish()
{
    out_.write(base64(pending_));
    pending_.clear();
}

line_spool::line_spool() : f_(fdopen(temp_file(), "w+"))
{
    if (f_ == nullptr)
        throw std::runtime_error(std::string("no temporary file for the attributes that differ: ") +
                                 std::strerror(errno));
}

line_spool::~line_spool() { std::fclose(f_); }

void line_spool::add(const std::string &line)
{
    if (std::fwrite(line.data(), 1, line.size(), f_) != line.size() || std::fputc('\n', f_) == EOF)
        throw std::runtime_error(std::string("cannot spool an attribute's values: ") + std::strerror(errno));
}

// Must come between the last add() and the first next(), which share one file position.
void line_spool::rewind() { std::rewind(f_); }

// An empty line still returns true, so an absent attribute is not taken for the end of the spool.
bool line_spool::next(std::string &line)
{
    line.clear();
    for (int c; (c = std::fgetc(f_)) != EOF;) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return false;
}

void attribute_column::add(const std::string &raw, bool present)
{
    const std::string line = present ? "=" + raw : "";
    if (count_ == 0)
        first_ = line;
    else if (!spool_ && line != first_) {
        // The files before this one all had the first value.
        spool_ = std::make_unique<line_spool>();
        // With values 5, 5, 7 the third call finds count_ at 2, writes "=5" twice, and the step
        // below adds "=7".
        for (std::uint64_t i = 0; i < count_; ++i)
            spool_->add(first_);
    }
    if (spool_)
        spool_->add(line);
    ++count_;
}

void attribute_table::add_file(const members &attrs)
{
    std::set<std::string> here;
    for (const auto &[name, raw] : attrs) {
        // A repeated name keeps its first value; a second entry would put the column out of step
        // with the files.
        if (!here.insert(name).second)
            continue;
        auto it = columns_.find(name);
        if (it == columns_.end()) {
            order_.push_back(name);
            it = columns_.emplace(name, attribute_column{}).first;
            // files_ does not count the current file yet, so a name first seen in the third file
            // gets two absences before its value.
            for (std::uint64_t i = 0; i < files_; ++i)
                it->second.add("", false);
        }
        it->second.add(raw, true);
    }
    // Gives each column exactly one entry per file, so that a spool's nth line belongs to the nth
    // file.
    for (auto &[name, column] : columns_)
        if (!here.count(name))
            column.add("", false);
    ++files_;
}

} // namespace hdfutil
