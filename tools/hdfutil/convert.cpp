// convert: the whole file as netCDF-4 with CF attributes (or a Zarr
// version 2 store), through the conversion component. The output appears
// only complete; objects that cannot be written are listed in it
// (hdf4_not_converted) and on standard error, and the status says so.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "files.h"
#include "messages.h"
#include "own_output.h"
#include "status.h"

#if HDFUTIL_WITH_CONVERT

#include <hdf_utils/convert.hpp>

#include "components.h"
#endif

namespace hdfutil {

namespace {

// One string for the whole process: remember_command_line fills it and run_convert passes it on as
// the history, so it has to be filled before the first conversion; until then it is empty.
std::string &given_command_line()
{
    static std::string text;
    return text;
}

#if HDFUTIL_WITH_CONVERT
// The conversion component, loaded when a file is first converted.
hdf_utils::convert_function converter()
{
    // The initializer of a function-local static runs once, so later files of a batch reuse the
    // loaded function. If the load or the lookup throws, C++ leaves the static uninitialized and
    // the next call tries again.
    static const hdf_utils::convert_function loaded = [] {
        void *library = load_component(HDFUTIL_CONVERT_SONAME, "the conversion component",
                                       "install libhdf_utils_convert beside libhdf_utils, or build with netCDF-C");
        // The symbol looked up is a function without arguments that returns the converter, hence a
        // lookup and then a call. resolve casts the address to whatever type entry has, so this
        // declaration must match the component's.
        hdf_utils::convert_function (*entry)() = nullptr;
        resolve(library, "hdfu_convert_entry", entry, "the conversion component " HDFUTIL_CONVERT_SONAME,
                "it is not the one this hdfutil was built with (install them together)");
        return entry();
    }();
    return loaded;
}
#endif

// The initializers are the values in force for options not given. run_convert copies the fields
// one by one into hdf_utils::convert_options, so a new option needs a line there as well.
struct convert_options {
    std::string out;
    std::string format = "netcdf";
    bool unpack = false, shuffle = false, no_compress = false, flat = false, odl_groups = false;
    int deflate = 4;
};

// The input check and the choice of output come before converter(), whose first call loads the
// component.
int run_convert(const std::string &path, const convert_options &o)
{
#if HDFUTIL_WITH_CONVERT
    check_file(path);
    const bool zarr = o.format == "zarr";
    const std::string out = own_output(o.out, path, zarr ? ".zarr" : ".nc", "conversion", "is the HDF4 file itself");
    make_output_directory(o.out);
    hdf_utils::convert_options c;
    // Whatever is not "zarr" becomes netCDF-4; the IsMember check on --format admits no third
    // word.
    c.format = zarr ? hdf_utils::convert_format::zarr : hdf_utils::convert_format::netcdf4;
    c.unpack = o.unpack;
    c.deflate = o.deflate;
    c.shuffle = o.shuffle;
    c.no_compress = o.no_compress;
    c.flat = o.flat;
    c.odl_groups = o.odl_groups;
    c.history = given_command_line();
    hdf_utils::convert_result r;
    try {
        // convert_output_error becomes this program's output_error; a usage_error from loading the
        // component goes on to the caller as it is.
        r = converter()(path, out, c);
    } catch (const hdf_utils::convert_output_error &e) {
        throw output_error(e.what());
    }
    for (const std::string &w : r.warnings)
        warn(w);
    for (const hdf_utils::not_converted &s : r.skipped)
        warn(s.object + " of " + shown(path) + " is not converted: " + s.reason);
    // r.partial() decides the status; warnings printed above do not change it by themselves.
    return r.partial() ? exit_partial : 0;
#else
    (void)path;
    (void)o;
    // Such a build still binds and parses the options, so this is thrown when the command runs on
    // a file.
    throw usage_error("this hdfutil was built without netCDF-C, which convert writes through "
                      "(install libnetcdf-dev and build again)");
#endif
}

} // namespace

command convert_command()
{
    // Shared by the bind function and the function it returns, so the parsed options live as long
    // as either does.
    auto o = std::make_shared<convert_options>();
    command c = {"convert", "the whole file as netCDF-4 with CF attributes, values kept packed and compressed",
                 [o](CLI::App &sub) {
                     sub.add_option("-o,--output", o->out,
                                    "the output: a file for one input; for several, a directory (made when OUT "
                                    "ends in /: OUT/FILE.nc) or a name where {} stands for the file as given, {/} "
                                    "for its name")
                         ->type_name("OUT")
                         ->required();
                     sub.add_option("--format", o->format, "netcdf (netCDF-4, the default) or zarr (a Zarr version 2 store)")
                         ->check(CLI::IsMember({"netcdf", "zarr"}));
                     sub.add_flag("--unpack", o->unpack,
                                  "physical values as float32 (float64 for 32-bit integers and doubles), NaN where "
                                  "masked, instead of stored values with their calibration as CF attributes");
                     sub.add_option("--deflate", o->deflate,
                                    "deflate level for values stored uncompressed (default 4; compressed ones keep "
                                    "their level)")
                         ->check(CLI::Range(0, 9))
                         ->type_name("N");
                     sub.add_flag("--shuffle", o->shuffle, "shuffle bytes before deflating");
                     sub.add_flag("--no-compress", o->no_compress, "write nothing compressed");
                     sub.add_flag("--odl-groups", o->odl_groups,
                                  "ODL metadata also as groups of attributes from its tree (not with --flat)");
                     sub.add_flag("--flat", o->flat, "everything in the root group, under unique names, instead of a group per Vgroup and Vdata");
                     return [o](const std::string &file) { return run_convert(file, *o); };
                 }};
    // Takes the address of o->out, not its text, because -o is not yet parsed when the command is
    // made. The pointer holds while one of the closures sharing o is alive.
    c.output = file_per_input{&o->out, ".nc", "conversion"};
    return c;
}

// Clears the text first, so a second call replaces it. The first word is hdfutil, whatever path
// the program was started by.
void remember_command_line(int argc, char **argv)
{
    std::string &text = given_command_line();
    text.clear();
    for (int i = 0; i < argc; ++i) {
        const std::string word = i == 0 ? std::string("hdfutil") : argv[i];
        // An empty argument is not plain, so it is written as '' and stays visible; a b.hdf
        // becomes 'a b.hdf', and a.hdf stays bare.
        const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`") == std::string::npos;
        text += (i ? " " : "") + (plain ? word : "'" + word + "'");
    }
}

} // namespace hdfutil
