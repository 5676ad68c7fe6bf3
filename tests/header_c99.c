/* Compiled as strict C99 with warnings as errors: the public header must be
 * usable from plain C, with the record types named without "struct". */
#include "hdf_utils.h"

int header_c99_probe(void);
int header_c99_probe(void)
{
    sds_record sds;
    att_record att;
    sds.sds_id = -1;
    att.index = -1;
    return sds.sds_id + att.index + HDF_CALL_FAILED + HDF_BAD_REQUEST + (int)sizeof sds.name;
}
