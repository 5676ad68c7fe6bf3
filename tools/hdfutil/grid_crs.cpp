// The grid's coordinate reference system in the JSON of eos and geo.
#include "grid_crs.h"

#include "physical.h"
#include "text.h"

namespace hdfutil {

namespace hu = hdf_utils;
using nlohmann::json;

void add_grid_crs(json &to, const hu::eos_grid &grid)
{
    try {
        const hu::eos_crs crs = hu::eos_grid_crs(grid);
        // CF attributes as a netCDF attribute holds them: text, one number,
        // or several (standard_parallel of a two-parallel cone).
        json cf = json::object();
        for (const hu::eos_cf_attribute &a : crs.cf) {
            if (a.numbers.empty()) {
                cf[a.name] = a.text;
            } else if (a.numbers.size() == 1) {
                cf[a.name] = number_json(a.numbers[0]);
            } else {
                json all = json::array();
                for (double v : a.numbers)
                    all.push_back(number_json(v));
                cf[a.name] = all;
            }
        }
        to["crs"] = {{"proj", crs.proj}, {"wkt", crs.wkt}, {"cf", cf}};
    } catch (const hu::error &e) {
        to["crs_problem"] = utf8_escaped(e.what());
    }
}

void add_grid_crs(json &to, const std::string &path, const std::string &grid)
{
    for (const hu::eos_grid &g : hu::eos_describe(path).grids)
        if (g.name == grid) {
            add_grid_crs(to, g);
            return;
        }
}

} // namespace hdfutil
