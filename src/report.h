// The one place that writes the library's fixed message forms.
#ifndef HDF_UTILS_REPORT_H
#define HDF_UTILS_REPORT_H

#include <cstddef>
#include <cstdio>

namespace hdfu {

// Where a reporting statement stands: its source file and line.
struct site {
    const char *file;
    int line;
};

#define HDFU_SITE (::hdfu::site{__FILE__, __LINE__})

// Writes the lead-in "-E- FILE line N: " for `at` and then the message
// formatted from `fmt`, both to `stream`, and returns `status`. Nothing is
// flushed and no write result is examined: a report never changes a status.
int report(site at, std::FILE *stream, int status, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A refusal or failure whose reason the caller may take as text: with a
// `why` buffer, the message alone is written there (cut to why_size bytes,
// terminated) and nothing is printed; without one it is reported on
// standard error as report() does. Returns `status`.
int report_or_give(site at, char *why, std::size_t why_size, int status, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The form of the file-open reporters: "PREFIX SRC:LINE: Cannot open file: NAME".
int report_open_failure(const char *prefix, const char *filename, const char *src_file, int line);

// Message texts, each named once.
namespace msg {
inline constexpr char setattr[] = "SDsetattr(%d,\"%s\",%d,%d,data) failed.  ";
inline constexpr char create_rank[] = "sd_create() expects to be passed a rank <= 3.  ";
inline constexpr char create[] = "SDcreate(%d,\"%s\",%d,%d,[%d,%d,%d]) failed.  ";
inline constexpr char endaccess[] = "SDendaccess(%d) failed.  ";
inline constexpr char getdimid[] = "SDgetdimid(%d,%d) failed.\n";
inline constexpr char setdimname[] = "SDsetdimname(%d,\"%s\") failed.\n";
inline constexpr char select[] = "SDselect(%d,%d) failed.\n";
inline constexpr char writedata[] = "SDwritedata(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) ";
inline constexpr char readdata[] = "SDreaddata(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) ";
inline constexpr char transfer_tail[] = "failed.\n";
inline constexpr char idtoref[] = "SDidtoref(%d) failed.\n";
inline constexpr char addtagref[] = "Vaddtagref(%d,%d,%d) failed.\n";
inline constexpr char vattach[] = "Vattach(%d,-1,\"w\") failed.\n";
inline constexpr char blocksize[] = "Could not enlarge the HDF block size.\n";
inline constexpr char bad_type[] = "Got unsupported number type (%d) ";
inline constexpr char bad_type_sds[] = "while trying to create SDS, \"%s\", ";
inline constexpr char sds_not_found[] = "-E- %s: SDS \"%s\" not found.\n";
inline constexpr char seek_sds[] = "-E- %s:  Error seeking SDS\n";
inline constexpr char unknown_type[] = "Unknown type code: %d\n";
inline constexpr char read_attr[] = "Error reading attribute %s\n";
inline constexpr char cannot_open[] = "%s %s:%d: Cannot open file: %s\n";

// Dataset creation with options: the refusal, each reason, each HDF4 step.
inline constexpr char create_refused[] = "Cannot create dataset \"%s\": %s.\n";
inline constexpr char bad_rank[] = "rank %d is outside 1..%d";
inline constexpr char null_argument[] = "no %s was given";
inline constexpr char bad_dim[] = "dimension %d has size %d (only the first may be unlimited, 0)";
inline constexpr char bad_number_type[] = "number type %d is not one HDF4 stores";
inline constexpr char bad_compression[] = "compression %d is not one of HDFU_COMPRESS_*";
inline constexpr char bad_level[] = "deflate level %d is outside 1..9";
inline constexpr char nbit_type[] = "N-bit compression takes integer types, not %s";
inline constexpr char nbit_bits[] = "an N-bit field of %d bits from bit %d does not fit the %d bits of %s";
inline constexpr char no_szip[] = "SZIP compression needs an HDF4 built with the SZIP encoder, and this HDF4 has none";
inline constexpr char szip_block[] = "SZIP pixels per block %d is not even in 2..32";
inline constexpr char unlimited_storage[] = "HDF4 chunks and compresses only datasets of fixed size, and dimension 0 is unlimited";
inline constexpr char bad_chunk[] = "chunk length %d in dimension %d is outside 1..%d";
inline constexpr char too_many_chunks[] = "%.0f chunks are more than the %d HDF4 can number in one file";
inline constexpr char bad_value[] = "%s %.15g does not fit number type %s";
inline constexpr char nan_bound[] = "%s is not a number";
inline constexpr char valid_both[] = "valid_range does not combine with valid_min or valid_max";
inline constexpr char valid_order[] = "valid minimum %.15g is above the maximum %.15g";
inline constexpr char bad_calibration[] = "calibration %s %.15g is not %s";
inline constexpr char bad_fill_mode[] = "fill mode %d is not one of HDFU_FILL_*";
inline constexpr char create_any[] = "SDcreate(%d,\"%s\",%d,%d,[%s]) failed.\n";
inline constexpr char setfillmode[] = "SDsetfillmode(%d,%d) failed.\n";
inline constexpr char setfillvalue[] = "SDsetfillvalue(%d,%.15g) failed.\n";
inline constexpr char setcal[] = "SDsetcal(%d,%.15g,%.15g,%.15g,%.15g,%d) failed.\n";
inline constexpr char setchunk[] = "SDsetchunk(%d,[%s],%d) failed.\n";
inline constexpr char setcompress[] = "SDsetcompress(%d,%d) failed.\n";
// Files published whole.
inline constexpr char publish_reserve[] = "cannot create a temporary file beside %s: %s";
inline constexpr char publish_start[] = "HDF4 cannot create %s: %s";
inline constexpr char publish_unknown[] = "SD interface %d has no file name HDF4 can give";
inline constexpr char publish_check[] = "%s does not hold what was written: %s";
inline constexpr char publish_close[] = "closing %s failed: %s";
inline constexpr char publish_sync[] = "cannot sync %s to disk: %s";
inline constexpr char publish_rename[] = "cannot rename the temporary file to %s: %s";
inline constexpr char publish_directory[] = "%s is in place, but its directory cannot be synced: %s";
inline constexpr char publish_refused[] = "cannot publish %s: %s";
// Any step of a file the caller writes itself, as its writer would say it.
inline constexpr char publish_write[] = "cannot write %s: %s";
inline constexpr char setnbit[] = "SDsetnbitdataset(%d,%d,%d,%d,%d) failed.\n";
} // namespace msg

} // namespace hdfu

#endif
