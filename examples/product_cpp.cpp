// The product of write_product, made through the C++ interface: datasets
// declared compressed and chunked with their standard attributes, one held
// access filled row by row, a Vgroup, a typed read-back, and the file
// published whole: until close() has checked, synced and renamed it, the
// product's name holds nothing new. Failures arrive as one exception.
//
//   product_cpp [FILE]      (default: product_cpp.hdf)
#include <hdf_utils.hpp>

#include <cstdio>

namespace hu = hdf_utils;

int main(int argc, char **argv)
{
    const std::string path = argc > 1 ? argv[1] : "product_cpp.hdf";
    const int32 rows = 4, cols = 6;
    try {
        hu::sd_file sd(path, hu::sd_file::mode::create);
        hu::dataset_spec sst;
        sst.name = "sst";
        sst.long_name = "sea surface temperature";
        sst.standard_name = "sea_surface_temperature";
        sst.units = "K";
        sst.low = 271.0;
        sst.high = 310.0;
        sst.number_type = hu::number_type_of<float>::value;
        sst.dims = {rows, cols};
        sst.dim_names = {"scan", "pixel"};
        sst.compression = hu::compression::deflate(6);
        sst.chunk = {2, cols}; // two rows per chunk, each compressed alone
        sst.fill_value = -999.0;
        sd.create(sst);

        {
            hu::dataset held = sd.select("sst"); // one lookup for every row
            std::vector<float> row(cols);
            for (int32 r = 0; r < rows; ++r) {
                for (int32 c = 0; c < cols; ++c)
                    row[c] = 280.0f + float(r) + 0.5f * float(c);
                held.write<float>({r, 0}, {1, cols}, row);
            }
            held.close(); // the last chunk is written here; a failure throws
        }

        {
            hu::hdf_file file(sd.storage_path(), DFACC_RDWR); // the file being written
            hu::vgroup group(file);
            group.add(sd, "sst");
        }

        std::vector<float> back = sd.read<float>("sst", {1, 0}, {2, cols});
        std::printf("%s: sst rows 1-2\n", path.c_str());
        for (std::size_t i = 0; i < back.size(); ++i)
            std::printf((i + 1) % cols ? "%.2f " : "%.2f\n", back[i]);
        if (auto units = sd.select("sst").find_attribute("units"))
            std::printf("units: %s\n", units->text().value_or("").c_str());
        sd.close(); // checked, synced and renamed into place, or thrown
    } catch (const hu::error &e) {
        std::fprintf(stderr, "product_cpp: %s (status %d)\n", e.what(), e.status());
        return 1;
    }
    return 0;
}
