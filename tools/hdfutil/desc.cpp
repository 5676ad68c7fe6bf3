// desc: the file description; with --all every file label and description.
#include <memory>

#include <hdf_utils/annotations.hpp>
#include <hdf_utils/file.hpp>
#include <hdf_utils/vdata.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "objects.h"
#include "output.h"
#include "text.h"

namespace hdfutil {

namespace {

struct desc_options {
    bool all = false;
    bool json = false;
};

// The first description as the library has always given it (ending in
// ";"), for scripts that read it.
int run_first(const std::string &path, const desc_options &o)
{
    check_file(path);
    const std::string text = hu::file_description(path);
    if (o.json) {
        print_json(document(path, {{"description", text_json(text)}}));
        return 0;
    }
    put(text);
    if (text.back() != '\n')
        put("\n");
    return 0;
}

int run_all(const std::string &path, const desc_options &o)
{
    check_file(path);
    const hu::hdf_file h = open_hdf(path);
    std::vector<hu::annotation> mine;
    for (auto &a : hu::annotations(h))
        if (a.kind == hu::annotation_kind::file_label || a.kind == hu::annotation_kind::file_description)
            mine.push_back(std::move(a));
    if (o.json) {
        json labels = json::array(), descriptions = json::array();
        for (const auto &a : mine)
            (a.kind == hu::annotation_kind::file_label ? labels : descriptions)
                .push_back({{"index", a.index}, {"ref", a.ref}, {"length", a.text.size()},
                            {"text", text_json(a.text)}});
        print_json(document(path, {{"file_labels", labels}, {"file_descriptions", descriptions}}));
        return 0;
    }
    // Labels first, then descriptions, each whole as stored; a text that
    // does not end a line is ended here.
    for (const auto &a : mine) {
        const std::string text = bytes_text(without_nul_padding(a.text), text_lines::keep);
        put(hu::annotation_kind_name(a.kind) + " #" + std::to_string(a.index) + ": " + text +
            (!text.empty() && text.back() == '\n' ? "" : "\n"));
    }
    return 0;
}

} // namespace

command desc_command()
{
    return {"desc", "the file description; --all: every file label and description", [](CLI::App &sub) {
                auto o = std::make_shared<desc_options>();
                sub.add_flag("--all", o->all, "every file label and every file description, each whole");
                sub.add_flag("--json", o->json, "one JSON document");
                return [o](const std::string &file) { return o->all ? run_all(file, *o) : run_first(file, *o); };
            }};
}

} // namespace hdfutil
