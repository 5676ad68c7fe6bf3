// The one place that writes the library's fixed message forms.
#ifndef HDF_UTILS_REPORT_H
#define HDF_UTILS_REPORT_H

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
} // namespace msg

} // namespace hdfu

#endif
