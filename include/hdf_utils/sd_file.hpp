// An open SD interface: datasets by name and index, creation, file attributes, metadata.
#ifndef HDF_UTILS_SD_FILE_HPP
#define HDF_UTILS_SD_FILE_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/odl.hpp>
#include <hdf_utils/owned_id.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hdf_utils {

// ---- owners of files and interfaces -------------------------------------

// How a new dataset's values are compressed (each chunk on its own when
// the dataset is chunked).
struct compression {
    enum class method {
        none = HDFU_COMPRESS_NONE,
        deflate = HDFU_COMPRESS_DEFLATE,
        skipping_huffman = HDFU_COMPRESS_SKPHUFF,
        nbit = HDFU_COMPRESS_NBIT, // integer types
        szip = HDFU_COMPRESS_SZIP, // only when HDF4 has the SZIP encoder
    };
    method kind = method::none;
    int32 level = 6;                                        // deflate: 1 to 9
    int32 nbit_start_bit = 0, nbit_bit_len = 0;             // the highest bit kept, bits kept
    bool nbit_sign_ext = false, nbit_fill_one = false;
    int32 szip_pixels_per_block = 16;                       // even, 2 to 32
    bool szip_nearest_neighbor = true;

    static compression deflate(int32 level = 6)
    {
        compression c;
        c.kind = method::deflate;
        c.level = level;
        return c;
    }
};

// HDF4's calibration to write (SDsetcal): value = scale_factor *
// (stored - add_offset); what applies when reading is hdf_utils::calibration.
struct calibration_spec {
    double scale_factor = 1, scale_factor_err = 0;
    double add_offset = 0, add_offset_err = 0;
    int32 calibrated_type = DFNT_FLOAT32;
};

// HDF4 keeps one fill mode per file: anything but keep sets it for every
// write to the file from then on.
enum class fill_mode { keep = HDFU_FILL_KEEP, fill = HDFU_FILL_ON, no_fill = HDFU_FILL_OFF };

struct dataset_spec {
    std::string name;
    std::string long_name;
    std::string standard_name;
    std::string units;
    double low = 0, high = 0; // no valid_range unless high > low
    float slope = 1, intercept = 0;
    int32 number_type = DFNT_FLOAT32;
    std::vector<int32> dims;              // rank 1 to 3; dims[0] may be SD_UNLIMITED
    std::vector<std::string> dim_names;   // one per dimension, or none

    // Creation options. With any of them set, the rank may reach
    // H4_MAX_VAR_DIMS, every value is checked before anything is created,
    // and an empty text is not written as an attribute; with none,
    // create() is CreateSDS as before.
    hdf_utils::compression compression;
    std::vector<int32> chunk;             // one length per dimension; empty: contiguous
    std::optional<double> fill_value;     // in number_type's range; kept as _FillValue
    hdf_utils::fill_mode fill = hdf_utils::fill_mode::keep;
    std::optional<hdf_utils::calibration_spec> calibration;
    std::optional<double> valid_min, valid_max; // alone; not with low/high

    bool has_options() const
    {
        return compression.kind != compression::method::none || !chunk.empty() || fill_value ||
               fill != hdf_utils::fill_mode::keep || calibration || valid_min || valid_max;
    }
};

// An open SD interface (SDstart ... SDend).
//
// A file opened with mode::create is published whole: it is written under
// a temporary name beside the final one (FINAL.partial-XXXXXX) and reaches
// the final name only when close() has checked, synced and renamed it
// (hdfu_create_commit). Leaving the scope normally publishes it too, and
// reports a failure on standard error (call close() to have it thrown);
// leaving it through an exception, or discard(), removes the temporary, so
// the final name keeps what it held. mode::create_direct writes under the
// final name itself, as SDstart does, and still checks and syncs on close.
// mode::create_unsynced publishes whole without syncing the file or its
// directory (HDFU_CREATE_NO_SYNC): safe against a program that dies, not
// against a system crash or a power loss.
class sd_file {
public:
    enum class mode : int32 {
        read = DFACC_READ,
        write = DFACC_RDWR,
        create = DFACC_CREATE,
        create_direct = DFACC_CREATE | 0x100,
        create_unsynced = DFACC_CREATE | 0x200,
    };

    sd_file() = default;
    explicit sd_file(std::string path, mode m = mode::read) : path_(std::move(path))
    {
        if (m == mode::create || m == mode::create_direct || m == mode::create_unsynced) {
            char why[1024] = "";
            int32 sd = hdf_fail;
            const int32 flags = m == mode::create_direct     ? HDFU_CREATE_DIRECT
                                : m == mode::create_unsynced ? HDFU_CREATE_NO_SYNC
                                                             : 0;
            if (int status = hdfu_create_begin(path_.c_str(), flags, &sd, why, sizeof why))
                throw error(why, status, error::reason::cannot_open);
            id_ = sd;
            publish_ = true;
            uncaught_ = std::uncaught_exceptions();
            return;
        }
        id_ = detail::h4_sd_start(path_, static_cast<int32>(m));
        if (id_ == hdf_fail)
            throw error("cannot open " + path_ + " as an HDF4 file", hdf_fail,
                        error::reason::cannot_open);
    }
    ~sd_file() { finish(); }
    sd_file(const sd_file &) = delete;
    sd_file &operator=(const sd_file &) = delete;
    sd_file(sd_file &&) noexcept = default;
    sd_file &operator=(sd_file &&o) noexcept
    {
        if (this != &o) {
            finish();
            id_ = std::move(o.id_);
            path_ = std::move(o.path_);
            publish_ = o.publish_;
            uncaught_ = o.uncaught_;
        }
        return *this;
    }

    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    explicit operator bool() const noexcept { return is_open(); }
    // The final name, for messages and for readers once the file is closed.
    const std::string &path() const noexcept { return path_; }
    // The file being written: the temporary until close() publishes it.
    std::string storage_path() const
    {
        check_open();
        std::optional<std::string> name = detail::h4_sd_filename(id_);
        if (!name)
            throw error("cannot ask HDF4 which file it writes for " + path_, hdf_fail);
        return *std::move(name);
    }

    // Ends the interface; a created file is checked, synced and renamed
    // into place, and a failure of any step throws with its reason.
    void close()
    {
        if (id_ == hdf_fail)
            return;
        if (publish_) {
            char why[1024] = "";
            if (int status = hdfu_create_commit(id_.release(), why, sizeof why))
                throw error(why, status);
            return;
        }
        errno = 0;
        if (detail::h4_sd_end(id_.release()) == hdf_fail)
            throw error("cannot close " + path_ + detail::system_reason(errno), hdf_fail);
    }
    // Ends a created file's interface and removes what was written, leaving
    // the final name as it was. A no-op for other modes' files once closed.
    void discard() noexcept
    {
        if (id_ != hdf_fail && publish_)
            hdfu_create_abandon(id_.release());
    }

    // Dataset and file attribute counts.
    std::pair<int32, int32> counts() const
    {
        check_open();
        int32 nds = 0, natts = 0;
        if (!detail::h4_sd_fileinfo(id_, nds, natts))
            throw error("cannot count the datasets of " + path_, hdf_fail);
        return {nds, natts};
    }

    // Every dataset in file order (names may repeat; the index tells them apart).
    std::vector<dataset_info> datasets() const
    {
        std::vector<dataset_info> out;
        int32 n = counts().first;
        for (int32 i = 0; i < n; ++i) {
            dataset_info d = select(i).info();
            d.index = i;
            out.push_back(std::move(d));
        }
        return out;
    }

    bool contains(const std::string &name) const
    {
        check_open();
        return detail::h4_sd_nametoindex(id_, name) != hdf_fail;
    }

    dataset select(const std::string &name) const
    {
        check_open();
        const int32 index = detail::h4_sd_nametoindex(id_, name);
        if (index == hdf_fail)
            throw error("dataset " + detail::quoted(name) + " not found in " + path_,
                        HDF_CALL_FAILED, error::reason::not_found);
        const int32 sds = detail::h4_sd_select(id_, index);
        if (sds == hdf_fail)
            throw error("cannot select dataset " + detail::quoted(name) + " of " + path_, HDF_CALL_FAILED);
        return dataset(sds, name, path_, id_);
    }
    dataset select(int32 index) const
    {
        check_open();
        int32 sds = detail::h4_sd_select(id_, index);
        if (sds == hdf_fail)
            throw error("cannot select dataset " + std::to_string(index) + " of " + path_, hdf_fail,
                        error::reason::not_found);
        hdfu_sds_info info;
        hdfu_sds_getinfo(sds, &info); // for the name, which a refused rank still gives
        return dataset(sds, info.name, path_, id_);
    }

    // CreateSDS with the standard attributes, or hdfu_create_sds when a
    // creation option is set; the access is ended again.
    void create(const dataset_spec &s)
    {
        check_open();
        if (s.has_options())
            return create_with_options(s);
        std::size_t rank = s.dims.size();
        auto dim = [&](std::size_t i) { return i < rank ? s.dims[i] : 0; };
        auto dim_name = [&](std::size_t i) {
            return i < s.dim_names.size() ? s.dim_names[i].c_str() : nullptr;
        };
        int32 status = CreateSDS(id_, s.name.c_str(), s.long_name.c_str(),
                                 s.standard_name.c_str(), s.units.c_str(), s.low, s.high,
                                 s.slope, s.intercept, s.number_type, static_cast<int32>(rank),
                                 dim(0), dim(1), dim(2), dim_name(0), dim_name(1), dim_name(2));
        if (status != 0)
            throw error("cannot create dataset " + detail::quoted(s.name) + " in " + path_,
                        status, status == HDF_BAD_REQUEST ? error::reason::bad_request
                                                          : error::reason::call_failed);
    }

    // Whole dataset, or a hyperslab, by name.
    // The whole read goes through the held access, whose read avoids HDF4's
    // request-sized conversion buffer.
    // The named transfers take ranks 1 to 3, as the C named calls do. A read
    // is one lookup and a held read; a write is checked on a held access and
    // then made by sd_writedata, whose report a failure prints. Hold a
    // dataset from select() when moving many slabs.
    template <class T> std::vector<T> read(const std::string &name) const
    {
        return select_named(name).template read<T>();
    }
    template <class T>
    std::vector<T> read(const std::string &name, const std::vector<int32> &start,
                        const std::vector<int32> &count) const
    {
        return select_named(name).template read<T>(start, count);
    }
    // Into a caller's buffer of n elements.
    template <class T>
    void read(const std::string &name, const std::vector<int32> &start,
              const std::vector<int32> &count, T *out, std::size_t n) const
    {
        select_named(name).read(start, count, out, n);
    }

    template <class T>
    void write(const std::string &name, const std::vector<int32> &start,
               const std::vector<int32> &count, const T *data, std::size_t n)
    {
        select_named(name).check<T>(start, count, n, true);
        int status = sd_writedata(id_, name.c_str(), data, at(start, 0), at(start, 1),
                                  at(start, 2), at(count, 0), at(count, 1), at(count, 2));
        if (status != 0)
            throw error("cannot write a hyperslab of dataset " + detail::quoted(name) + " of " +
                            path_,
                        status);
    }
    template <class T>
    void write(const std::string &name, const std::vector<int32> &start,
               const std::vector<int32> &count, const std::vector<T> &data)
    {
        write(name, start, count, data.data(), data.size());
    }

    std::vector<attribute> attributes() const
    {
        return detail::read_attributes(id_, counts().second, path_);
    }
    std::optional<attribute> find_attribute(const std::string &name) const
    {
        check_open();
        return detail::find_attribute(id_, name, path_);
    }

    // A file attribute through sd_setattr.
    void set_attribute(const std::string &name, const std::string &text)
    {
        put_attribute(name, DFNT_CHAR8, static_cast<int32>(text.size()), text.data());
    }
    template <class T> void set_attribute(const std::string &name, const std::vector<T> &values)
    {
        put_attribute(name, number_type_of<T>::value, static_cast<int32>(values.size()),
                      values.data());
    }

    // An inventory attribute as the file holds it: NAME whole, or the parts
    // NAME.0, NAME.1, ... that exist joined in order, with the names of
    // the parts missing below the highest one (NAME.2 when the file holds
    // NAME.0, NAME.1 and NAME.3): a lost part leaves the others readable.
    // Each part counts only up to its first NUL.
    struct metadata_parts {
        std::string text;
        std::vector<std::string> missing;
    };
    std::optional<metadata_parts> metadata_joined(const std::string &attr) const
    {
        auto text_of = [this](const std::string &n) -> std::optional<std::string> {
            auto a = find_attribute(n);
            if (!a)
                return std::nullopt;
            std::string t = a->text().value_or(std::string());
            return t.substr(0, t.find('\0'));
        };
        std::string base = attr;
        std::size_t dot = attr.rfind('.');
        bool numbered = dot != std::string::npos && dot + 1 < attr.size() &&
                        attr.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        if (!numbered) {
            if (auto whole = text_of(attr))
                return metadata_parts{*whole, {}};
        } else {
            base = attr.substr(0, dot);
        }
        std::vector<int> parts = part_numbers(base);
        if (parts.empty()) {
            if (auto t = numbered ? text_of(attr) : std::nullopt)
                return metadata_parts{*t, {}};
            return std::nullopt;
        }
        metadata_parts joined;
        int next = 0;
        for (int part : parts) {
            for (; next < part; ++next)
                joined.missing.push_back(base + "." + std::to_string(next));
            joined.text += text_of(base + "." + std::to_string(part)).value_or(std::string());
            next = part + 1;
        }
        return joined;
    }
    // The joined text alone; nullopt when neither NAME nor any NAME.N exists.
    std::optional<std::string> metadata_text(const std::string &attr) const
    {
        if (auto joined = metadata_joined(attr))
            return std::move(joined->text);
        return std::nullopt;
    }

    // The value of one ODL object in the inventory attributes, searched in
    // producer order; or in `attr` alone.
    std::optional<std::string> metadata(const std::string &object) const
    {
        for (const std::string &attr : metadata_attributes())
            if (auto text = metadata_text(attr))
                if (auto v = odl_value(*text, object))
                    return v;
        return std::nullopt;
    }
    std::optional<std::string> metadata(const std::string &object, const std::string &attr) const
    {
        if (auto text = metadata_text(attr))
            return odl_value(*text, object);
        return std::nullopt;
    }

private:
    void check_open() const
    {
        if (id_ == hdf_fail)
            throw error("no SD interface is open (moved from or closed)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
    }

    void create_with_options(const dataset_spec &s)
    {
        const std::string what = "cannot create dataset " + detail::quoted(s.name) + " in " + path_;
        const int32 rank = static_cast<int32>(s.dims.size());
        hdfu_create_options o{};
        o.compression = static_cast<int32>(s.compression.kind);
        o.deflate_level = s.compression.level;
        o.nbit_start_bit = s.compression.nbit_start_bit;
        o.nbit_bit_len = s.compression.nbit_bit_len;
        o.nbit_sign_ext = s.compression.nbit_sign_ext;
        o.nbit_fill_one = s.compression.nbit_fill_one;
        o.szip_pixels_per_block = s.compression.szip_pixels_per_block;
        o.szip_nearest_neighbor = s.compression.szip_nearest_neighbor;
        if (!s.chunk.empty()) {
            if (s.chunk.size() != s.dims.size())
                throw error(what + ": " + std::to_string(s.chunk.size()) + " chunk lengths for rank " +
                                std::to_string(rank),
                            HDF_BAD_REQUEST, error::reason::bad_request);
            o.chunked = 1;
            std::copy(s.chunk.begin(), s.chunk.end(), o.chunk);
        }
        o.has_fill_value = s.fill_value.has_value();
        o.fill_value = s.fill_value.value_or(0);
        o.fill_mode = static_cast<int32>(s.fill);
        if (s.calibration) {
            o.has_calibration = 1;
            o.scale_factor = s.calibration->scale_factor;
            o.scale_factor_err = s.calibration->scale_factor_err;
            o.add_offset = s.calibration->add_offset;
            o.add_offset_err = s.calibration->add_offset_err;
            o.calibrated_type = s.calibration->calibrated_type;
        }
        if (s.high > s.low) {
            o.valid |= HDFU_VALID_RANGE;
            o.valid_min = s.low;
            o.valid_max = s.high;
        }
        if (s.valid_min) {
            o.valid |= HDFU_VALID_MIN;
            o.valid_min = *s.valid_min;
        }
        if (s.valid_max) {
            o.valid |= HDFU_VALID_MAX;
            o.valid_max = *s.valid_max;
        }
        o.long_name = s.long_name.c_str();
        o.units = s.units.c_str();
        o.standard_name = s.standard_name.c_str();
        std::vector<const char *> names(s.dims.size(), nullptr);
        for (std::size_t i = 0; i < names.size() && i < s.dim_names.size(); ++i)
            names[i] = s.dim_names[i].c_str();
        o.dim_names = names.data();

        char why[256] = "";
        if (hdfu_create_check(s.number_type, rank, s.dims.data(), &o, why, sizeof why) != 0)
            throw error(what + ": " + why, HDF_BAD_REQUEST, error::reason::bad_request);
        int32 sds = hdf_fail;
        if (int status = hdfu_create_sds(id_, s.name.c_str(), s.number_type, rank, s.dims.data(), &o, &sds))
            throw error(what, status, error::reason::call_failed);
        dataset made(sds, s.name, path_);
        if (s.slope != 1.0f || s.intercept != 0.0f) { // as CreateSDS writes them
            for (const auto &[attr, value] : {std::pair{HDFU_ATTR_SLOPE, s.slope}, std::pair{HDFU_ATTR_INTERCEPT, s.intercept}})
                if (int status = sd_setattr(made.id(), attr, DFNT_FLOAT32, 1, &value))
                    throw error(what + ": cannot write attribute " + attr, status);
        }
        made.close();
    }
    static int32 at(const std::vector<int32> &v, std::size_t i) { return i < v.size() ? v[i] : 0; }

    dataset select_named(const std::string &name) const
    {
        dataset d = select(name);
        if (d.info().rank > 3)
            throw error("dataset " + detail::quoted(name) + " of " + path_ +
                            " has rank above 3; transfer through a held dataset",
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return d;
    }
    // The numbers N of the file attributes named base.N, ascending; only
    // plain decimal numbers of up to three digits count as parts.
    std::vector<int> part_numbers(const std::string &base) const
    {
        std::vector<int> out;
        const std::string prefix = base + ".";
        for (int32 i = 0, n = counts().second; i < n; ++i) {
            hdfu_attr_info info;
            if (hdfu_attr_getinfo(id_, i, &info) != 0)
                continue;
            std::string digits(info.name);
            if (digits.compare(0, prefix.size(), prefix) != 0)
                continue;
            digits.erase(0, prefix.size());
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                (digits.size() > 1 && digits[0] == '0'))
                continue;
            out.push_back(std::stoi(digits));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    void put_attribute(const std::string &name, int32 nt, int32 count, const void *data)
    {
        check_open();
        int status = sd_setattr(id_, name.c_str(), nt, count, data);
        if (status != 0)
            throw error("cannot write attribute " + detail::quoted(name) + " in " + path_, status);
    }
    // A created file is published unless an exception is leaving the
    // scope it was made in.
    void finish() noexcept
    {
        if (id_ == hdf_fail || !publish_)
            return; // the owner ends a read or write interface itself
        const int32 sd = id_.release();
        if (std::uncaught_exceptions() > uncaught_)
            hdfu_create_abandon(sd);
        else
            hdfu_create_commit(sd, nullptr, 0); // a failure is reported on standard error
    }

    detail::owned_id<detail::h4_sd_end> id_;
    std::string path_;
    bool publish_ = false;
    int uncaught_ = 0;
};

} // namespace hdf_utils

#endif
