// What every subcommand shares: its entry in the command table, the errors
// that map to exit statuses, checked output and opening files.
#ifndef HDFUTIL_COMMAND_H
#define HDFUTIL_COMMAND_H

#include <hdf_utils.hpp>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;
using nlohmann::json;

// Exit statuses (the man page and --help list them).
constexpr int exit_not_found = 1; // a named dataset, attribute, object or Vdata is not there,
                                  // or a dataset's calibration attributes are unusable
constexpr int exit_usage = 2;     // a usage error, or a file that cannot be read as HDF4
constexpr int exit_output = 3;    // the output could not be written

// One subcommand: its name, its summary, and `bind`, which adds the
// command's own arguments and options to its CLI11 subcommand (FILE is
// added before it) and gives back the function that runs the command on
// one file.
struct command {
    const char *name;
    const char *summary;
    std::function<std::function<int(const std::string &file)>(CLI::App &)> bind;
};

command ls_command();
command attrs_command();
command dump_command();
command desc_command();
command meta_command();
command vdata_command();
command stats_command();
command tree_command();
command annot_command();
command refs_command();
// The HDF-EOS2 component's commands; without it they say how to get it.
command eos_command();
command geo_command();
#if HDFUTIL_WITH_EOS
// Loads the component (eos_library.cpp), or throws a usage error saying
// why it cannot be; its routines then load it themselves when first called.
void load_eos();
#endif

// The Vgroup paths of a dataset, as ls names them ("GRID/Data Fields/NAME").
std::vector<std::string> dataset_paths(const hu::sd_file &f, const hu::dataset &d);

// The sub-slabs of a slab, in its row-major order, of at most `most`
// values each: whole trailing dimensions from some dimension k on, a run
// of dimension k, one index of each dimension before it (a row longer than
// `most` in pieces of itself). None for a slab without values.
void slab_blocks(const std::vector<int32> &start, const std::vector<int32> &count, std::size_t most,
                 const std::function<void(const std::vector<int32> &, const std::vector<int32> &)> &each);

// Positions are computed at most this many at a time (4 MiB of latitudes
// and longitudes), so that memory stays bounded whatever a field claims.
constexpr std::size_t positions_block = 1u << 18;
// A JSON document is built whole: it holds the positions of at most this
// many values (a slab of 2048 x 2048).
constexpr std::int64_t json_positions_ceiling = std::int64_t(1) << 22;
// Refuses a slab of that many values for one JSON document with positions,
// naming its size; `what` names the field ("dataset \"x\" of FILE").
void check_json_positions(const std::vector<int32> &count, const std::string &what);

// Where the positions of an HDF-EOS2 field's values come from: the field's
// name and the swath or grid that holds it. Fields of one name may sit in
// several swaths or grids (Temperature in two grids): the one whose Vgroup
// holds the dataset is taken, so that SPGrid/Temperature or #N is placed by
// its own grid; the first that has a field of that name otherwise (and no
// object at all when none has: the geolocation then says so). dump --geo,
// geo and png --geo all take their object from here.
struct position_source {
    std::string field, object;
};
position_source position_source_of(const std::string &path, const std::string &field,
                                   const std::vector<std::string> &vgroup_paths);

// Latitude and longitude of every value of a slab of an HDF-EOS2 field, in
// the slab's row-major order (dump --geo). Throws a not_found error when
// the field's positions cannot be had, and a usage error when hdfutil was
// built without HDF-EOS2.
struct slab_positions {
    std::vector<double> lat, lon;
};
slab_positions positions_of(const std::string &path, const position_source &source, const std::vector<int32> &start,
                            const std::vector<int32> &count);

#if HDFUTIL_WITH_EOS
// The swath or grid of `d` that holds a field named `field`, by the rule of
// position_source; `in`, when not empty, is the only object looked in.
struct eos_holder {
    const char *kind; // "swath" or "grid"
    std::string object;
    hu::eos_field field;
};
std::optional<eos_holder> eos_holder_of(const hu::eos_description &d, const std::string &field,
                                        const std::vector<std::string> &vgroup_paths, const std::string &in = {});
#endif
#ifdef HDFUTIL_HAVE_PNG
command png_command();
#endif

// --physical and --rule, as dump and stats take them.
struct physical_options {
    bool physical = false;
    std::string rule; // empty: the dataset's own
    void bind(CLI::App &sub);
    bool on() const { return physical || !rule.empty(); }
    // The calibration the options ask for: the stored values (rule none,
    // still masked) unless physical values were asked for.
    hu::calibration calibration_of(const hu::dataset &d) const;
};
// The calibration under `r` that a command applies to values it reads:
// a range attribute it sets aside is said once on standard error.
hu::calibration calibration_to_apply(const hu::dataset &d, hu::rule r);
// A physical value as text: the shortest that reads back the same, "_"
// for a masked one.
std::string number_text(double v);
// A number for JSON, null when masked or not finite.
json number_json(double v);
// The rule, scale, offset and masks as a JSON object and as one line.
json calibration_json(const hu::calibration &cal);
// The calibration that applies to `d` as JSON, or {"error": why} when its
// attributes are unusable (or it has no physical values, as char8 data).
json calibration_or_problem_json(const hu::dataset &d);
// The same as one line of text: "rule ..." or "calibration unusable: why".
std::string calibration_or_problem_line(const hu::dataset &d);
// Each number as a value of the type it was stored as: the masks of the
// dataset's type, the scale and offset of their attributes' types when `d`
// is given (float64 otherwise).
std::string calibration_line(const hu::calibration &cal, const hu::dataset *d = nullptr);

// A request the command line made that the file cannot answer as asked.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard output failed (a full disk, /dev/full, a closed descriptor, a
// reader gone): the run stops and says so instead of claiming success.
struct output_error : std::runtime_error {
    explicit output_error(int err);
    // A file the command writes itself (png's picture), with the reason.
    explicit output_error(const std::string &message) : std::runtime_error(message) {}
};

// Streamed text is handed to put() in pieces of about this many bytes.
constexpr std::size_t out_chunk = 64u << 10;

// Every write to standard output goes through put(), or is followed by
// check_output() when one of the library's printers wrote it.
void put(std::string_view text);
void check_output();
void print_json(const json &doc);
// The last of the output: stdio's buffer, then the descriptor itself.
void finish_output();
// One line on standard error that does not end the run.
void warn(const std::string &message);

// A name as it appears in messages (see shown_name in text.h).
std::string shown(const std::string &name);

// Opening a file, refusing with the reason what is no regular file or no
// HDF4 file rather than passing HDF4's bare failure on.
hu::sd_file open_sd(const std::string &path);
hu::hdf_file open_hdf(const std::string &path);
// The Vgroup interface on the file `sd` reads through (see hu::hdf_file):
// declared after `sd`, so that it ends first.
hu::hdf_file open_hdf(const hu::sd_file &sd);
// The dataset `given` names (NAME, #N or VGROUP/.../NAME, as
// hu::select_dataset resolves it). A plain NAME that several datasets hold
// takes the first, as it always has, and says so on standard error, naming
// the others by #N and Vgroup path.
hu::dataset select_named(const hu::sd_file &f, const std::string &given);

// For the routines that open the file themselves (the description).
void check_file(const std::string &path);
// A file another process holds a write lease on (a file server's, while it
// writes the file) makes every open wait until the holder lets go or the
// system's lease-break-time (45 s by default) runs out. Such a file is
// refused at once, unless waiting is allowed here (--timeout bounds the wait).
void wait_for_leased_files(bool wait);

// `text` as the whole content of the file `path`, published by the
// library (hu::whole_file): written to PATH.partial-XXXXXX beside it,
// synced, renamed over PATH and the directory synced; a link is followed,
// a FIFO or a device written in place. Throws output_error with the
// reason; a failure leaves PATH as it was and removes the temporary.
void write_whole(const std::string &path, std::string_view text);

// What the first bytes of a path say, read without waiting: a file another
// process holds a lease on, or a FIFO, is `unreadable` rather than a wait.
enum class signature { hdf4, other, unreadable };
signature hdf4_signature(const std::string &path);

// A command whose text output is one record per file (a CSV row) says so
// when it binds its options: once they are parsed, `header` gives the header
// line (no newline), or the empty text when they ask for no records. The
// header is written once, before the first file's record, and a batch then
// adds no line naming each file.
void records_per_file(const CLI::App &sub, std::function<std::string()> header);

// A command that writes a file of its own for each input (refs' manifest,
// png's picture) names it from its -o text `out`: a directory (existing, or
// ending in "/") takes FILE's name and `extension`; in any other text "{}"
// stands for FILE as given and "{/}" for its name without the directory.
std::string output_path(const std::string &out, const std::string &file, const std::string &extension);
// Whether such an -o text names a file of its own for each input.
bool names_each_file(const std::string &out);
// An -o text ending in "/" names a directory, made here (one level) when
// it does not exist yet; throws output_error when it cannot be.
void make_output_directory(const std::string &out);

// Such a command says so when it binds its options: `out` is where its -o
// text is parsed to (empty: standard output), `what` names what it writes.
// With several files an -o that names one file for all is then refused
// before any is read, and so is a file whose output another input's
// already takes (two day1/a.hdf and day2/a.hdf into one directory): the
// first keeps it.
struct file_per_input {
    const std::string *out;
    std::string extension, what;
};
void outputs_per_file(const CLI::App &sub, file_per_input f);

// Refuses an -o that holds an HDF4 file (another input, or a slip of the
// keyboard): the `what` written whole over it would replace it.
void refuse_replacing_hdf4(const std::string &out, const std::string &what);

bool is_directory(const std::string &path);
// Whether two paths lead to one file (device and inode).
bool same_file(const std::string &a, const std::string &b);
// A path's last component.
std::string base_name(const std::string &path);

} // namespace hdfutil

#endif
