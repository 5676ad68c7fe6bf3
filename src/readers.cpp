// Direct readers, Vdata, file description and ODL metadata.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "access.h"
#include "hdf_utils.h"
#include "inquiry.h"
#include "readers_internal.h"
#include "report.h"

namespace {

using hdfu::access_guard;
namespace msg = hdfu::msg;

// Room for the ODL text of an HDF-EOS attribute read in place; a larger
// attribute gets a buffer of its own size.
constexpr std::size_t odl_buffer_size = HDFU_ODL_VALUE_SIZE;

// DFANgetfdslen/DFANgetfds: ask for the first file description.
constexpr intn first_description = 1;

// HDF4 dereferences a null dataset name; no dataset has one, so a null name
// is simply not found.
int32 index_of(int32 sd_id, const char *sds_name)
{
    return sds_name == nullptr ? FAIL : SDnametoindex(sd_id, sds_name);
}

int seek_failed()
{
    std::fprintf(stdout, msg::seek_sds, HDFU_SITE.file);
    return 1;
}

// getDims and get_type: one inquiry of the named dataset, handing the caller
// either its dimension sizes or its number type; the rest goes to scratch.
// Only the lookup is examined.
int inquire(int32 sd_id, const char *sds_name, int32 *dims, int32 *number_type)
{
    int32 index = index_of(sd_id, sds_name);
    if (index == FAIL)
        return seek_failed();
    access_guard sds(SDselect(sd_id, index));
    char name[hdfu::name_room];
    int32 rank = 0;
    int32 type = 0;
    int32 natts = 0;
    // The caller's dims are of unknown size: they never get more than
    // H4_MAX_VAR_DIMS entries, and a dataset of higher rank gives them none.
    if (hdfu::bounded_getinfo(sds.get(), name, &rank, dims, number_type != nullptr ? number_type : &type,
                              &natts) == hdfu::rank_refused)
        return 1;
    return 0;
}

// Whether a description of `len` bytes can be in the file at all.
bool description_fits(const char *filename, int32 len)
{
    struct stat st;
    if (len >= INT32_MAX || stat(filename, &st) != 0)
        return false;
    return static_cast<int64_t>(len) <= static_cast<int64_t>(st.st_size);
}

// The blank rule of the trailing scan: 0x00..0x20 only. Bytes from 0x80 up
// are text (read as signed they would look blank, and the ";" would land
// inside a UTF-8 sequence).
bool description_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The attribute `index` of `obj_id` read whole into `buffer` (`size` bytes)
// when it leaves room for a zero byte after it, else into a zero-ended heap
// copy of its own size, which `*owned` then holds. Null when it cannot be read.
const char *read_text_attr(int32 obj_id, int32 index, char *buffer, std::size_t size, char **owned)
{
    char name[hdfu::name_room];
    int32 number_type = 0;
    int32 count = 0;
    if (SDattrinfo(obj_id, index, name, &number_type, &count) != 0)
        return nullptr;
    int32 value_size = DFKNTsize(number_type);
    if (value_size <= 0 || count < 0)
        return nullptr;
    std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(value_size);
    char *target = buffer;
    if (bytes >= size) {
        *owned = static_cast<char *>(std::malloc(bytes + 1));
        if (*owned == nullptr)
            return nullptr;
        target = *owned;
    }
    if (SDreadattr(obj_id, index, target) != 0)
        return nullptr;
    // The text needs only the zero byte after it: the search never looks
    // further, so the buffer is not cleared ahead of the read (clearing
    // 32 KiB cost more than the search itself).
    target[bytes] = '\0';
    return target;
}

} // namespace

namespace hdfu {

void end_description(char *text, std::size_t n)
{
    if (n == 0)
        return;
    std::size_t kept = n; // bytes before the trailing blanks
    while (kept > 0 && description_blank(text[kept - 1]))
        --kept;
    // A description of blanks only gets its ";" over its first byte.
    if (kept > 0 && text[kept - 1] == ';')
        return;
    text[kept] = ';';
    if (kept == n)
        text[n + 1] = '\0';
}

bool odl_value(const char *odl_text, const char *object_name, char *value, std::size_t capacity)
{
    if (odl_text == nullptr || object_name == nullptr || value == nullptr || capacity == 0)
        return false;
    const char *p = std::strstr(odl_text, object_name);
    if (p == nullptr)
        return false;
    p = std::strstr(p, "VALUE");
    if (p == nullptr)
        return false;
    p = std::strchr(p, '=');
    if (p == nullptr)
        return false;
    ++p;
    while (*p == ' ')
        ++p;
    const char *end = std::strchr(p, *p == '(' ? ')' : '\n');
    if (end == nullptr)
        return false;
    while (*p == '(' || *p == '"')
        ++p;
    char *out = value;
    std::size_t room = capacity - 1; // bytes left before the NUL
    while (p < end && *p != '\0' && room > 0) {
        char c = *p++;
        if (c == '"' || c == '\n')
            continue; // quotes and the line ends of a wrapped list are not part of the value
        *out++ = c;
        --room;
        if (c == ' ')
            while (p < end && *p == ' ')
                ++p;
    }
    *out = '\0';
    return true;
}

} // namespace hdfu

extern "C" {

int rdSDS(int32 sd_id, const char *sds_name, int32 start0, int32 start1,
          int32 count0, int32 count1, void *data)
{
    int32 index = index_of(sd_id, sds_name);
    if (index < 0) {
        std::fprintf(stdout, msg::sds_not_found, "rdSDS", sds_name != nullptr ? sds_name : "");
        SDend(sd_id);
        std::exit(1);
    }
    access_guard sds(SDselect(sd_id, index));
    char name[hdfu::name_room];
    int32 rank = 0;
    int32 sizes[H4_MAX_VAR_DIMS] = {0};
    int32 number_type = 0;
    int32 natts = 0;
    // HDF4 reads as many starts and edges as the stored rank: a rank beyond
    // the arrays is not read at all.
    if (hdfu::bounded_getinfo(sds.get(), name, &rank, sizes, &number_type, &natts) == hdfu::rank_refused)
        return 0;

    // Every dimension past the second is read at index 0 only, so a dataset
    // of rank 3 or more never yields more than the two counts describe.
    int32 start[H4_MAX_VAR_DIMS] = {0};
    int32 edge[H4_MAX_VAR_DIMS] = {0};
    for (int32 i = 2; i < rank && i < H4_MAX_VAR_DIMS; ++i)
        edge[i] = 1;
    start[0] = start0;
    edge[0] = count0 != 0 ? count0 : sizes[0];
    if (rank > 1) {
        start[1] = start1;
        edge[1] = count1 != 0 ? count1 : sizes[1];
    }
    hdfu::read_values(sds.get(), rank, start, edge, hdf_sizeof(number_type), data);
    return 0; // the guard ends the access; its result is of no interest here
}

int read_SDS(int32 sd_id, const char *sds_name, void *data)
{
    int32 index = index_of(sd_id, sds_name);
    if (index < 0)
        return -2;
    access_guard sds(SDselect(sd_id, index));
    if (sds.get() < 0)
        return -2;
    // Only the rank, the sizes and the type are of use: a null name and
    // attribute count spare HDF4 copying them. HDF4 reads `rank` sizes and
    // starts, so only those are set (clearing both whole arrays cost 1% of
    // the instructions of reading an 8 x 8 dataset).
    int32 rank = 0;
    int32 sizes[H4_MAX_VAR_DIMS]; // whole dataset, whatever its rank
    int32 number_type = 0;
    if (hdfu::bounded_getinfo(sds.get(), nullptr, &rank, sizes, &number_type, nullptr) < 0)
        return -2;
    int32 start[H4_MAX_VAR_DIMS];
    for (int32 i = 0; i < rank; ++i)
        start[i] = 0;
    if (hdfu::read_values(sds.get(), rank, start, sizes, hdf_sizeof(number_type), data) < 0)
        return -2;
    if (SDendaccess(sds.release()) < 0)
        return -2;
    return 0;
}

int getDims(int32 sd_id, const char *sds_name, int32 *dims)
{
    return inquire(sd_id, sds_name, dims, nullptr);
}

int get_type(int32 sd_id, const char *sds_name, int32 *number_type)
{
    return inquire(sd_id, sds_name, nullptr, number_type);
}

int getHDFattr(int32 sd_id, const char *attr_name, const char *sds_name, void *data)
{
    bool of_dataset = sds_name != nullptr && sds_name[0] != '\0';
    int32 index = FAIL;
    if (of_dataset) {
        index = index_of(sd_id, sds_name);
        if (index == FAIL)
            return seek_failed();
    }
    access_guard sds(of_dataset ? SDselect(sd_id, index) : FAIL);
    int32 owner = of_dataset ? sds.get() : sd_id;
    int32 attr = attr_name == nullptr ? FAIL : SDfindattr(owner, attr_name);
    if (attr == FAIL)
        return -1;
    SDreadattr(owner, attr, data);
    return 0;
}

int32 rdvdata(int32 vdata_id, const char *fields, int32 start_record, int32 nrecords, void *buffer)
{
    if (fields == nullptr || VSsetfields(vdata_id, fields) < 0)
        return -1;
    if (VSseek(vdata_id, start_record) < 0)
        return -1;
    int32 n = VSread(vdata_id, static_cast<uint8 *>(buffer), nrecords, FULL_INTERLACE);
    return n < 0 ? -1 : n;
}

int32 attach_vdata(int32 file_id, const char *vdata_name)
{
    // VSfind gives 0 for a name it does not know; the attach then fails.
    int32 ref = vdata_name == nullptr ? 0 : VSfind(file_id, vdata_name);
    int32 id = VSattach(file_id, ref, "r");
    return id < 0 ? -1 : id;
}

const char *GetFileDesc(const char *filename)
{
    // The text of the newest call; it lives until a later call replaces it.
    static char *desc_buffer = nullptr;
    static const char empty[] = "";

    int32 file = Hopen(filename, DFACC_READ, 0); // a failed open fails the length query
    auto close = [file] {
        if (file != FAIL)
            Hclose(file);
    };
    int32 len = DFANgetfdslen(file, first_description);
    if (len == 0) {
        close();
        return empty;
    }
    std::free(desc_buffer);
    desc_buffer = nullptr;
    if (len < 0) {
        close();
        return nullptr;
    }
    // A length the file cannot hold is a damaged entry, not a description:
    // refused like a failed query. (len + 1 must also stay an int32 for the
    // read below.)
    if (!description_fits(filename, len)) {
        close();
        return nullptr;
    }
    // Room for the text, the ";" that may follow it and the NUL.
    std::size_t room = static_cast<std::size_t>(len) + 2;
    char *buffer = static_cast<char *>(std::malloc(room));
    if (buffer == nullptr) {
        close();
        return nullptr;
    }
    // DFANgetfds keeps at most maxlen - 1 bytes: asking for len + 1 yields all len.
    int32 n = DFANgetfds(file, buffer, len + 1, first_description);
    close();
    if (n < 0) {
        std::free(buffer);
        return nullptr;
    }
    std::size_t got = static_cast<std::size_t>(n) < static_cast<std::size_t>(len)
                          ? static_cast<std::size_t>(n)
                          : static_cast<std::size_t>(len);
    buffer[got] = '\0';
    hdfu::end_description(buffer, got);
    desc_buffer = buffer;
    return desc_buffer;
}

int parse_odl(const char *odl_text, const char *object_name, char *value)
{
    // A value never takes more than its stretch of the text and a NUL: the
    // caller sizes `value` by the text, so there is no capacity to keep to.
    hdfu::odl_value(odl_text, object_name, value, SIZE_MAX);
    return 0;
}

int hdfu_parse_odl(const char *odl_text, const char *object_name, char *value, size_t value_size)
{
    return hdfu::odl_value(odl_text, object_name, value, value_size) ? 1 : 0;
}

int get_hdfeos_meta(int32 sd_id, const char *attr_name, const char *object_name, char *value)
{
    char buffer[odl_buffer_size];
    char *owned = nullptr;
    int32 index = attr_name == nullptr ? FAIL : SDfindattr(sd_id, attr_name);
    const char *text = read_text_attr(sd_id, index, buffer, sizeof buffer, &owned);
    if (text == nullptr) {
        std::free(owned);
        std::fprintf(stdout, msg::read_attr, attr_name != nullptr ? attr_name : "");
        return -1;
    }
    // The whole attribute is searched, but `value` gets what the documented
    // buffer holds.
    bool found = hdfu::odl_value(text, object_name, value, HDFU_ODL_VALUE_SIZE);
    std::free(owned);
    return found ? 0 : -1;
}

} // extern "C"
