// Dataset and attribute records: fill, read whole, release, print.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

#include "access.h"
#include "hdf_utils.h"
#include "inquiry.h"

namespace {

// Buffers are sized in 64 bits and refused from 2 GiB up: the record's
// 32-bit counts and HDF4's 32-bit read sizes cannot describe more.
constexpr int64_t max_buffer_bytes = int64_t{1} << 31;
constexpr std::size_t name_capacity = H4_MAX_NC_NAME;

// The printers' fixed pieces; the column widths line the summaries up.
constexpr char fmt_sds_indent[] = "%4s";
constexpr char fmt_att_indent[] = "%8s";
constexpr char fmt_name_column[] = "%-22s";
constexpr char fmt_att_name_column[] = "%-22s  ";
constexpr char fmt_vals_name_column[] = "%-22s = ";
constexpr char fmt_sds_type[] = "%10s [";
constexpr char fmt_att_type[] = "%10s [%d]";
constexpr char fmt_dim[] = "%d";
constexpr char fmt_one_value[] = " = %s";
constexpr char fmt_value[] = "%s";
constexpr char fmt_char_text[] = "\"%.*s\"";
constexpr char dim_separator[] = ",";
constexpr char dim_close[] = "]";
constexpr char list_open[] = "[";
constexpr char list_separator[] = ", ";
constexpr char list_close[] = "]";
constexpr char line_end[] = "\n";

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using value_text = std::unique_ptr<char, free_deleter>;

// Byte size of `count` values of `number_type`, or -1 when HDF4 knows no
// element size for the code or the size reaches the 2 GiB bound.
int64_t buffer_bytes(int64_t count, int32 number_type)
{
    const int64_t size = DFKNTsize(number_type);
    if (size <= 0 || count < 0 || count >= max_buffer_bytes)
        return -1;
    const int64_t bytes = count * size;
    return bytes < max_buffer_bytes ? bytes : -1;
}

// Never null for a zero-byte request, so null always means "no memory".
void *allocate(int64_t bytes)
{
    return std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
}

// A whole-dataset buffer. A large one is aligned to and advised for
// transparent huge pages: first-touch page faults of a fresh buffer cost
// more than HDF4's read itself (measured: 256 MiB float32 read at 0.6 GB/s
// into plain pages, 1.0-1.3 GB/s into huge pages). It is released with
// free() like every other buffer of a record.
void *allocate_for_read(int64_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes >= hdfu::large_read_bytes) {
        constexpr std::size_t huge_page = std::size_t{2} << 20;
        const std::size_t rounded = (static_cast<std::size_t>(bytes) + huge_page - 1) / huge_page * huge_page;
        void *p = nullptr;
        if (posix_memalign(&p, huge_page, rounded) != 0)
            return nullptr;
        madvise(p, rounded, MADV_HUGEPAGE); // advice only: a refusal changes nothing
        return p;
    }
#endif
    return allocate(bytes);
}

const char *type_column(int32 number_type)
{
    const char *name = hdf_typename(number_type);
    return name != nullptr ? name : "unknown";
}

// A record's rank as far as its 32 dimension slots hold it.
int32 stored_rank(int32 rank)
{
    return rank > H4_MAX_VAR_DIMS ? H4_MAX_VAR_DIMS : rank;
}

void print_value(const char *form, const void *data, int32 index, int32 number_type)
{
    value_text text(fmt_hdf_val(data, index, number_type));
    std::printf(form, text ? text.get() : "");
}

// The working list of init_sdslist; every access it selected is ended
// silently when the list goes.
class record_list {
public:
    explicit record_list(int32 n) : records_(new (std::nothrow) sds_record[n]()), n_(n) {}
    ~record_list()
    {
        if (!records_)
            return;
        for (int32 i = 0; i < n_; ++i)
            if (records_[i].sds_id != FAIL)
                SDendaccess(records_[i].sds_id);
    }
    record_list(const record_list &) = delete;
    record_list &operator=(const record_list &) = delete;

    explicit operator bool() const { return records_ != nullptr; }
    sds_record &operator[](int32 i) { return records_[i]; }

private:
    std::unique_ptr<sds_record[]> records_;
    int32 n_;
};

} // namespace

extern "C" {

int32 init_sds_byname(int32 sd_id, const char *name, sds_record *record)
{
    record->data = nullptr;
    record->atts = nullptr;
    if (name == nullptr) {
        record->name[0] = '\0';
        record->sds_id = FAIL;
        return FAIL;
    }
    const std::size_t len = strnlen(name, name_capacity);
    // A name the field cannot hold is kept shortened, and no dataset is
    // looked up under a name that differs from the caller's.
    const std::size_t kept = len < name_capacity ? len : name_capacity - 1;
    std::memcpy(record->name, name, kept);
    record->name[kept] = '\0';
    if (len == name_capacity) {
        record->sds_id = FAIL;
        return FAIL;
    }
    record->sds_id = SDselect(sd_id, SDnametoindex(sd_id, name));
    // A null name buffer: the record keeps the caller's text.
    const intn status = hdfu::bounded_getinfo(record->sds_id, nullptr, &record->rank, record->dims,
                                              &record->number_type, &record->natts);
    if (status == hdfu::rank_refused) {
        // The record cannot describe the dataset: it holds no access, so no
        // reader or printer goes on to use sizes it does not have.
        SDendaccess(record->sds_id);
        record->sds_id = FAIL;
        return FAIL;
    }
    return status;
}

int32 load_att(int32 obj_id, int32 index, att_record *att)
{
    att->obj_id = obj_id;
    att->index = index;
    att->data = nullptr;
    // SDattrinfo's outputs come number type first, count second.
    char name[hdfu::name_room] = "";
    const intn status = SDattrinfo(obj_id, index, name, &att->number_type, &att->count);
    hdfu::keep_name(att->name, name);
    if (status != 0)
        return status;
    if (att->count <= 0)
        return 0;
    const int64_t bytes = buffer_bytes(att->count, att->number_type);
    if (bytes < 0)
        return FAIL;
    att->data = allocate(bytes);
    if (att->data == nullptr)
        return FAIL;
    return SDreadattr(att->obj_id, att->index, att->data);
}

int32 load_att_byname(int32 obj_id, const char *name, att_record *att)
{
    return load_att(obj_id, SDfindattr(obj_id, name), att);
}

int32 init_attlist(sds_record *record)
{
    if (record->natts <= 0) {
        record->atts = nullptr;
        return FAIL;
    }
    record->atts = static_cast<att_record *>(
        std::calloc(static_cast<std::size_t>(record->natts), sizeof(att_record)));
    if (record->atts == nullptr)
        return FAIL;
    int32 status = FAIL;
    for (int32 i = 0; i < record->natts; ++i)
        status = load_att(record->sds_id, i, &record->atts[i]);
    return status;
}

int32 readall_sds(sds_record *record)
{
    if (record->sds_id == FAIL || record->rank > H4_MAX_VAR_DIMS)
        return FAIL;
    int32 start[H4_MAX_VAR_DIMS] = {};
    int32 edges[H4_MAX_VAR_DIMS] = {};
    int64_t count = 1;
    for (int32 i = 0; i < record->rank; ++i) {
        if (record->dims[i] < 0)
            return FAIL;
        edges[i] = record->dims[i];
        count *= record->dims[i];
        if (count >= max_buffer_bytes)
            return FAIL;
    }
    const int64_t bytes = buffer_bytes(count, record->number_type);
    if (bytes < 0)
        return FAIL;
    record->nvals = static_cast<int32>(count);
    record->data = allocate_for_read(bytes);
    if (record->data == nullptr)
        return FAIL;
    // The value size from the bytes already known: no second type inquiry.
    return hdfu::read_values(record->sds_id, record->rank, start, edges, count > 0 ? bytes / count : 0,
                             record->data);
}

int32 free_sds(sds_record *record)
{
    std::free(record->data);
    record->data = nullptr;
    if (record->atts != nullptr) {
        for (int32 i = 0; i < record->natts; ++i) {
            std::free(record->atts[i].data);
            record->atts[i].data = nullptr;
        }
        std::free(record->atts);
        record->atts = nullptr;
    }
    const intn status = SDendaccess(record->sds_id);
    record->sds_id = FAIL;
    return status;
}

void print_sds_info(sds_record record)
{
    std::printf(fmt_sds_indent, "");
    std::printf(fmt_name_column, record.name);
    if (record.sds_id != FAIL) {
        std::printf(fmt_sds_type, type_column(record.number_type));
        const int32 rank = stored_rank(record.rank);
        for (int32 i = 0; i < rank; ++i) {
            std::printf(fmt_dim, record.dims[i]);
            std::fputs(i + 1 < rank ? dim_separator : dim_close, stdout);
        }
    }
    std::fputs(line_end, stdout);
}

int32 init_sdslist(int32 sd_id, const char *const *names)
{
    if (names == nullptr || names[0] == nullptr)
        return 0;
    int32 n = 0;
    while (names[n] != nullptr)
        ++n;
    record_list records(n);
    if (!records)
        return n;
    for (int32 i = 0; i < n; ++i)
        init_sds_byname(sd_id, names[i], &records[i]);
    for (int32 i = 0; i < n; ++i)
        print_sds_info(records[i]);
    return n;
}

void print_att_info(att_record att)
{
    if (att.data == nullptr)
        return;
    std::printf(fmt_att_indent, "");
    std::printf(fmt_att_name_column, att.name);
    std::printf(fmt_att_type, type_column(att.number_type), att.count);
    if (att.count == 1)
        print_value(fmt_one_value, att.data, 0, att.number_type);
    std::fputs(line_end, stdout);
}

void print_att_vals(att_record att)
{
    std::printf(fmt_vals_name_column, att.name);
    if (att.data == nullptr)
        return;
    if (att.number_type == DFNT_CHAR8) {
        // The stored text need not end in a NUL: at most count characters,
        // and none from the first NUL on.
        std::printf(fmt_char_text, att.count > 0 ? static_cast<int>(att.count) : 0,
                    static_cast<const char *>(att.data));
    } else if (att.count == 1) {
        print_value(fmt_value, att.data, 0, att.number_type);
    } else {
        std::fputs(list_open, stdout);
        for (int32 i = 0; i < att.count; ++i) {
            print_value(fmt_value, att.data, i, att.number_type);
            std::fputs(i + 1 < att.count ? list_separator : list_close, stdout);
        }
    }
    std::fputs(line_end, stdout);
}

} // extern "C"
