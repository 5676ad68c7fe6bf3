/* A downstream program: creates one dataset with CreateSDS and reads a value
 * back through the named transfer. */
#include <stdio.h>

#include <hdf_utils.h>

int main(int argc, char **argv)
{
    int32 sd_id, status;
    int16 row[3] = {1, 2, 3}, back[3] = {0, 0, 0};
    if (argc < 2)
        return 2;
    sd_id = SDstart(argv[1], DFACC_CREATE);
    if (sd_id == FAIL) {
        fopen_warn(argv[1], __FILE__, __LINE__);
        return 1;
    }
    status = CreateSDS(sd_id, "counts", "event counts", NULL, "1", 0, 100, 1.0f, 0.0f,
                       DFNT_INT16, 1, 3, 0, 0, "bin", NULL, NULL);
    if (status == 0)
        status = sd_writedata(sd_id, "counts", row, 0, 0, 0, 3, 0, 0);
    if (status == 0)
        status = sd_readdata(sd_id, "counts", back, 0, 0, 0, 3, 0, 0);
    SDend(sd_id);
    if (status != 0 || back[2] != 3)
        return 1;
    printf("consumer: ok (%s)\n", hdf_typename(DFNT_INT16));
    return 0;
}
