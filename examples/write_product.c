/* Writes a small product file the way a data-processing program does:
 * datasets declared compressed and chunked with their standard attributes
 * (hdfu_create_sds), filled slab by slab by name, filed in a Vgroup, then
 * one slab read back and printed.
 *
 *   write_product [FILE]      (default: product.hdf)
 */
#include <stdio.h>
#include <string.h>

#include <hdf_utils.h>

enum { ROWS = 4, COLS = 6 };

/* Inventory metadata in the ODL form HDF-EOS producers keep in the file
 * attribute "CoreMetadata.0". */
static const char core_metadata[] =
    "\nGROUP                  = INVENTORYMETADATA\n"
    "  GROUPTYPE            = MASTERGROUP\n\n"
    "  GROUP                  = ECSDATAGRANULE\n\n"
    "    OBJECT                 = LOCALGRANULEID\n"
    "      NUM_VAL              = 1\n"
    "      VALUE                = \"EXAMPLE_SST.A2026354.0000.001.hdf\"\n"
    "    END_OBJECT             = LOCALGRANULEID\n\n"
    "  END_GROUP              = ECSDATAGRANULE\n\n"
    "  GROUP                  = COLLECTIONDESCRIPTIONCLASS\n\n"
    "    OBJECT                 = SHORTNAME\n"
    "      NUM_VAL              = 1\n"
    "      VALUE                = \"EXAMPLE_SST\"\n"
    "    END_OBJECT             = SHORTNAME\n\n"
    "  END_GROUP              = COLLECTIONDESCRIPTIONCLASS\n\n"
    "END_GROUP              = INVENTORYMETADATA\n\n"
    "END\n";

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "product.hdf";
    float32 sst_row[COLS];
    int16 mask_row[COLS];
    float32 back[2][COLS];
    const int32 dims[2] = {ROWS, COLS};
    const char *const dim_names[2] = {"scan", "pixel"};
    int32 sd_id, file_id, vgroup_id = FAIL;
    int status = 0, r, c;

    sd_id = SDstart(path, DFACC_CREATE);
    if (sd_id == FAIL)
        fopen_err(path, __FILE__, __LINE__); /* does not return */

    status = sd_setattr(sd_id, "CoreMetadata.0", DFNT_CHAR8, (int32)strlen(core_metadata) + 1,
                        core_metadata);

    /* Sea-surface temperature: deflate-compressed in chunks of two rows,
     * with a fill value for what is never written. HDF4 compresses only
     * datasets of fixed size, so the rows are counted beforehand. */
    if (status == 0) {
        hdfu_create_options sst = {0};
        sst.compression = HDFU_COMPRESS_DEFLATE;
        sst.deflate_level = 6;
        sst.chunked = 1;
        sst.chunk[0] = 2;
        sst.chunk[1] = COLS;
        sst.has_fill_value = 1;
        sst.fill_value = -999.0;
        sst.valid = HDFU_VALID_RANGE;
        sst.valid_min = 271.0;
        sst.valid_max = 310.0;
        sst.long_name = "sea surface temperature";
        sst.units = "K";
        sst.standard_name = "sea_surface_temperature";
        sst.dim_names = dim_names;
        status = hdfu_create_sds(sd_id, "sst", DFNT_FLOAT32, 2, dims, &sst, NULL);
    }
    /* Land mask: the same chunks, compressed harder. */
    if (status == 0) {
        hdfu_create_options mask = {0};
        mask.compression = HDFU_COMPRESS_DEFLATE;
        mask.deflate_level = 9;
        mask.chunked = 1;
        mask.chunk[0] = 2;
        mask.chunk[1] = COLS;
        mask.valid = HDFU_VALID_RANGE;
        mask.valid_min = 0.0;
        mask.valid_max = 1.0;
        mask.long_name = "land/sea mask";
        mask.dim_names = dim_names;
        status = hdfu_create_sds(sd_id, "land_mask", DFNT_INT16, 2, dims, &mask, NULL);
    }

    for (r = 0; status == 0 && r < ROWS; r++) {
        for (c = 0; c < COLS; c++) {
            sst_row[c] = 280.0f + (float32)r + 0.5f * (float32)c;
            mask_row[c] = (int16)((r + c) % 2);
        }
        status = sd_writedata(sd_id, "sst", sst_row, r, 0, 0, 1, COLS, 0);
        if (status == 0)
            status = sd_writedata(sd_id, "land_mask", mask_row, r, 0, 0, 1, COLS, 0);
    }

    /* File both datasets in a new Vgroup through the file's Vgroup interface. */
    file_id = Hopen(path, DFACC_RDWR, 0);
    if (status == 0 && file_id != FAIL && Vstart(file_id) != FAIL) {
        status = v_attach(file_id, &vgroup_id);
        if (status == 0)
            status = AddSdsToVgroup(sd_id, vgroup_id, "sst");
        if (status == 0)
            status = AddSdsToVgroup(sd_id, vgroup_id, "land_mask");
        if (vgroup_id != FAIL)
            Vdetach(vgroup_id);
        Vend(file_id);
    }
    if (file_id != FAIL)
        Hclose(file_id);

    if (status == 0)
        status = sd_readdata(sd_id, "sst", back, 1, 0, 0, 2, COLS, 0);
    if (status == 0) {
        printf("%s: sst rows 1-2\n", path);
        for (r = 0; r < 2; r++) {
            for (c = 0; c < COLS; c++)
                printf(c ? " %.2f" : "%.2f", back[r][c]);
            printf("\n");
        }
    }

    SDend(sd_id);
    if (status != 0) {
        fprintf(stderr, "\nwrite_product: failed with status %d\n", status);
        return 1;
    }
    return 0;
}
