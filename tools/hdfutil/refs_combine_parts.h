// The pieces of refs --combine (refs_combine.cpp): the texts of the
// manifests it reads, the files' times, the output written as it is made,
// and the attributes held between files, spooled once they differ.
#ifndef HDFUTIL_REFS_COMBINE_PARTS_H
#define HDFUTIL_REFS_COMBINE_PARTS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output.h"

namespace hdf_utils {
class whole_file;
}

namespace hdfutil {

// ---- the texts of a manifest (refs_combine_texts.cpp) ----------------------

using members = std::vector<std::pair<std::string, std::string>>;

// The members of a JSON object's text, each value as its raw text. The
// attribute texts of a manifest hold NaN and Infinity as bare words, which
// no strict parser takes: values are compared and written back as text.
// Throws std::runtime_error for a text that is no object.
members members_of(const std::string &text);
// The items of a raw list value ("[a,b]"), or the value itself.
std::vector<std::string> items_of(const std::string &raw);
// A raw value as a number, when it is one alone (NaN and the infinities included).
std::optional<double> number_of(const std::string &raw);
// Whether a raw number is written as an integer.
bool integral_text(const std::string &raw);
// A raw value as text: a string's own characters, anything else as written.
std::string text_of(const std::string &raw);

// Microseconds since 1970-01-01 of a UTC date, "YYYY-MM-DD" or "YYYY-DDD",
// and a time "hh:mm:ss[.ffffff][Z]" (empty: midnight); nothing when either
// is not one.
std::optional<std::int64_t> instant_of(const std::string &date, const std::string &time);
// A file's time from its inventory metadata among its attributes `root`
// (RANGEBEGINNINGDATE and RANGEBEGINNINGTIME of HDF-EOS's coremetadata or
// CoreMetadata, whole or in parts .0, .1, ...).
std::optional<std::int64_t> granule_time(const members &root);

// ---- the output and the attributes held (refs_combine_streams.cpp) ---------

// The combination as it is written: to `path`, published whole by commit()
// (nothing is left there without it), or to standard output (empty path).
// Throws output_error.
class output_stream {
public:
    explicit output_stream(const std::string &path);
    ~output_stream();
    void write(std::string_view s)
    {
        buffer_.append(s);
        if (buffer_.size() >= out_chunk)
            flush();
    }
    void flush();
    void commit();

private:
    std::unique_ptr<hdf_utils::whole_file> file_;
    std::string buffer_;
};

// Bytes written as base64 as they come, three at a time.
class base64_stream {
public:
    explicit base64_stream(output_stream &out) : out_(out) {}
    void bytes(const void *p, std::size_t n);
    void finish();

    // A number in little-endian order, as Zarr's "<" types and codecs have it.
    template <class T> void little(T v)
    {
        unsigned char le[sizeof(T)];
        std::memcpy(le, &v, sizeof v);
        const std::uint16_t probe = 1;
        if (*reinterpret_cast<const unsigned char *>(&probe) != 1)
            std::reverse(le, le + sizeof le);
        bytes(le, sizeof le);
    }

private:
    output_stream &out_;
    std::string pending_;
};

// An unlinked file of lines, one value each (JSON texts hold no newline).
class line_spool {
public:
    line_spool();
    ~line_spool();
    line_spool(const line_spool &) = delete;
    line_spool &operator=(const line_spool &) = delete;

    void add(const std::string &line);
    void rewind();
    bool next(std::string &line);

private:
    std::FILE *f_;
};

// One attribute over the files: its first value (or its absence) until a
// file's differs, then every file's, in order, in a spool. A spooled line
// is "=" and the raw value, or empty where the file lacks the attribute.
class attribute_column {
public:
    void add(const std::string &raw, bool present);
    bool differs() const { return spool_ != nullptr; }
    // The one value every file has.
    std::optional<std::string> agreed() const
    {
        if (differs() || first_.empty())
            return std::nullopt;
        return first_.substr(1);
    }
    line_spool &spool() { return *spool_; }

private:
    std::string first_;
    std::uint64_t count_ = 0;
    std::unique_ptr<line_spool> spool_;
};

// A set of attributes over the files (one array's, or the root's): their
// names in order of first appearance.
class attribute_table {
public:
    void add_file(const members &attrs);
    const std::vector<std::string> &names() const { return order_; }
    attribute_column &column(const std::string &name) { return columns_.at(name); }

private:
    std::vector<std::string> order_;
    std::map<std::string, attribute_column> columns_;
    std::uint64_t files_ = 0;
};

} // namespace hdfutil

#endif
