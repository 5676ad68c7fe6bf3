// Builds against the installed HDF-EOS2 component alone (its header and
// library; HDF-EOS2 itself stays the component's own): a file without
// HDF-EOS2 objects is described as empty, and a field of none is not found.
#include <hdf_utils/eos.hpp>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    namespace hu = hdf_utils;
    int32 sd = SDstart(argv[1], DFACC_CREATE);
    if (sd == hu::hdf_fail || SDend(sd) != 0)
        return 1;
    try {
        hu::eos_description d = hu::eos_describe(argv[1]);
        if (!d.swaths.empty() || !d.grids.empty() || !d.points.empty())
            return 1;
        hu::eos_geolocate(argv[1], "nothing", {0, 0}, {1, 1});
        return 1;
    } catch (const hu::error &e) {
        if (!e.not_found()) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    std::printf("consumer: ok\n");
    return 0;
}
