/*
 * hdf_utils: helper functions over the HDF4 scientific-data (SD), Vgroup,
 * Vdata and annotation interfaces.
 *
 * Every function here is a plain C entry point. The caller opens and closes
 * files and interfaces itself (SDstart/SDend, Hopen/Hclose, Vstart/Vend) and
 * passes the identifiers in. Failures come back as return values; nothing
 * throws and nothing is kept between calls, except the one description text
 * of GetFileDesc.
 */
#ifndef HDF_UTILS_H
#define HDF_UTILS_H

#include <stddef.h>

#include <mfhdf.h>

#if defined(_WIN32)
#  if defined(HDF_UTILS_BUILDING)
#    define HDF_UTILS_API __declspec(dllexport)
#  else
#    define HDF_UTILS_API __declspec(dllimport)
#  endif
#else
#  define HDF_UTILS_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__) || defined(__clang__)
#  define HDF_UTILS_NORETURN __attribute__((noreturn))
#else
#  define HDF_UTILS_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the reporting wrappers, the named transfers and CreateSDS.
 * 0 is success. */
#define HDF_CALL_FAILED 3 /* an HDF4 call failed, or the dataset name is not in the file */
#define HDF_BAD_REQUEST 4 /* rank above 3, or no valid range for the number type */
#define HDFU_IO_FAILED  5 /* the file system refused a step of publishing a file */

/* One attribute of a file or of a dataset. Note: count precedes number_type. */
typedef struct att_record {
    int32 obj_id;                /* owner: SD interface id (file attribute) or dataset id */
    int32 index;                 /* index within the owner; -1 when a name lookup failed */
    char  name[H4_MAX_NC_NAME];  /* as SDattrinfo reports it */
    int32 count;                 /* number of values */
    int32 number_type;           /* HDF number type code */
    void *data;                  /* count values; NULL when none were read */
} att_record;

/* One dataset selected by name. The printers take it by value, so the field
 * order and widths are part of the interface. */
typedef struct sds_record {
    int32 sds_id;                  /* dataset access id; -1 when none is selected */
    char  name[H4_MAX_NC_NAME];    /* the name as the caller passed it */
    int32 rank;
    int32 dims[H4_MAX_VAR_DIMS];   /* the first rank entries are meaningful */
    int32 number_type;
    int32 nvals;                   /* set by readall_sds */
    void *data;                    /* whole dataset after readall_sds, else NULL */
    int32 natts;
    att_record *atts;              /* natts records after init_attlist, else NULL */
} sds_record;

/* ---- File-open reporters for calling programs -------------------------- */

/* "-W- SRC:LINE: Cannot open file: FILENAME" on standard error. Returns
 * what fprintf returns (the characters written, or negative when the
 * stream fails); nothing in the library relies on it. */
HDF_UTILS_API int fopen_warn(const char *filename, const char *src_file, int line);
/* Same with "-E- ", then exit(1). */
HDF_UTILS_API HDF_UTILS_NORETURN void fopen_err(const char *filename, const char *src_file, int line);

/* ---- Reporting wrappers: 0, HDF_CALL_FAILED or HDF_BAD_REQUEST ---------- */

HDF_UTILS_API int sd_setattr(int32 obj_id, const char *attr_name, int32 number_type,
                             int32 count, const void *data);
HDF_UTILS_API int sd_create(int32 sd_id, const char *sds_name, int32 number_type, int32 rank,
                            int32 d0, int32 d1, int32 d2, int32 *sds_id);
HDF_UTILS_API int sd_endaccess(int32 sds_id);
/* An empty dimension name (and a null dim0_name) leaves HDF4's default name
 * ("fakeDimN"): HDF4 would take an empty one and then fail to close the file. */
HDF_UTILS_API int sd_setdimname(int32 sds_id, int32 dim_index, const char *dim_name);
HDF_UTILS_API int sd_setdimnames(int32 sds_id, const char *dim0_name, const char *dim1_name,
                                 const char *dim2_name);
HDF_UTILS_API int sd_select(int32 sd_id, const char *sds_name, int32 *sds_id);
HDF_UTILS_API int AddSdsToVgroup(int32 sd_id, int32 vgroup_id, const char *sds_name);
HDF_UTILS_API int v_attach(int32 file_id, int32 *vgroup_id);

/* ---- Dataset creation with the standard attributes --------------------- */

HDF_UTILS_API int32 CreateSDS(int32 sd_id, const char *sds_name, const char *long_name,
                              const char *standard_name, const char *units,
                              double low, double high, float slope, float intercept,
                              int32 number_type, int32 rank,
                              int32 dim0_size, int32 dim1_size, int32 dim2_size,
                              const char *dim0_name, const char *dim1_name,
                              const char *dim2_name);

/* ---- Hyperslab transfer by dataset name -------------------------------- */

HDF_UTILS_API int sd_writedata(int32 sd_id, const char *sds_name, const void *data,
                               int32 start0, int32 start1, int32 start2,
                               int32 edge0, int32 edge1, int32 edge2);
HDF_UTILS_API int sd_readdata(int32 sd_id, const char *sds_name, void *data,
                              int32 start0, int32 start1, int32 start2,
                              int32 edge0, int32 edge1, int32 edge2);

/* ---- Number types and value text --------------------------------------- */

/* Bytes of one element of `code`; 0 for a code that names no type, a native
 * or little-endian form of a 1-byte type, and both flags at once. */
HDF_UTILS_API int32 hdf_sizeof(int32 code);
/* "unknown" outside 0..27; NULL for the codes 0..27 that name no type. */
HDF_UTILS_API const char *hdf_typename(int32 code);
/* A new 40-byte text holding element `index` of `data`; release with free(). */
HDF_UTILS_API char *fmt_hdf_val(const void *data, int32 index, int32 number_type);

/* ---- Dataset and attribute records -------------------------------------
 * Each returns the status of the last HDF4 call it made, unchanged (0, or
 * -1), or -1 where it refuses the work itself; none prints anything.
 * init_sds_byname: the SDgetinfo status; -1 with sds_id -1 for a name that
 *   is not a dataset, a null name or one of 256 bytes or more (kept cut to
 *   255), and a refused rank. data and atts are null afterwards.
 * load_att, load_att_byname: the SDattrinfo status when it fails, 0 for an
 *   attribute with no values (data null), else the SDreadattr status (the
 *   buffer stays in the record when the read fails; the caller frees it).
 *   load_att_byname stores index -1 for a name that is not found.
 * init_attlist: -1 for a dataset with no attribute; else the status of the
 *   last attribute, as load_att gives it (earlier failures do not show).
 * readall_sds: -1 with nothing allocated for a record with no access; else
 *   the SDreaddata status, nvals and data set whatever it is.
 * free_sds: the SDendaccess status (-1 on a record with no access); the
 *   buffers are released and sds_id is -1 either way. */

HDF_UTILS_API int32 init_sds_byname(int32 sd_id, const char *name, sds_record *record);
HDF_UTILS_API int32 load_att(int32 obj_id, int32 index, att_record *att);
HDF_UTILS_API int32 load_att_byname(int32 obj_id, const char *name, att_record *att);
HDF_UTILS_API int32 init_attlist(sds_record *record);
HDF_UTILS_API int32 readall_sds(sds_record *record);
HDF_UTILS_API int32 free_sds(sds_record *record);

/* ---- Record printing (standard output) --------------------------------- */

HDF_UTILS_API void print_sds_info(sds_record record);
/* `names` ends with a NULL pointer; returns the number of names. */
HDF_UTILS_API int32 init_sdslist(int32 sd_id, const char *const *names);
HDF_UTILS_API void print_att_info(att_record att);
HDF_UTILS_API void print_att_vals(att_record att);

/* ---- Direct readers ----------------------------------------------------
 * None checks the size of the caller's buffer: it needs room for what is
 * asked. Results:
 * rdSDS: 0; a name that is not a dataset prints "-E- rdSDS: SDS "NAME" not
 *   found.", ends the caller's SD interface and exits with status 1. A
 *   count of 0 reads the dimension's whole size; dimensions past the second
 *   are read at index 0 only.
 * read_SDS: 0, or -2 on any failure (no message); the whole dataset.
 * getDims, get_type: 0, or 1 with "-E- FILE:  Error seeking SDS" on
 *   standard output for a name that is not a dataset (the caller's storage
 *   untouched); a failed inquiry still gives 0.
 * getHDFattr: 0 (a failed read of a found attribute included); 1 with the
 *   same message for a dataset name that is not found; -1 for an attribute
 *   that is not found.
 * rdvdata: the records read, as VSread counts them, or -1 when the fields,
 *   the seek or the read fail.
 * attach_vdata: the Vdata identifier, attached for reading (the caller
 *   detaches it with VSdetach), or -1. */

/* A dataset whose stored rank exceeds H4_MAX_VAR_DIMS (only a damaged or
 * crafted file has one) is refused by every reader and record function:
 * read_SDS gives -2, getDims 1, rdSDS reads nothing, init_sds_byname -1 with
 * no access held. */
HDF_UTILS_API int rdSDS(int32 sd_id, const char *sds_name, int32 start0, int32 start1,
                        int32 count0, int32 count1, void *data);
HDF_UTILS_API int read_SDS(int32 sd_id, const char *sds_name, void *data);
/* Writes at most H4_MAX_VAR_DIMS entries of `dims`, one per dimension. */
HDF_UTILS_API int getDims(int32 sd_id, const char *sds_name, int32 *dims);
HDF_UTILS_API int get_type(int32 sd_id, const char *sds_name, int32 *number_type);
/* An empty sds_name reads the attribute of sd_id itself (a file attribute). */
HDF_UTILS_API int getHDFattr(int32 sd_id, const char *attr_name, const char *sds_name, void *data);
HDF_UTILS_API int32 rdvdata(int32 vdata_id, const char *fields, int32 start_record,
                            int32 nrecords, void *buffer);
HDF_UTILS_API int32 attach_vdata(int32 file_id, const char *vdata_name);

/* ---- File description and ODL metadata --------------------------------- */

/* The first file description, ending in ";". The text belongs to the
 * library and stays valid until the next call; never free it. */
HDF_UTILS_API const char *GetFileDesc(const char *filename);
/* The room `value` needs for get_hdfeos_meta: a longer value is cut at
 * HDFU_ODL_VALUE_SIZE - 1 bytes and terminated. */
#define HDFU_ODL_VALUE_SIZE 32768

/* `value` needs room for the longest value the text may hold (at most the
 * text's length and a NUL). Always returns 0: a value found is written to
 * `value`, which is left untouched when there is none. */
HDF_UTILS_API int parse_odl(const char *odl_text, const char *object_name, char *value);
/* `value` needs HDFU_ODL_VALUE_SIZE bytes. 0 when a value was found (the
 * empty value included), -1 otherwise. */
HDF_UTILS_API int get_hdfeos_meta(int32 sd_id, const char *attr_name, const char *object_name,
                                  char *value);

/* ---- Additions --------------------------------------------------------- */

/* Names of the standard attributes: those CreateSDS writes, and those the
 * readers of calibrated products look up. */
#define HDFU_ATTR_LONG_NAME     "long_name"
#define HDFU_ATTR_STANDARD_NAME "standard_name"
#define HDFU_ATTR_UNITS         "units"
#define HDFU_ATTR_VALID_RANGE   "valid_range"
#define HDFU_ATTR_SLOPE         "slope"
#define HDFU_ATTR_INTERCEPT     "intercept"
#define HDFU_ATTR_FILL_VALUE    "_FillValue"
#define HDFU_ATTR_SCALE_FACTOR  "scale_factor"
#define HDFU_ATTR_ADD_OFFSET    "add_offset"
#define HDFU_ATTR_MISSING_VALUE "missing_value"
#define HDFU_ATTR_VALID_MIN     "valid_min"
#define HDFU_ATTR_VALID_MAX     "valid_max"
#define HDFU_ATTR_CALIBRATED_NT "calibrated_nt"
/* A file attribute: the conventions the file follows, e.g. "CF-1.6". */
#define HDFU_ATTR_CONVENTIONS   "Conventions"

/* Reads of at least this many bytes take the large-read path: HDF4's
 * row-by-row conversion, and buffers advised for transparent huge pages. */
#define HDFU_LARGE_READ_BYTES (32ll << 20)

/* Room for a name as HDF4 hands it out: up to 256 bytes and the NUL. */
#define HDFU_NAME_SIZE (H4_MAX_NC_NAME + 1)
/* A dataset whose stored rank exceeds H4_MAX_VAR_DIMS (a damaged file). */
#define HDFU_RANK_REFUSED (-2)

/* ---- Inquiries and transfers on identifiers the caller holds -----------
 * Each returns 0, -1 when HDF4 fails or an argument is null, or
 * HDFU_RANK_REFUSED; none prints anything. */

typedef struct hdfu_sds_info {
    char  name[HDFU_NAME_SIZE];
    int32 rank;
    int32 dims[H4_MAX_VAR_DIMS];   /* the first rank entries; all 0 when the rank is refused */
    int32 number_type;
    int32 natts;
    int32 unlimited;               /* 1 when the first dimension grows with writes */
} hdfu_sds_info;

/* Never writes past `info`: a rank above H4_MAX_VAR_DIMS gives
 * HDFU_RANK_REFUSED with name, rank, type and attribute count filled. */
HDF_UTILS_API int hdfu_sds_getinfo(int32 sds_id, hdfu_sds_info *info);
/* A hyperslab of the held access `sds_id`: one start and edge per dimension,
 * `stride` NULL for contiguous. Large contiguous reads (32 MiB and more)
 * take HDF4's row-by-row path, which needs no conversion buffer the size of
 * the request. */
HDF_UTILS_API int hdfu_sds_read(int32 sds_id, const int32 *start, const int32 *stride,
                                const int32 *edge, void *data);
HDF_UTILS_API int hdfu_sds_write(int32 sds_id, const int32 *start, const int32 *stride,
                                 const int32 *edge, const void *data);

typedef struct hdfu_attr_info {
    char  name[HDFU_NAME_SIZE];
    int32 number_type;
    int32 count;                   /* number of values */
    int32 value_size;              /* bytes per value; 0 for a type HDF4 cannot size */
} hdfu_attr_info;

/* Attribute `index` of a file (SD interface id) or dataset (access id). */
HDF_UTILS_API int hdfu_attr_getinfo(int32 obj_id, int32 index, hdfu_attr_info *info);
/* Its values into `buffer`: -1, with nothing read, unless count x value_size
 * bytes fit in buffer_size. */
HDF_UTILS_API int hdfu_attr_read(int32 obj_id, int32 index, void *buffer, size_t buffer_size);

/* parse_odl into a buffer of `value_size` bytes (at least 1): the same
 * value, cut at value_size - 1 bytes and always terminated. 1 when the
 * object's value was found, 0 when not (then `value` is untouched). */
HDF_UTILS_API int hdfu_parse_odl(const char *odl_text, const char *object_name, char *value,
                                 size_t value_size);

/* A Vdata header whose claims disagree: a field's own size is not its
 * order x value size, or a record's size not the sum of its fields'. */
#define HDFU_CLAIMS_DISAGREE (-3)

typedef struct hdfu_vdata_field_info {
    char  name[HDFU_NAME_SIZE];
    int32 number_type;
    int32 order;                   /* values per record */
    int32 value_size;              /* bytes per value; 0 for a type HDF4 cannot size */
    int32 record_bytes;            /* order x value_size: what a read writes per record */
    int32 claimed_bytes;           /* the header's own size of the field */
} hdfu_vdata_field_info;

/* The file identifier (Hopen's) the SD interface `sd_id` reads through,
 * into `file_id`: the Vgroup/Vdata, GR and annotation interfaces started on
 * it share the DD list and the Vgroup and Vdata tables SDstart loaded,
 * where a second Hopen of the path gets an identifier of its own and
 * loads those tables again. It stays valid until SDend, which ends it;
 * an interface started on it is ended first. -1 for an identifier that
 * is not an open SD interface or a file that is not HDF4 (a netCDF file
 * SDstart reads has none). */
HDF_UTILS_API int hdfu_sd_file_id(int32 sd_id, int32 *file_id);
/* Records and fields of an attached Vdata. */
HDF_UTILS_API int hdfu_vdata_getinfo(int32 vdata_id, int32 *nrecords, int32 *nfields);
/* Field `index`; HDFU_CLAIMS_DISAGREE, with every member but record_bytes
 * filled, when the header's size of the field is not order x value_size. */
HDF_UTILS_API int hdfu_vdata_field(int32 vdata_id, int32 index, hdfu_vdata_field_info *info);
/* Bytes of one fully interlaced record of the fields listed (names separated
 * by commas): -1 for a field the Vdata lacks or a failed inquiry,
 * HDFU_CLAIMS_DISAGREE when a field's or the record's claimed size differs. */
HDF_UTILS_API int32 hdfu_vdata_record_bytes(int32 vdata_id, const char *fields);

/* ---- Physical values: calibration, masks, physical reads ---------------
 * Producers store scaled integers and name the rule that undoes the scaling
 * by the attributes they write. The rules, tried in this order: */
#define HDFU_RULE_AUTO  (-1) /* the first of the rules below that applies */
#define HDFU_RULE_NONE  0    /* the stored values, as floating point */
#define HDFU_RULE_SLOPE 1    /* slope x stored + intercept (what CreateSDS writes) */
#define HDFU_RULE_HDF4  2    /* scale_factor x (stored - add_offset), as SDgetcal defines it */
#define HDFU_RULE_CF    3    /* stored x scale_factor + add_offset, in a file whose
                                Conventions attribute names CF */

/* The calibration attributes make no usable rule, or the dataset holds no
 * numbers: `problem` says why. */
#define HDFU_BAD_CALIBRATION (-4)
#define HDFU_PROBLEM_SIZE 160

typedef struct hdfu_calibration {
    int32  rule;                     /* HDFU_RULE_NONE .. HDFU_RULE_CF: the rule that applies */
    int32  number_type;              /* the stored type */
    double scale;                    /* slope or scale_factor; 1 under HDFU_RULE_NONE */
    double offset;                   /* intercept or add_offset; 0 under HDFU_RULE_NONE */
    int32  calibrated_nt;            /* the calibrated_nt attribute; 0 when absent */
    /* Masks, tested on the stored values: a value equal to the fill value or
     * to missing_value, or outside [valid_min, valid_max], is masked. */
    int    has_fill, has_missing, has_valid_min, has_valid_max;
    double fill, missing, valid_min, valid_max;
    /* With HDFU_BAD_CALIBRATION: why, on one line. With 0: empty, or the
     * range attributes set aside and why (a reversed valid range masks
     * nothing, and says so here). */
    char   problem[HDFU_PROBLEM_SIZE];
} hdfu_calibration;

/* "none", "slope", "hdf4" or "cf"; NULL for any other code. */
HDF_UTILS_API const char *hdfu_rule_name(int32 rule);
/* The calibration of the dataset access `sds_id` in the file `sd_id` (whose
 * Conventions attribute is consulted), under `rule` (HDFU_RULE_AUTO to
 * choose). 0, -1 when HDF4 fails or an argument is null, or
 * HDFU_BAD_CALIBRATION with `problem` set: a char8 or unknown stored type; a
 * calibration attribute of text type or with more values than it should
 * have; a fill value of another type than the data; a forced rule whose
 * scale attribute is absent; and, unless a rule was forced, a scale of 0 or
 * a scale or offset that is not finite. A reversed valid range (valid_range
 * 0, -1 of MODIS bit-flag fields, or valid_min above valid_max) is no
 * range: 0, with nothing masked by it and `problem` saying so. HDFU_RULE_NONE
 * forced reads no calibration attribute (calibrated_nt neither), only the
 * masks. */
HDF_UTILS_API int hdfu_sds_calibration(int32 sd_id, int32 sds_id, int32 rule, hdfu_calibration *cal);
/* The hyperslab (one start and edge per dimension) as physical values under
 * `cal`, masked values as NaN; `masked`, when not null, gets their number.
 * Read in bounded blocks: no memory beyond `out` grows with the slab. -1 when
 * HDF4 fails, an argument is null, or `cal` is not of this dataset's type. */
HDF_UTILS_API int hdfu_sds_read_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start,
                                         const int32 *edge, double *out, long long *masked);
HDF_UTILS_API int hdfu_sds_read_physical_float(int32 sds_id, const hdfu_calibration *cal,
                                               const int32 *start, const int32 *edge, float *out,
                                               long long *masked);
/* The physical values of a hyperslab as hdfu_sds_read_physical gives them,
 * handed to `use` block by block in the slab's row-major order: use(user,
 * values, n) gets the next n (a few hundred KiB of them at most) and returns
 * 0 to go on, anything else to stop the read, which then returns -1. For a
 * reader that keeps less than the slab: the slab is read along one path
 * (a chunked dataset a chunk row at a time), with no memory that grows
 * with it. Returns as hdfu_sds_read_physical, `masked` likewise. */
typedef int (*hdfu_physical_sink)(void *user, const double *values, size_t n);
HDF_UTILS_API int hdfu_sds_stream_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start,
                                           const int32 *edge, hdfu_physical_sink use, void *user,
                                           long long *masked);

typedef struct hdfu_stats {
    long long count;               /* values in the slab */
    long long valid;               /* values not masked */
    long long masked;
    double min, max, mean, std;    /* of the valid values; NaN when none is valid.
                                      std is the population deviation */
} hdfu_stats;

/* Statistics of the physical values of a hyperslab, streamed in bounded
 * blocks. Returns as hdfu_sds_read_physical. */
HDF_UTILS_API int hdfu_sds_stats(int32 sds_id, const hdfu_calibration *cal, const int32 *start,
                                 const int32 *edge, hdfu_stats *stats);

/* ---- Dataset creation with storage, fill value and calibration ---------- */

/* Compression of a new dataset's data (per chunk when it is chunked). */
#define HDFU_COMPRESS_NONE    0
#define HDFU_COMPRESS_DEFLATE 1 /* deflate_level 1 to 9 */
#define HDFU_COMPRESS_SKPHUFF 2 /* skipping Huffman over the bytes of each value */
#define HDFU_COMPRESS_NBIT    3 /* integer types: the bit field nbit_* of each value */
#define HDFU_COMPRESS_SZIP    4 /* only when HDF4 was built with the SZIP encoder */

/* HDF4 keeps one fill mode per file: a mode other than KEEP is set on the
 * file and holds for every write after it, to any dataset. */
#define HDFU_FILL_KEEP 0 /* leave the file's mode as it is (HDF4 starts with filling on) */
#define HDFU_FILL_ON   1
#define HDFU_FILL_OFF  2

/* Which valid-range attributes to write (bits of `valid`): valid_range
 * [valid_min, valid_max], or valid_min and/or valid_max alone; RANGE does
 * not combine with MIN or MAX. Values are stored in the dataset's type. */
#define HDFU_VALID_RANGE 1
#define HDFU_VALID_MIN   2
#define HDFU_VALID_MAX   4

/* Everything beyond name, type and sizes. All zeros (or a null pointer) is
 * a plain contiguous dataset with no attribute. */
typedef struct hdfu_create_options {
    int32 compression;            /* HDFU_COMPRESS_* */
    int32 deflate_level;          /* 1 (fast) to 9 (small) */
    int32 nbit_start_bit;         /* highest bit kept, 0 = least significant */
    int32 nbit_bit_len;           /* bits kept, from nbit_start_bit down */
    int32 nbit_sign_ext;          /* 1: the top kept bit extends as the sign on reading */
    int32 nbit_fill_one;          /* 1: the bits not kept read back as ones */
    int32 szip_pixels_per_block;  /* even, 2 to 32 */
    int32 szip_nearest_neighbor;  /* 1: NN preprocessing, 0: entropy coding alone */

    int32 chunked;                /* 1: stored in chunks of chunk[0..rank-1] values */
    int32 chunk[H4_MAX_VAR_DIMS]; /* each 1 to its dimension's size */

    int32 has_fill_value;         /* 1: fill_value is the dataset's fill value, which */
    double fill_value;            /* HDF4 keeps as _FillValue in the dataset's type */
    int32 fill_mode;              /* HDFU_FILL_* (for the whole file) */

    int32 has_calibration;        /* 1: SDsetcal with the five values below */
    double scale_factor;          /* HDF4's rule: value = scale_factor * (stored - add_offset) */
    double scale_factor_err;
    double add_offset;
    double add_offset_err;
    int32 calibrated_type;        /* number type of the calibrated values */

    int32 valid;                  /* HDFU_VALID_* bits */
    double valid_min, valid_max;

    const char *long_name;        /* each text attribute is written when not null or empty */
    const char *units;
    const char *standard_name;
    const char *const *dim_names; /* null, or rank entries (a null or empty one stays unnamed) */
} hdfu_create_options;

/* Checks a creation request without touching any file: 0, or
 * HDF_BAD_REQUEST with the reason written to `why` (cut to why_size bytes,
 * terminated) or, when `why` is null, reported on standard error. */
HDF_UTILS_API int hdfu_create_check(int32 number_type, int32 rank, const int32 *dims,
                                    const hdfu_create_options *opts, char *why, size_t why_size);
/* Creates dataset `name` of rank 1 to H4_MAX_VAR_DIMS (dims[0] may be
 * SD_UNLIMITED) with the options: every value is checked first and a bad
 * one refused (HDF_BAD_REQUEST, reported) before anything is created.
 * 0 on success with the access in *sds_id (the caller ends it), or ended
 * when sds_id is null. HDF_CALL_FAILED, reported, when an HDF4 call fails:
 * the dataset may then exist in part (HDF4 cannot delete one), and *sds_id
 * is -1. */
HDF_UTILS_API int hdfu_create_sds(int32 sd_id, const char *name, int32 number_type, int32 rank,
                                  const int32 *dims, const hdfu_create_options *opts,
                                  int32 *sds_id);

/* ---- ODL metadata as a tree --------------------------------------------
 * The whole ODL text of an inventory or structure attribute parsed into
 * groups, objects and NAME = value statements, in the order of the text.
 * Accepted: GROUP / END_GROUP, OBJECT / END_OBJECT (BEGIN_ forms too),
 * END, quoted text over any number of lines, numbers, unquoted symbols,
 * sequences ( ... ) and sets { ... } over several lines and nested, units
 * <...> after a value, comments, and the TSDIS toolkit form, whose
 * statements end in ";" and whose unquoted values run to that ";". NUL
 * bytes at the end of the text are padding and ignored.
 *
 * A tree is read through node indices 0 .. count - 1, which follow the
 * text (a node's descendants come right after it). Names and texts stay
 * valid, and unchanged, until the tree is freed. */
typedef struct hdfu_odl_tree hdfu_odl_tree;

/* Node kinds. */
#define HDFU_ODL_GROUP     1
#define HDFU_ODL_OBJECT    2
#define HDFU_ODL_ATTRIBUTE 3 /* NAME = value */
#define HDFU_ODL_ITEM      4 /* one value of a sequence or set */

/* Value types of attributes and items. */
#define HDFU_ODL_NUMBER   1 /* integer, real or radix (16#FF#) */
#define HDFU_ODL_TEXT     2 /* between double quotes */
#define HDFU_ODL_SYMBOL   3 /* anything else: a word, a date, a time, 'quoted' */
#define HDFU_ODL_SEQUENCE 4 /* ( ... ): the items are the node's children */
#define HDFU_ODL_SET      5 /* { ... } */

/* Groups and objects nest, and sequences within sequences, at most this deep. */
#define HDFU_ODL_MAX_DEPTH 64

typedef struct hdfu_odl_node {
    int32 kind;              /* HDFU_ODL_GROUP .. HDFU_ODL_ITEM */
    const char *name;        /* "" for an item */
    int32 line;              /* line of the text where the statement begins, from 1 */
    int32 parent;            /* index, or -1 at the top */
    int32 first_child;       /* index, or -1 */
    int32 next_sibling;      /* index, or -1 */
    int32 children;          /* number of children */
    int32 value_type;        /* attributes and items: HDFU_ODL_NUMBER ..; 0 otherwise */
    const char *text;        /* a number or symbol as written, a text without its quotes;
                                "" for a sequence, a set, a group or an object */
    double number;           /* HDFU_ODL_NUMBER: its value; 0 otherwise */
    const char *unit;        /* written after the value as <unit>; "" when none */
    const char *class_name;  /* groups and objects: their CLASS value; NULL when none */
} hdfu_odl_node;

/* Parses `length` bytes of `text` (no NUL needed; none is read past them).
 * Malformed text still gives a tree, of the statements before the fault,
 * and hdfu_odl_error tells what and where. NULL only when memory runs out
 * or `text` is NULL with a length. Free with hdfu_odl_free. */
HDF_UTILS_API hdfu_odl_tree *hdfu_odl_parse(const char *text, size_t length);
HDF_UTILS_API void hdfu_odl_free(hdfu_odl_tree *tree);
/* 0 when the whole text parsed; otherwise 1, with the line of the fault in
 * *line and what is wrong in `why` (cut to why_size bytes, terminated).
 * -1 for a NULL tree. `line` and `why` may be NULL. */
HDF_UTILS_API int hdfu_odl_error(const hdfu_odl_tree *tree, int32 *line, char *why, size_t why_size);
/* Number of nodes; 0 for a NULL tree. */
HDF_UTILS_API int32 hdfu_odl_count(const hdfu_odl_tree *tree);
/* Node `index` into *node: 0, or -1 for an index out of range or a NULL argument. */
HDF_UTILS_API int hdfu_odl_node_at(const hdfu_odl_tree *tree, int32 index, hdfu_odl_node *node);
/* The groups, objects and attributes a path names. A path is steps
 * separated by "/"; a step is a NAME, or NAME[KEY="VALUE"] (quotes
 * optional), which also needs an attribute KEY of that value in the node,
 * as in MEASUREDPARAMETERCONTAINER[CLASS="2"]. The first step matches at any
 * depth, and each further one at any depth below a match of the one before.
 * Returns how many nodes match (0: none) with the first of them, in the
 * order of the text, in *first; or -1 for a malformed path, with the reason
 * in `why`. */
HDF_UTILS_API int32 hdfu_odl_find(const hdfu_odl_tree *tree, const char *path, int32 *first, char *why,
                                  size_t why_size);

/* ---- Files published whole --------------------------------------------
 * A file made with hdfu_create_begin is written under a temporary name in
 * the same directory, FINAL.partial-XXXXXX (six letters or digits), and
 * reaches its final name only through hdfu_create_commit: a program that
 * dies or fails before then leaves the final name as it was (absent, or the
 * previous complete file) and at most a temporary of that form behind.
 * Each returns 0, or HDF_BAD_REQUEST, HDF_CALL_FAILED (an HDF4 step) or
 * HDFU_IO_FAILED (a file-system step) with the reason, the system's text
 * included, written to `why` (cut to why_size bytes, terminated) or, when
 * `why` is null, reported on standard error. */
#define HDFU_PARTIAL_MARK ".partial-"
#define HDFU_CREATE_DIRECT 1 /* flag: write under the final name itself, as SDstart does */
/* flag: sync neither the file nor its directory. The final name still never
 * holds a partial file after a program that dies; after a system crash or a
 * power loss it may hold nothing, or a file whose data never reached the
 * disk. For outputs rewritten by a rerun, and file systems (NFS, parallel
 * ones) where a sync costs far more than the write. */
#define HDFU_CREATE_NO_SYNC 2

/* The SD interface of a new file for `path`, in *sd_id. */
HDF_UTILS_API int hdfu_create_begin(const char *path, int32 flags, int32 *sd_id, char *why,
                                    size_t why_size);
/* Ends the interface (SDend), checks that HDF4 reads back every dataset
 * written with its sizes and that the file holds every element HDF4
 * recorded, syncs the file, renames it over the final name and syncs the
 * directory. Any failure before the rename removes the temporary and
 * leaves the final name untouched. A direct file is checked and synced in
 * place. The interface is ended whatever the result. */
HDF_UTILS_API int hdfu_create_commit(int32 sd_id, char *why, size_t why_size);
/* Ends the interface and removes the temporary: 0, or -1 when SDend fails. */
HDF_UTILS_API int hdfu_create_abandon(int32 sd_id);

/* Whichever writes the file, the name given is never replaced by anything
 * but the file: a symbolic link is followed to what it names (the
 * temporary lies beside that, and is renamed over it), and the temporary
 * is opened O_EXCL, so a link put in its place is never written through.
 * Before the rename the temporary's name must still lead to the file
 * reserved (after HDF4's open by name too); if not, nothing is published
 * and the name is removed. hdfu_create_begin refuses a directory, a FIFO
 * or a device under the name.
 *
 * A file of any format the caller writes itself through a descriptor
 * (a picture, a manifest) is published the same way: hdfu_publish_begin
 * gives a descriptor open for writing in *fd, owned by *file (not to be
 * closed by the caller), and hdfu_publish_commit syncs, renames and
 * syncs the directory. An existing FIFO or device under the name is
 * written in place instead, and only closed at the commit. `flags`: 0 or
 * HDFU_CREATE_NO_SYNC. Both free *file whatever the result; a failed
 * commit leaves the final name as it was. */
typedef struct hdfu_whole_file hdfu_whole_file;
HDF_UTILS_API int hdfu_publish_begin(const char *path, int32 flags, hdfu_whole_file **file, int *fd,
                                     char *why, size_t why_size);
HDF_UTILS_API int hdfu_publish_commit(hdfu_whole_file *file, char *why, size_t why_size);
/* Closes the descriptor and removes the temporary (a null `file`: nothing). */
HDF_UTILS_API void hdfu_publish_abandon(hdfu_whole_file *file);


/* ---- Where and how a dataset's values are stored ------------------------ */

#define HDFU_LAYOUT_CONTIGUOUS 0
#define HDFU_LAYOUT_CHUNKED    1
/* A compression this library has no HDFU_COMPRESS_ name for (RLE, JPEG). */
#define HDFU_COMPRESS_OTHER    5

typedef struct hdfu_storage_info {
    int32 layout;                  /* HDFU_LAYOUT_* */
    int32 empty;                   /* 1: never written; every read gives the fill value */
    int32 rank;
    int32 chunk[H4_MAX_VAR_DIMS];  /* chunk lengths, the first rank entries, when chunked */
    int32 compression;             /* HDFU_COMPRESS_* (OTHER: see coder) */
    int32 coder;                   /* HDF4's own coder code (comp_coder_t), 0 for none */
    int32 deflate_level;
    int32 skphuff_skip_size;
    int32 nbit_start_bit, nbit_bit_len, nbit_sign_ext, nbit_fill_one;
    int32 szip_options_mask, szip_pixels_per_block;
    int32 decoder_present;         /* 1 when this HDF4 can decode the values (always, uncompressed) */
    int32 encoder_present;
} hdfu_storage_info;

/* Layout, compression with its parameters, emptiness and whether this HDF4
 * can decode the values, of the held access `sds_id`. The parameters of a
 * compression whose decoder this HDF4 lacks may be unknown (then 0).
 * 0, or -1 when an HDF4 inquiry fails or `info` is null (then `info` is
 * untouched). */
HDF_UTILS_API int hdfu_sds_storage(int32 sds_id, hdfu_storage_info *info);

/* The byte ranges of a dataset's stored values in the file (SDgetdatainfo):
 * for a contiguous dataset (chunk_coord NULL) every block of its values,
 * for a chunked one those of the chunk at chunk_coord (one chunk index per
 * dimension, not an element index). Writes up to `max` offsets and lengths
 * from block `first` on and sets *total to the number of blocks there are
 * (0 for a dataset or chunk never written); offsets and lengths may be NULL
 * with max 0 to learn *total. Compressed blocks are given as stored.
 * 0, or -1 when HDF4 fails, memory runs out, `total` is null, `first` or
 * `max` is negative, or max > 0 with a null array. */
HDF_UTILS_API int hdfu_sds_data_blocks(int32 sds_id, const int32 *chunk_coord, int32 first, int32 max,
                                       int32 *offsets, int32 *lengths, int32 *total);

#ifdef __cplusplus
}
#endif

#endif /* HDF_UTILS_H */
