// Shared test support: temporary directories, stream capture, child
// processes, and the location of the real sample files.
#ifndef HDF_UTILS_TEST_SUPPORT_H
#define HDF_UTILS_TEST_SUPPORT_H

#include <functional>
#include <string>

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

// Whole file as bytes.
std::string read_file(const std::string &path);

} // namespace support

// Skips the current test, with a message, when the sample files are absent.
#define SKIP_WITHOUT_SAMPLES()                                                           \
    do {                                                                                 \
        if (::support::sample_dir().empty())                                             \
            GTEST_SKIP() << "sample files not found (../shared/data/hdf4 beside the "    \
                            "checkout); skipping the real-file checks";                  \
    } while (0)

#endif
