// One HDF4 file to one netCDF-4 file or Zarr store: the file's attributes,
// its Vgroups as groups, then its datasets, Vdata, images and HDF-EOS
// structures, and last the list of what could not be written.
#include "convert_internal.h"
#include "eos_objects.h"

#include <hdf_utils/sd_file.hpp>

#include <ctime>
#include <filesystem>

#ifndef HDF_UTILS_VERSION_TEXT
#define HDF_UTILS_VERSION_TEXT "unknown"
#endif

namespace hdf_utils {

namespace {

using namespace convert_detail;

std::string utc_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void refuse_same_file(const std::string &source, const std::string &target)
{
    std::error_code ec;
    if (std::filesystem::equivalent(source, target, ec))
        throw error("cannot convert " + source + " into itself: give another output", HDF_BAD_REQUEST,
                    error::reason::bad_request);
}

void put_globals(context &c)
{
    c.put_text(0, sink::no_var, "Conventions", "CF-1.8");
    c.put_text(0, sink::no_var, "history",
               utc_now() + " " + (c.options.history.empty() ? "converted from " + c.source : c.options.history));
    c.put_text(0, sink::no_var, "source",
               "hdf_utils " HDF_UTILS_VERSION_TEXT " conversion of the HDF4 file " +
                   std::filesystem::path(c.source).filename().string());
}

// "OBJECT: REASON", one a line.
std::string not_converted_text(const std::vector<not_converted> &skipped)
{
    std::string text;
    for (const not_converted &s : skipped)
        text += (text.empty() ? "" : "\n") + s.object + ": " + s.reason;
    return text;
}

convert_result convert_open(const sd_file &sd, const std::string &target, const convert_options &options)
{
    const hdf_file h(sd);
    catalog cat(sd, h);
    convert_result result;
    std::unique_ptr<sink> out =
        options.format == convert_format::zarr ? open_zarr(target) : open_netcdf(target);
    context c(*out, options, result, sd.path(), cat);
    put_globals(c);
    convert_file_attributes(c, sd);
    convert_odl_groups(c, sd);
    const placement place = convert_vgroups(c, h);
    convert_datasets(c, sd, place);
    convert_vdata(c, h, place);
    convert_images(c, h, place);
    convert_eos(c, sd);
    put_unplaced_annotations(c);
    if (!result.skipped.empty())
        c.put_text(0, sink::no_var, "hdf4_not_converted", not_converted_text(result.skipped));
    out->finish();
    return result;
}

} // namespace

convert_result convert(const std::string &source, const std::string &target, const convert_options &options)
{
    refuse_same_file(source, target);
    // Values kept in external files are looked for beside the file too.
    look_beside_for_external(source);
    const sd_file sd(source);
    try {
        return convert_open(sd, target, options);
    } catch (const error &) {
        throw;
    } catch (const convert_output_error &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::runtime_error &e) {
        // What the sinks throw: the output, not the input, failed.
        throw convert_output_error(e.what());
    }
}

convert_function hdfu_convert_entry(void) { return &convert; }

} // namespace hdf_utils
