// Builds against the installed C++ headers alone: every topic header is
// found through the umbrella, and a dataset written through the layer reads
// back.
#include <hdf_utils.hpp>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    namespace hu = hdf_utils;
    try {
        hu::sd_file f(argv[1], hu::sd_file::mode::create);
        hu::dataset_spec spec;
        spec.name = "v";
        spec.number_type = DFNT_INT16;
        spec.dims = {3};
        f.create(spec);
        f.select("v").write<int16>({0}, {3}, std::vector<int16>{1, 2, 3});
        if (f.read<int16>("v").back() != 3)
            return 1;
    } catch (const hu::error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("consumer: ok\n");
    return 0;
}
