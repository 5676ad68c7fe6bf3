// DATASET arguments and --where, resolved to SD indices for every command
// that reads datasets (see selection.h).
#include "selection.h"

#include <algorithm>
#include <cctype>
#include <fnmatch.h>
#include <optional>
#include <set>

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/error.hpp>
#include <CLI/CLI.hpp>

#include "files.h"
#include "objects.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// One --where test: the attribute NAME is there (NAME), holds VALUE
// (NAME=VALUE: the text, or one of the numbers as their value text), or
// holds TEXT in its text, letter case aside (NAME~TEXT).
struct attribute_test {
    // With op 0, value stays empty and is not looked at.
    std::string attribute, value;
    char op = 0; // 0, '=' or '~'
    // The whole test as typed, kept so that error messages can quote it.
    std::string given;
};

// Splits one --where text into name, operator and value.
attribute_test parse_where(const std::string &given)
{
    // The first = or ~ ends the name, and later ones belong to the value: "long_name~a=b" looks
    // for "a=b" in long_name. With neither, at is npos and the whole text is the name.
    const std::size_t at = given.find_first_of("=~");
    attribute_test t;
    t.given = given;
    t.attribute = given.substr(0, at);
    if (at != std::string::npos) {
        t.op = given[at];
        t.value = given.substr(at + 1);
    }
    // Catches both an empty text and one that begins with its operator, such as "=K".
    if (t.attribute.empty())
        throw usage_error("--where " + shown(given) +
                          ": name an attribute first (long_name~TEXT, units=K, or a name alone to ask it is there)");
    return t;
}

std::string lower(std::string s)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Reduces the attribute to a list of texts and passes when one of them satisfies the test; an
// attribute that is absent fails every kind of test.
bool passes(const hu::dataset &d, const attribute_test &t)
{
    const std::optional<hu::attribute> a = d.find_attribute(t.attribute);
    if (!a)
        return false;
    if (t.op == 0)
        return true;
    std::vector<std::string> texts;
    // A text attribute gives one text, while a numeric one gives a text for each element, so
    // NAME=2 passes on an attribute holding 1, 2 and 3.
    if (const std::optional<std::string> s = a->text())
        texts.push_back(*s);
    else
        std::visit(
            [&](const auto &v) {
                for (std::size_t j = 0; j < v.size(); ++j)
                    texts.push_back(value_text(a->number_type, v.data(), j));
            },
            a->value);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &s) {
        // Equality is exact, letter case included, and compares written forms, not numbers. An
        // empty TEXT after ~ is found in every text, so it passes wherever there is a text to
        // search.
        return t.op == '=' ? s == t.value : lower(s).find(lower(t.value)) != std::string::npos;
    });
}

// What a resolution needs of the file, read once and only when asked: the
// datasets' names, and the catalog for the Vgroup paths.
class file_names {
public:
    explicit file_names(const hu::sd_file &f) : f_(f) {}

    const std::vector<std::string> &names()
    {
        // Emptiness doubles as the "not read yet" mark. Position i holds the name of SD index i,
        // which callers rely on when they index the list.
        if (names_.empty()) {
            const int32 n = f_.counts().first;
            for (int32 i = 0; i < n; ++i)
                names_.push_back(hu::detail::dataset_name_at(f_.id(), i));
        }
        return names_;
    }
    const std::vector<std::string> &paths(int32 index)
    {
        // Built at the first path pattern, so selections by name alone never open the file a
        // second time.
        if (!catalog_) {
            h_.emplace(open_hdf(f_));
            catalog_.emplace(f_, *h_);
        }
        // Uses the SD index as the position in the catalog's datasets to get the reference number,
        // then looks up the paths under the NDG tag.
        return catalog_->paths_of({DFTAG_NDG, catalog_->datasets[static_cast<std::size_t>(index)].ref});
    }

private:
    // Only a reference is held, so the sd_file must outlive this object.
    const hu::sd_file &f_;
    std::vector<std::string> names_;
    // Declared before catalog_, which is built from it, so that it is destroyed after the catalog.
    std::optional<hu::hdf_file> h_;
    std::optional<hu::catalog> catalog_;
};

void refuse_empty(const std::string &given)
{
    if (given.empty())
        throw usage_error("an empty DATASET names no dataset: give NAME, #N, VGROUP/.../NAME or a pattern "
                          "('*' for all)");
}

} // namespace

// Returns a reference into given_, valid while this selection is unchanged. It looks at the first
// argument alone, so callers check many() beforehand.
const std::string &dataset_selection::single() const
{
    // Must come before front(), which is undefined on an empty vector.
    if (given_.empty())
        throw usage_error("name a DATASET (NAME, #N, VGROUP/.../NAME or a pattern), or choose them with --where");
    refuse_empty(given_.front());
    return given_.front();
}

bool is_pattern(const std::string &given) { return given.find_first_of("*?[") != std::string::npos; }

// The options write straight into given_ and where_ during parsing, so this object must stay in
// place until then, and the other methods mean something only afterwards.
CLI::Option *dataset_selection::bind(CLI::App &sub, bool several, bool all_by_default)
{
    all_by_default_ = all_by_default;
    const char *what = "dataset: NAME, #N (as ls numbers it), VGROUP/.../NAME, or a pattern of names or paths "
                       "('Optical_Depth_*', 'mod04/Data Fields/*')";
    CLI::Option *o = sub.add_option("DATASET", given_, std::string(what) + (all_by_default ? " (default: every one)" : ""));
    // A minimum of 0 lets the argument be left out, so that --where or the default can choose;
    // resolve() and single() decide whether that is an error.
    if (several)
        o->expected(0, -1);
    else
        o->expected(1);
    // Each --where takes exactly one value and repeats add up. Without expected(1), a vector
    // option would go on to swallow the DATASET arguments that follow it.
    sub.add_option("--where", where_,
                   "only datasets whose attribute passes: NAME~TEXT (holds TEXT, letter case aside), "
                   "NAME=VALUE, or NAME (has it); repeat for all of several")
        ->type_name("TEST")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return o;
}

bool dataset_selection::many() const
{
    // Judged from the command line alone, before a file is looked at, so a pattern that happens to
    // match one dataset still counts as many.
    return given_.size() > 1 || !where_.empty() ||
           std::any_of(given_.begin(), given_.end(), [](const std::string &g) { return is_pattern(g); });
}

// Checks the arguments first, then gathers SD indices in order, and finally turns them into names
// and labels. Usage errors therefore come before any dataset is looked up.
std::vector<chosen_dataset> dataset_selection::resolve(const hu::sd_file &f) const
{
    std::vector<attribute_test> tests;
    for (const std::string &w : where_)
        tests.push_back(parse_where(w));
    if (given_.empty() && tests.empty() && !all_by_default_)
        throw usage_error("name a DATASET (NAME, #N, VGROUP/.../NAME or a pattern), or choose them with --where");
    for (const std::string &g : given_)
        refuse_empty(g);
    file_names names(f);
    // Without tests the dataset is not even selected; otherwise it is selected once and must pass
    // all of them.
    auto pass = [&](int32 index) {
        if (tests.empty())
            return true;
        const hu::dataset d = f.select(index);
        return std::all_of(tests.begin(), tests.end(), [&](const attribute_test &t) { return passes(d, t); });
    };
    auto where_text = [&] {
        std::string t;
        for (const attribute_test &w : tests)
            t += " --where " + shown(w.given);
        return t;
    };
    std::vector<int32> order;
    std::set<int32> seen;
    // The first mention fixes a dataset's place. With a1, b and a2 at indices 0, 1 and 2, the
    // arguments "b" and "a*" give 1, 0, 2, and adding "b" again changes nothing.
    auto add = [&](int32 i) {
        if (seen.insert(i).second)
            order.push_back(i);
    };
    const int32 count = f.counts().first;
    if (given_.empty())
        for (int32 i = 0; i < count; ++i)
            if (pass(i))
                add(i);
    for (const std::string &g : given_) {
        // A name the file holds is that dataset, even one holding [ or *.
        if (!is_pattern(g) || f.contains(g)) {
            // A named dataset that fails --where is dropped without a message here; it becomes an
            // error below only if nothing else was chosen.
            const int32 i = resolve_named(f, g);
            if (pass(i))
                add(i);
            continue;
        }
        // A pattern with a slash is one of Vgroup paths, where * and ? stop
        // at a slash as they do in a shell; one without is one of names.
        const bool of_paths = g.find('/') != std::string::npos;
        // Counts matches that passed, including datasets an earlier argument already chose, so a
        // pattern that overlaps another is not reported as matching nothing.
        std::size_t matched = 0;
        for (int32 i = 0; i < count; ++i) {
            bool hit = false;
            if (of_paths) {
                // A dataset can have several Vgroup paths, and one matching path is enough.
                for (const std::string &p : names.paths(i))
                    hit = hit || fnmatch(g.c_str(), p.c_str(), FNM_PATHNAME) == 0;
            } else {
                hit = fnmatch(g.c_str(), names.names()[static_cast<std::size_t>(i)].c_str(), 0) == 0;
            }
            // The name match is tested first, so attributes are read only for datasets that match.
            if (hit && pass(i)) {
                add(i);
                ++matched;
            }
        }
        if (matched == 0)
            throw hu::error("no dataset of " + shown(f.path()) + " matches the pattern \"" + g + "\"" + where_text(),
                            HDF_CALL_FAILED, hu::error::reason::not_found);
    }
    // With neither DATASET nor --where, a file without datasets gives an empty list instead of an
    // error.
    if (order.empty() && asked())
        throw hu::error("no dataset of " + shown(f.path()) + " passes" + where_text(), HDF_CALL_FAILED,
                        hu::error::reason::not_found);
    std::vector<chosen_dataset> out;
    for (int32 i : order) {
        const std::vector<std::string> &all = names.names();
        chosen_dataset c;
        c.index = i;
        c.name = all[static_cast<std::size_t>(i)];
        // Counted over the whole file, not just the chosen datasets, so a label is the same
        // however its dataset was picked: a second "Data" at index 3 is "Data #3" even when chosen
        // alone.
        c.repeats = std::count(all.begin(), all.end(), c.name) > 1;
        c.label = c.repeats ? c.name + " #" + std::to_string(i) : c.name;
        out.push_back(c);
    }
    return out;
}

nlohmann::json chosen_json(const chosen_dataset &c)
{
    // The name is escaped because HDF names may hold bytes that are not UTF-8, which the JSON
    // library refuses to write out.
    nlohmann::json j = {{"dataset", utf8_escaped(c.name)}};
    if (c.repeats)
        j["index"] = c.index;
    return j;
}

} // namespace hdfutil
