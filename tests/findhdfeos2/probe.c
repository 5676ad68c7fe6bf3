/* HdfEosDef.h needs HDF4's types first. */
#include <mfhdf.h>
#include <HdfEosDef.h>

#include <stdio.h>

int main(void)
{
    /* The first pixel of a UTM grid: GDij2ll converts it with GCTP. */
    float64 params[16] = {0}, ul[2] = {400000, 5600000}, lr[2] = {406000, 5595000}, lon[1], lat[1];
    int32 row[1] = {0}, col[1] = {0};
    if (GDij2ll(GCTP_UTM, 33, params, 12, 6, 5, ul, lr, 1, row, col, lon, lat, HDFE_CENTER, HDFE_GD_UL) != 0)
        return 1;
    printf("probe: %.2f %.2f\n", lat[0], lon[0]);
    return 0;
}
