// The datasets a command reads, as dump, stats, png and refs take them:
// DATASET arguments (NAME, #N, VGROUP/.../NAME, or a shell-style pattern
// of names or of Vgroup paths) and --where tests on their attributes,
// resolved in one place to SD indices.
#ifndef HDFUTIL_SELECTION_H
#define HDFUTIL_SELECTION_H

#include <hdf_utils/sd_file.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace hdfutil {

namespace hu = hdf_utils;

// One dataset chosen: its SD index and the name a command shows for it,
// "NAME #N" when the file holds that name more than once.
struct chosen_dataset {
    int32 index = -1;
    std::string name;  // the dataset's own name
    std::string label; // as messages and section lines name it
    bool repeats = false;
};

class dataset_selection {
public:
    // DATASET (one, or with `several` any number) and --where; with
    // `all_by_default` no DATASET and no --where choose every dataset.
    // Gives back DATASET's option (for the options it excludes).
    CLI::Option *bind(CLI::App &sub, bool several, bool all_by_default = false);
    // Whether the command line may choose more than one dataset (several
    // arguments, a pattern, or --where): the command then shows each under
    // its own heading, or as one entry of a "datasets" list.
    bool many() const;
    // The datasets chosen, each once, in the order of the arguments (a
    // pattern's matches in file order). A plain name, #N or path that is
    // not there throws not_found as it always has; a pattern that matches
    // nothing (or nothing passing --where) does too, naming the pattern.
    std::vector<chosen_dataset> resolve(const hu::sd_file &f) const;
    // The one argument when many() is false, refused when empty.
    const std::string &single() const;
    const std::vector<std::string> &given() const { return given_; }
    // Whether DATASET or --where chose the datasets.
    bool asked() const { return !given_.empty() || !where_.empty(); }

private:
    std::vector<std::string> given_;
    std::vector<std::string> where_;
    bool all_by_default_ = false;
};

// Whether DATASET text is a shell-style pattern (holds *, ? or [).
bool is_pattern(const std::string &given);

// A dataset's entry heads: "name" and, with a repeated name, "index".
nlohmann::json chosen_json(const chosen_dataset &c);

} // namespace hdfutil

#endif
