/* Writes a small product file the way a data-processing program does:
 * datasets declared with CreateSDS, filled slab by slab by name, filed in a
 * Vgroup, then one slab read back and printed.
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
    int32 sd_id, file_id, vgroup_id = FAIL;
    int status = 0, r, c;

    sd_id = SDstart(path, DFACC_CREATE);
    if (sd_id == FAIL)
        fopen_err(path, __FILE__, __LINE__); /* does not return */

    status = sd_setattr(sd_id, "CoreMetadata.0", DFNT_CHAR8, (int32)strlen(core_metadata) + 1,
                        core_metadata);

    /* Sea-surface temperature: rows appended along an unlimited first
     * dimension, so CreateSDS gives it a large storage block instead of
     * dimension names. */
    if (status == 0)
        status = CreateSDS(sd_id, "sst", "sea surface temperature", "sea_surface_temperature",
                       "K", 271.0, 310.0, 0.01f, 273.15f, DFNT_FLOAT32, 2,
                       SD_UNLIMITED, COLS, 0, "scan", "pixel", NULL);
    /* Land mask: a fixed 2-D grid with named dimensions. */
    if (status == 0)
        status = CreateSDS(sd_id, "land_mask", "land/sea mask", NULL, NULL, 0.0, 1.0, 1.0f,
                           0.0f, DFNT_INT16, 2, ROWS, COLS, 0, "scan", "pixel", NULL);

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
