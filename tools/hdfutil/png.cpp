// png: a picture of a dataset's physical values, masked values
// transparent, stretched onto a colour map and reduced by block averages
// to a bounded size; streamed, so memory holds one slab of values and one
// row of the picture whatever the dataset's size. The parts are in
// png_parts.h; this file puts them together and reads the command line.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <optional>

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/types.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "messages.h"
#include "output.h"
#include "output_names.h"
#include "own_output.h"
#include "png_layout.h"
#include "physical.h"
#include "picture.h"
#include "png_parts.h"
#include "positions.h"
#include "selection.h"
#include "slab_options.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

using namespace drawing;

// Turns the command line into one of three runs: one dataset's picture, a picture for each of
// several datasets, or a raster image passed on to draw_image. png_command binds the options to
// one shared png_options, and run_png settles the conflicts and the output path and picks the run.
// run_dataset fills the field g step by step (slice, stride, block factor, bits, calibration),
// opens the output, finds the stretch, writes the header and texts, and only then sends rows
// through the layout to the file. That order matters, since each step reads what the earlier ones
// put in g.
constexpr int default_max_size = 2048, largest_max_size = 32768;
// The most values of a drawn plane png reads (2^36, 69 billion: beyond
// the largest global grids products hold, and hours of reading for each
// of the stretch's passes). HDF4 sizes a chunked dataset by its claim, so
// a file of a few kilobytes can hold a plane of 2^60 values.
constexpr std::int64_t largest_plane_values = std::int64_t{1} << 36;

// CLI11 writes into these members through the bindings made in png_command. run_png and
// run_datasets work on copies, because they overwrite dataset and output for each picture.
struct png_options {
    dataset_selection datasets;
    std::string dataset; // the one drawn: its name, or #N
    std::string image;
    // Optional, so that component 0 can be told from no --component at all.
    std::optional<int> component;
    std::string output;
    std::optional<std::string> slice;
    // Empty means the automatic choice. run_dataset dereferences the result of rule_from_name
    // unchecked, so a name added to the IsMember list in png_command must be one that function
    // knows.
    std::string rule;
    std::optional<std::string> bits;
    std::optional<std::string> range;
    bool log = false;
    std::string colormap = "viridis";
    bool colorbar = false;
    bool geo = false;
    int max_size = default_max_size;
    layout lay;
    std::optional<std::string> stride;
    bool stored = false; // the stored values, as --rule none
    bool json = false;
    // The options that only a dataset's picture takes, to refuse with --image.
    std::vector<CLI::Option *> dataset_only;
};

// One dataset's picture; with `pictures` its document goes there rather
// than to standard output.
int run_dataset(const std::string &path, const png_options &o, json *pictures = nullptr)
{
    // run_png has already refused unknown names, which is why the pointer is dereferenced below
    // without a test.
    const colormap *map = find_colormap(o.colormap);
    hu::sd_file f = open_sd(path);
    hu::dataset d = select_named(f, o.dataset);
    const hu::dataset_info info = d.info();
    const std::string where = "dataset \"" + info.name + "\" of " + shown(path);
    if (info.rank < 2)
        throw usage_error(where + " has rank " + std::to_string(info.rank) +
                          ": png draws a dataset of rank 2 or more (dump shows its values)");
    if (hu::detail::base_type(info.number_type) == DFNT_CHAR8)
        throw usage_error(where + " holds char8 text, which has no values to draw (dump shows it)");

    // g points at d and the drawn rows read through it, so d must outlive both.
    field g;
    g.d = &d;
    g.dims = info.dims;
    g.log = o.log;
    // Settled before the stride, whose checks need to know which two dimensions are drawn.
    choose_slice(g, o.slice, where);
    if (o.stride) {
        // One number for each dimension, as dump and stats take it; only
        // the drawn two can step.
        const std::vector<std::int64_t> steps = index_list("--stride", *o.stride);
        if (steps.size() != g.dims.size())
            throw usage_error(where + " has rank " + std::to_string(g.dims.size()) + ": --stride needs " +
                              std::to_string(g.dims.size()) + " numbers");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // For a [3, 203, 135] dataset drawn at band 2, "1,2,2" passes and "2,2,2" is refused
            // at item 1. The INT32_MAX limit is there because the two drawn steps are narrowed to
            // int32 below.
            const bool drawn = int(i) == g.row_dim || int(i) == g.col_dim;
            if (steps[i] == 0 || steps[i] > INT32_MAX || (!drawn && steps[i] != 1))
                throw usage_error("--stride " + shown(*o.stride) + ": item " + std::to_string(i + 1) + " (" +
                                  std::to_string(steps[i]) + ") " +
                                  (steps[i] == 0    ? std::string("is 0; a stride is at least 1")
                                   : drawn          ? std::string("is too large")
                                                    : "steps a dimension that is not drawn (--slice fixes it)"));
        }
        g.row_stride = static_cast<int32>(steps[std::size_t(g.row_dim)]);
        g.col_stride = static_cast<int32>(steps[std::size_t(g.col_dim)]);
        if (o.geo && (g.row_stride > 1 || g.col_stride > 1))
            throw usage_error("--geo takes no --stride: the corners are the data's own");
    }
    // Rounded up, as index 0 is always drawn: 203 rows at stride 2 give (203 + 1) / 2 = 102, the
    // indices 0 to 202. The sum is made in 64 bits since a dimension plus a stride can pass the
    // int32 range.
    g.rows = static_cast<int32>((std::int64_t{g.dims[std::size_t(g.row_dim)]} + g.row_stride - 1) / g.row_stride);
    g.cols = static_cast<int32>((std::int64_t{g.dims[std::size_t(g.col_dim)]} + g.col_stride - 1) / g.col_stride);
    if (g.rows == 0 || g.cols == 0)
        throw usage_error(where + " has dimensions " + dims_text(g.dims) + ": no values to draw");
    // Tested on the strided counts, so a plane that is too large whole can still be drawn with a
    // --stride.
    if (hu::detail::product({g.rows, g.cols}) > largest_plane_values)
        throw usage_error(where + " is drawn over " + std::to_string(g.rows) + " x " + std::to_string(g.cols) +
                          " values, more than png reads (at most " + std::to_string(largest_plane_values) + ")");
    // In 64 bits: a side of 2^31 - 1 values has no room for the rounding up.
    const std::int64_t longest = std::max(g.rows, g.cols), most = o.max_size;
    // The smallest whole block that brings the longest side within the limit: 5000 values at most
    // 2048 give (5000 + 2047) / 2048 = 3, hence 1667 pixels. Both sides share the one factor,
    // which keeps the proportions.
    g.factor = static_cast<int32>(longest > most ? (longest + most - 1) / most : 1);
    // The last block may be short: with 5000 rows and a factor of 3, row 1666 averages the 2 rows
    // left over.
    g.out_rows = static_cast<int32>((std::int64_t{g.rows} + g.factor - 1) / g.factor);
    g.out_cols = static_cast<int32>((std::int64_t{g.cols} + g.factor - 1) / g.factor);
    // A copy, as fitting and placing may change it while o.lay has to keep what the command line
    // asked for.
    layout lay = o.lay;
    lay.fit(g.out_rows, g.out_cols, o.max_size);
    if (o.bits) {
        // --rule none passes because it asks for the stored values, which is what --bits reads
        // anyway.
        if (!o.rule.empty() && o.rule != "none")
            throw usage_error("--bits draws bits of the stored values: it takes no --rule " + o.rule);
        choose_bits(g, *o.bits, info.number_type, where);
    }
    // Bits are drawn of the stored values, as the masks test them.
    g.cal = calibration_to_apply(d, o.bits || o.stored     ? hu::rule::none
                                    : o.rule.empty()       ? hu::rule::automatic
                                                           : *hu::rule_from_name(o.rule));
    std::optional<geolocation> geo;
    if (o.geo) {
        // The layout is placed by the corners before its width, height and text are asked for
        // below, so that the header describes the final arrangement.
        geo = geolocate_corners(path, g, info.name, where, dataset_paths(f, d));
        lay.place(geo->corners);
    }

    // The output is opened first: a path that cannot be written fails
    // before the data are read.
    png_file out(o.output);

    // Shared by the stretch and the drawing. A picture of at most 2^22 pixels is held after the
    // stretch's first pass, and later passes, the drawing included, then do not read the file
    // again.
    const drawn_rows rows(g);
    stretch s;
    if (o.range) {
        const auto [lo, hi] = fixed_range(*o.range, o.log);
        s.any = true;
        // The ends are given in physical values but the rows come on the drawn scale, so both go
        // through g.drawn: with --log, 1,1000 becomes 0 to 3.
        s.lo = g.drawn(lo);
        s.hi = g.drawn(hi);
        s.how = "fixed";
    } else if (g.bit_count > 0) {
        // Every value the bit field can take, 0 on the first colour.
        s.any = true;
        // Zero has no logarithm, so a logarithmic stretch starts at 1, the least bit value it can
        // draw.
        s.lo = g.drawn(g.log ? 1 : 0);
        // A field of 8 bits ends at 2^8 - 1 = 255.
        s.hi = g.drawn(double((std::uint64_t{1} << g.bit_count) - 1));
        s.how = "every value of the bits";
        // A single bit with --log runs from log10(1) to log10(1), a stretch of no width. The
        // values then decide, and since s is replaced whole, s.any may become false again.
        if (!(s.hi > s.lo))
            s = percentile_stretch(g, rows, *map);
    } else {
        s = percentile_stretch(g, rows, *map);
    }
    // The inverse of g.drawn, for the range that is reported and printed on the bar.
    auto shown_value = [&](double u) { return o.log ? std::pow(10.0, u) : u; };
    // These two mean something only when s.any is set; every use below tests it first.
    const double lo = shown_value(s.lo), hi = shown_value(s.hi);

    std::optional<colorbar> bar;
    int width = lay.width(g.out_rows, g.out_cols);
    // Without a valid value there are no end values to print, so the bar is left out even when
    // asked for.
    if (o.colorbar && s.any) {
        bar = colorbar{label_text(lo), label_text(hi)};
        // The file may become wider than the picture to give the labels room: a picture 10 pixels
        // wide with a bar is written at least 64 wide. The laid_out below is given this width as
        // well as the picture's own size.
        width = std::max({width, bar->least_width(1), 64});
        if (width >= 256 && bar->least_width(2) <= width)
            bar->scale = 2;
    }
    // Taken after the bar's scale is settled. It has to equal the number of rows sent below: the
    // picture's, then the height() rows that colorbar::rows returns.
    const int height = lay.height(g.out_rows, g.out_cols) + (bar ? bar->height() : 0);

    const std::string range_text = s.any ? number_text(lo) + " " + number_text(hi) : "none";
    const std::string scale_text = o.log ? "log10" : "linear";
    const auto palette = field_palette(*map);
    // These are handed over with the header, before the pixels, so nothing counted while drawing,
    // such as the valid pixels, can be among them.
    std::vector<std::pair<std::string, std::string>> texts = {{"file", path},
                                                              {"dataset", info.name},
                                                              {"slice", slice_text(g)}};
    if (g.bit_count > 0)
        texts.push_back({"bits", bits_text(g)});
    texts.insert(texts.end(), {{"rule", hu::rule_name(g.cal.applied)},
                                                              {"calibration", calibration_line(g.cal, &d)},
                                                              {"range", range_text},
                                                              {"stretch", s.any ? s.how : "none (no valid value)"},
                                                              {"scale", scale_text},
                                                              {"colormap", map->name},
                                                              {"block", std::to_string(g.factor)}});
    if (g.row_stride > 1 || g.col_stride > 1)
        texts.push_back({"stride", std::to_string(g.row_stride) + "," + std::to_string(g.col_stride)});
    if (lay.any())
        texts.push_back({"layout", lay.text()});
    // Latitude then longitude in degrees, one chunk per corner.
    if (geo) {
        texts.push_back({"geolocation", geo->kind + " " + geo->object});
        for (const corner &c : geo->corners)
            texts.push_back({std::string("corner_") + c.name, position_text(c)});
    }
    texts.push_back({"Software", "hdfutil " HDFUTIL_VERSION});
    out.begin(std::uint32_t(width), std::uint32_t(height), png_file::kind::palette,
              std::vector<rgb>(palette.begin(), palette.end()), 1, texts);

    std::vector<std::uint8_t> row(std::size_t(g.out_cols), palette_transparent);
    std::uint64_t valid = 0;
    // Takes rows in field order and passes finished ones to the file through the callback.
    laid_out picture(lay, g.out_rows, g.out_cols, width, [&](const std::uint8_t *r) { out.row(r); });
    // The closing true tells drawn_rows that no pass follows. When --range or --bits made the
    // stretch without reading, the values are then streamed and no copy of them is kept.
    rows.each([&](int32, const double *u) {
        for (int32 c = 0; c < g.out_cols; ++c) {
            // level_of gives the transparent index for NaN. With no valid value s has no range to
            // map onto, so it is not consulted.
            row[std::size_t(c)] = s.any ? level_of(u[c], s) : std::uint8_t(palette_transparent);
            valid += row[std::size_t(c)] != palette_transparent;
        }
        picture.add(row.data());
    }, true);
    // Must come before the bar, whose rows would otherwise reach the file ahead of what the layout
    // still has to send.
    picture.finish();
    // Pixels of the picture: each value drawn scale x scale.
    valid *= std::uint64_t(lay.scale) * std::uint64_t(lay.scale);
    if (bar)
        for (const auto &r : bar->rows(width))
            out.row(r.data());
    // Reached only when every row was taken. An exception earlier leaves the picture uncommitted,
    // and the reports below are made only for a committed one.
    out.commit();

    // Measured on the picture alone, without the bar or the widening for it. For 100 x 50 values
    // at scale 2 with 4000 valid, valid is 16000 and 20000 - 16000 = 4000 pixels are transparent.
    const std::uint64_t transparent =
        std::uint64_t(lay.width(g.out_rows, g.out_cols)) * std::uint64_t(lay.height(g.out_rows, g.out_cols)) - valid;
    // Tests the count and not s.any, which is true for a fixed range or a bit field even when
    // every value is masked. It is a warning only: the picture is written and the result is still
    // 0.
    if (valid == 0)
        warn((o.log ? "no valid value above 0 in " : "no valid value in ") + where + ": every pixel of " +
             shown(o.output) + " is transparent");

    if (o.json) {
        json doc = {{"output", utf8_escaped(o.output)},
                    {"width", width},
                    {"height", height},
                    {"dataset", utf8_escaped(info.name)},
                    {"dims", g.dims},
                    {"slice", slice_json(g)},
                    {"bits", g.bit_count > 0 ? json(bits_text(g)) : json(nullptr)},
                    {"block", g.factor},
                    {"stride", {g.row_stride, g.col_stride}},
                    {"layout", {{"transpose", lay.transpose}, {"flip_x", lay.flip_x}, {"flip_y", lay.flip_y},
                                {"scale", lay.scale}}},
                    {"rule", hu::rule_name(g.cal.applied)},
                    {"calibration", calibration_json(g.cal)},
                    {"range", s.any ? json::array({lo, hi}) : json(nullptr)},
                    {"stretch", s.any ? json(s.how) : json(nullptr)},
                    {"scale", scale_text},
                    {"colormap", map->name},
                    {"colorbar", bar.has_value()},
                    {"valid_pixels", valid},
                    {"transparent_pixels", transparent},
                    {"geolocation", geo_json(geo)}};
        if (pictures)
            pictures->push_back(doc);
        else
            print_json(document(path, doc));
        return 0;
    }
    // Bits, stride and layout get a line here only when they were used, whereas the JSON document
    // has their keys in every case.
    put("wrote " + shown(o.output) + "\nsize " + std::to_string(width) + " x " + std::to_string(height) +
        "\ndataset " + shown(info.name) + " " + dims_text(g.dims) + "\nslice " + slice_text(g) + (g.bit_count > 0 ? "\nbits " + bits_text(g) : std::string()) + "\nblock " +
        std::to_string(g.factor) + "\n" +
        (g.row_stride > 1 || g.col_stride > 1
             ? "stride " + std::to_string(g.row_stride) + "," + std::to_string(g.col_stride) + "\n"
             : std::string()) +
        (lay.any() ? "layout " + lay.text() + "\n" : std::string()) +
        calibration_line(g.cal, &d) + "\nrange " + range_text + "\nstretch " +
        (s.any ? s.how : "none (no valid value)") + "\nscale " + scale_text + "\ncolormap " + map->name +
        "\npixels " + std::to_string(valid) + " valid, " + std::to_string(transparent) + " transparent\n" +
        geo_text(geo));
    return 0;
}

// Several datasets, a picture each in the directory -o names:
// DIR/FILE.NAME.png (NAME#N when the name repeats; a slash in a name
// becomes _), every one checked before any is drawn.
int run_datasets(const std::string &path, const png_options &given, png_options o)
{
    // Looks at -o as typed, because run_png has already turned o.output into the path of a single
    // file. A DIR/ has been through make_output_directory by now.
    if (given.output.empty() || (given.output.back() != '/' && !is_directory(given.output)))
        throw usage_error("png of several datasets writes a picture each: give -o a directory (DIR/)");
    hu::sd_file f = open_sd(path);
    const std::vector<chosen_dataset> chosen = o.datasets.resolve(f);
    json pictures = json::array();
    bool first = true;
    for (const chosen_dataset &c : chosen) {
        // A repeated name "Temp" at index 4 becomes "Temp#4", which keeps its picture apart from
        // its namesake's.
        std::string name = c.repeats ? c.name + "#" + std::to_string(c.index) : c.name;
        // Control characters become _ too. The cast keeps UTF-8 bytes of 0x80 and above, which are
        // negative where char is signed, from being taken for them.
        for (char &ch : name)
            if (ch == '/' || static_cast<unsigned char>(ch) < 0x20)
                ch = '_';
        // Selected by index, since a repeated name would not say which dataset is meant.
        o.dataset = "#" + std::to_string(c.index);
        // Built from given.output each time, as o.output holds the previous picture's path after
        // the first round.
        o.output = own_output(given.output, path, "." + name + ".png", "picture",
                              "is the file being drawn: the picture would replace it");
        if (!o.json && !first)
            put("\n");
        first = false;
        // Opens the file anew for its dataset. It returns 0 or throws, and a throw ends the loop
        // with the earlier pictures already committed.
        run_dataset(path, o, o.json ? &pictures : nullptr);
    }
    if (o.json)
        print_json(document(path, {{"pictures", pictures}}));
    return 0;
}

int run_png(const std::string &path, const png_options &given)
{
    // A copy, because the options are shared by every file the command is run on, and the output
    // path worked out for one must not carry over to the next.
    png_options o = given;
    // The two sides are equal when both a dataset and an image were asked for, or neither; exactly
    // one has to be.
    if (o.datasets.asked() == !o.image.empty())
        throw usage_error(!o.datasets.asked() ? "png needs a DATASET, or --image NAME"
                                              : "png draws a DATASET or an --image, not both");
    if (find_colormap(o.colormap) == nullptr)
        throw usage_error("--colormap " + shown(o.colormap) + " is no colour map; the colour maps are " +
                          colormap_names());
    o.output = own_output(given.output, path, ".png", "picture", "is the file being drawn: the picture would replace it");
    if (o.image.empty() && o.component)
        throw usage_error("--component is for an --image: it draws one component of each pixel");
    // Comes after the checks above, so that a command they refuse makes no directory.
    make_output_directory(given.output);
    if (o.image.empty() && !o.datasets.many()) {
        o.dataset = o.datasets.single();
        return run_dataset(path, o);
    }
    if (o.image.empty())
        return run_datasets(path, given, o);
    // Goes by the count of uses and not by the values, since a default such as viridis looks the
    // same as one typed in.
    for (const CLI::Option *opt : o.dataset_only)
        if (opt->count() > 0)
            throw usage_error(opt->get_name() + " is for a dataset's picture: an --image is drawn with its own "
                                                "palette, as stored");
    return draw_image({path, o.image, o.output, o.max_size, o.json, o.component});
}

} // namespace

command png_command()
{
    // Shared because the bindings and the returned function use the options long after png_command
    // has returned.
    auto o = std::make_shared<png_options>();
    command c = {"png", "a picture of a dataset (physical values on a colour map) or a raster image, as a PNG file",
            [o](CLI::App &sub) {
                CLI::Option *dataset = o->datasets.bind(sub, true);
                CLI::Option *image = sub.add_option(
                    "--image", o->image, "draw a raster image (GR or 8-bit) with its own palette: its name, or #N");
                sub.add_option("--component", o->component,
                               "with --image: draw component K (from 0) of each pixel alone, with the image's "
                               "palette when it has one, else in gray")
                    ->type_name("K")
                    ->check(CLI::NonNegativeNumber);
                // With --image every positional argument is the file.
                dataset->excludes(image);
                // Every word then counts as a file; a last one that is none
                // was most likely meant as the DATASET.
                sub.callback([&sub, image] {
                    const CLI::Option *file = sub.get_option_no_throw("FILE");
                    // With a single file there is no extra word that could have been meant as a
                    // dataset.
                    if (image->count() == 0 || file == nullptr || file->count() < 2)
                        return;
                    const std::string last = file->results().back();
                    // A directory is let through, as it may stand for input files; only a last
                    // word that is neither that nor an HDF4 file is refused.
                    if (hdf4_signature(last) != signature::hdf4 && !is_directory(last))
                        throw CLI::ValidationError("png draws a DATASET or an --image, not both: " + shown(last) +
                                                   " is no HDF4 file to draw");
                });
                sub.add_option("-o,--output", o->output,
                               "the PNG file to write (a directory, made when OUT ends in /: OUT/FILE.png; {} stands for the file as "
                               "given, {/} for its name)")
                    ->type_name("OUT")
                    ->required();
                // A new option that makes sense only for datasets has to be added to this list, or
                // run_png will let it pass silently with --image.
                auto &only = o->dataset_only;
                only.push_back(sub.add_option("--slice", o->slice,
                               "index of each dimension beyond the two drawn (e.g. 2 for band 2 of "
                               "[3, 203, 135]), or every dimension with ':' for the drawn two (:,:,0)"));
                // Kept in a variable because --stored excludes it.
                CLI::Option *rule = sub.add_option("--rule", o->rule, "force the rule: slope, hdf4, cf or none")
                                        ->check(CLI::IsMember({"slope", "hdf4", "cf", "none"}));
                only.push_back(rule);
                only.push_back(sub.add_flag("--stored", o->stored,
                                            "draw the stored values, masks kept (as --rule none; png draws "
                                            "physical values whatever HDFUTIL_PHYSICAL says)")
                                   ->excludes(rule));
                only.push_back(sub.add_option("--bits", o->bits,
                                              "draw bit N, or bits N-M, of the stored integers as an unsigned "
                                              "number from 0 (quality flags: --bits 0-7 draws an int8 field's "
                                              "bytes from 0 to 255)")
                                   ->type_name("N[-M]"));
                only.push_back(sub.add_option("--range", o->range,
                                              "fixed stretch LO,HI in physical values (default: 2nd to 98th "
                                              "percentile)"));
                only.push_back(sub.add_flag("--log", o->log, "logarithmic stretch (values not above 0 transparent)"));
                // default_str only sets what the help shows; the value used is the member's
                // initializer in png_options, so the two must be changed together.
                only.push_back(sub.add_option("--colormap", o->colormap, "colour map: " + colormap_names())
                                   ->default_str("viridis"));
                only.push_back(sub.add_flag("--colorbar", o->colorbar,
                                            "add a bar of the colour map with the range's end values"));
                only.push_back(sub.add_flag("--geo", o->geo,
                                            "record the latitude and longitude of the drawn area's four corners "
                                            "(an HDF-EOS2 swath or grid field) in the PNG's text chunks"));
                o->lay.bind(sub, only);
                only.push_back(sub.add_option("--stride", o->stride,
                                              "draw every N-th row and column: one number per dimension, as dump "
                                              "takes it (1 for those --slice fixes)"));
                // The lower bound of 1 matters beyond the message: run_dataset divides by this
                // number.
                sub.add_option("--max-size", o->max_size,
                               "longest side in pixels; a larger field is reduced by averaging blocks")
                    ->check(CLI::Range(1, largest_max_size))
                    ->default_str(std::to_string(default_max_size));
                sub.add_flag("--json", o->json, "describe the picture as one JSON document");
                return [o](const std::string &file) { return run_png(file, *o); };
            }};
    // Points into the shared options, which stay alive as long as the function held in c does.
    c.output = file_per_input{&o->output, ".png", "picture"};
    return c;
}

} // namespace hdfutil
