// Shared test support: temporary directories, stream capture, child
// processes, and the location of the real sample files.
#ifndef HDF_UTILS_TEST_SUPPORT_H
#define HDF_UTILS_TEST_SUPPORT_H

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <mfhdf.h>

namespace support {

// A fresh directory for the running test, removed when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a piece of code wrote to the process's standard output and error,
// captured at the file-descriptor level so C stdio writes are seen as bytes.
struct output {
    std::string out;
    std::string err;
};
output capture(const std::function<void()> &fn);

// Runs fn in a forked child with both streams captured; reports how it ended.
struct child_result {
    bool exited = false;  // ended through exit/_exit (not a signal)
    int status = -1;      // exit status when exited, else the signal number
    output streams;
};
child_result run_in_child(const std::function<void()> &fn);

// Directory of the real HDF4 sample files (../shared/data/hdf4 beside the
// checkout), or the empty text when it is absent.
std::string sample_dir();

// pyhdf's description of every dataset of `path` as JSON text
// (tests/pyhdf_describe.py with `options`), or the empty text when Debian's
// python3 was not found when the tests were configured.
std::string pyhdf_describe(const std::string &path, const std::string &options = "");
// The standard output of Debian's python3 running `script` (a path under
// the checkout) with `args`, or the empty text when python3 was not found.
std::string python_output(const std::string &script, const std::vector<std::string> &args);

// Whole file as bytes.
std::string read_file(const std::string &path);

// printf into a string, of any length.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The native bytes of a list of values, as HDF4 hands them to memory.
template <class T>
std::vector<unsigned char> bytes_of(std::initializer_list<T> values)
{
    std::vector<unsigned char> out(values.size() * sizeof(T));
    std::size_t at = 0;
    for (T v : values) {
        std::memcpy(out.data() + at, &v, sizeof v);
        at += sizeof v;
    }
    return out;
}

// HDF4's FAIL; GoogleTest redefines that name as a macro of its own.
inline constexpr int32 hdf_fail = -1;

// A dataset access selected by name with raw HDF4 (no selection is tried
// for a name the file does not hold), ended when the scope goes.
struct raw_sds {
    int32 id = hdf_fail;
    raw_sds(int32 sd, const char *name)
    {
        int32 index = SDnametoindex(sd, name);
        if (index != hdf_fail)
            id = SDselect(sd, index);
    }
    ~raw_sds()
    {
        if (id != hdf_fail)
            SDendaccess(id);
    }
    raw_sds(const raw_sds &) = delete;
    raw_sds &operator=(const raw_sds &) = delete;
};

// ---- crafted files: claims that only a damaged file makes -----------------

// Adds to `path` a dataset `name` of int8 whose stored rank is
// H4_MAX_VAR_DIMS + extra: it is made with rank 32 (every size 1), and
// `extra` more dimension entries are added to its Vgroup, which HDF4 then
// counts as dimensions. HDF4 opens such a file for extra of 1 or 2 (beyond
// that its own reader corrupts its heap). Returns false when a step fails.
bool add_rank_beyond_max(const std::string &path, const char *name, int extra);

// HDF4 stores its data descriptors big-endian in linked blocks after the
// 4-byte signature: a block is (count u16, next u32) then count entries of
// (tag u16, ref u16, offset u32, length u32).
struct descriptor {
    unsigned tag;
    std::size_t at; // offset of the entry itself
    std::size_t offset, length;
};
unsigned get_be(const std::string &bytes, std::size_t at, int n);
void set_be(std::string &bytes, std::size_t at, int n, unsigned v);
std::vector<descriptor> descriptors(const std::string &bytes);
// The one element of `tag` (e.g. the Vdata header, DFTAG_VH) in the file.
descriptor only(const std::string &bytes, unsigned tag);
void write_bytes(const std::string &path, const std::string &bytes);

// Sets the length that the file's descriptor of the first element of `tag`
// claims, in place. Returns false when no such descriptor is there.
bool set_element_length(const std::string &path, uint16 tag, int32 length);

// A Vdata header (VH) begins: interlace u16, records u32, record size u16,
// field count u16, then per field the types, the sizes, ... (u16 each).
constexpr std::size_t vh_records = 2, vh_fields = 8, vh_types = 10;

// A copy of `path` at `to` whose one Vdata header is edited by `edit`
// (header bytes, offset of the header in them).
std::string edited_vdata(const std::string &path, const std::string &to,
                         void (*edit)(std::string &, std::size_t));

} // namespace support

// Skips the current test, with a message, when the sample files are absent.
#define SKIP_WITHOUT_SAMPLES()                                                           \
    do {                                                                                 \
        if (::support::sample_dir().empty())                                             \
            GTEST_SKIP() << "sample files not found (../shared/data/hdf4 beside the "    \
                            "checkout); skipping the real-file checks";                  \
    } while (0)

#endif
