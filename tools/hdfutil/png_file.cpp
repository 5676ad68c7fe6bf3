// PNG files through libpng, published whole by the library (a temporary
// beside the output, renamed over it only when whole). libpng is called
// here only, loaded when first needed (png_library.cpp).
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <hdf_utils/error.hpp>
#include <hdf_utils/whole_file.hpp>

#include "files.h"
#include "picture.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

// libpng reports a failure by calling the error function, which must not
// return: it longjmps back to the setjmp of the call in progress. So every
// call into libpng sits in a function holding no object with a destructor,
// and the message and the system's reason wait here.
struct png_file::state {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *out = nullptr;
    int write_errno = 0;
    char message[256] = "";
};

namespace {

void on_error(png_structp png, png_const_charp message)
{
    auto *s = static_cast<png_file::state *>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The system's reason for a failed write is kept: libpng's own writer
// would only say "Write Error".
void on_write(png_structp png, png_bytep data, png_size_t n)
{
    auto *s = static_cast<png_file::state *>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, n, s->out) != n) {
        s->write_errno = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

void on_flush(png_structp png)
{
    auto *s = static_cast<png_file::state *>(png_get_error_ptr(png));
    if (std::fflush(s->out) != 0) {
        s->write_errno = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

// Everything below returns false after a libpng failure; the caller
// then reads the message from the state.
bool start(png_file::state *s)
{
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
    if (s->png == nullptr)
        return false;
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr)
        return false;
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_write_fn(s->png, s, on_write, on_flush);
    // Palette indices are no samples to predict: unfiltered rows pack best
    // (the PNG recommendation for palette images). zlib's level 3 packs a
    // MODIS field within 5 % of level 6 in half the time.
    png_set_compression_level(s->png, 3);
    // A 16 KiB window and half zlib's default hash keep its state at 128
    // KiB instead of 256 (a bound on png's memory), for 2 % more bytes on
    // a MODIS field's picture.
    png_set_compression_window_bits(s->png, 14);
    png_set_compression_mem_level(s->png, 7);
    png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    return true;
}

bool header(png_file::state *s, png_uint_32 width, png_uint_32 height, int color_type, png_colorp palette,
            int n_palette, png_bytep alpha, int n_alpha, png_textp texts, int n_texts)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_IHDR(s->png, s->info, width, height, 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (n_palette > 0)
        png_set_PLTE(s->png, s->info, palette, n_palette);
    if (n_alpha > 0)
        png_set_tRNS(s->png, s->info, alpha, n_alpha, nullptr);
    if (n_texts > 0)
        png_set_text(s->png, s->info, texts, n_texts);
    png_write_info(s->png, s->info);
    return true;
}

bool write_row(png_file::state *s, const std::uint8_t *pixels)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_row(s->png, const_cast<png_bytep>(pixels));
    return true;
}

bool finish(png_file::state *s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_end(s->png, s->info);
    return true;
}

void release(png_file::state *s)
{
    if (s->png != nullptr)
        png_destroy_write_struct(&s->png, s->info != nullptr ? &s->info : nullptr);
    s->png = nullptr;
    s->info = nullptr;
}

bool ascii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

png_file::png_file(std::string path) : path_(std::move(path))
{
    load_png();
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw output_error("cannot write " + shown(path_) + ": it is a directory");
    try {
        file_ = std::make_unique<hu::whole_file>(path_);
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
    s_ = std::make_unique<state>();
    // stdio's buffer in front of a descriptor of its own: the library
    // keeps the one it syncs and closes at the commit.
    const int fd = dup(file_->fd());
    s_->out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (s_->out == nullptr) {
        const int err = errno;
        if (fd >= 0)
            close(fd);
        fail(std::strerror(err));
    }
    if (!start(s_.get()))
        fail(s_->message[0] ? s_->message : "libpng could not start");
}

png_file::~png_file()
{
    if (s_ != nullptr) {
        release(s_.get());
        if (s_->out != nullptr)
            std::fclose(s_->out);
    }
    // file_ then removes the temporary
}

void png_file::fail(const std::string &why)
{
    std::string reason = why;
    if (s_ != nullptr && s_->write_errno != 0)
        reason = std::strerror(s_->write_errno);
    if (s_ != nullptr) {
        release(s_.get());
        if (s_->out != nullptr)
            std::fclose(s_->out);
        s_->out = nullptr;
    }
    file_.reset();
    throw output_error("cannot write " + shown(path_) + ": " + reason);
}

void png_file::begin(std::uint32_t width, std::uint32_t height, kind k, const std::vector<rgb> &palette,
                     int transparent, const std::vector<std::pair<std::string, std::string>> &texts)
{
    std::vector<png_color> plte;
    for (const rgb &c : palette)
        plte.push_back({c.r, c.g, c.b});
    std::vector<png_byte> alpha(static_cast<std::size_t>(std::max(transparent, 0)), 0);
    // Keywords are Latin-1 of at most 79 bytes; a text that is not plain
    // ASCII goes in an international (UTF-8) chunk.
    std::vector<std::string> keys, values;
    for (const auto &[key, value] : texts) {
        keys.push_back(key.substr(0, 79));
        values.push_back(utf8_escaped(value));
    }
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        png_text &t = chunks[i];
        std::memset(&t, 0, sizeof t);
        t.compression = ascii(values[i]) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        t.key = keys[i].data();
        t.text = values[i].data();
        if (t.compression == PNG_TEXT_COMPRESSION_NONE)
            t.text_length = values[i].size();
        else
            t.itxt_length = values[i].size();
    }
    const int type = k == kind::palette ? PNG_COLOR_TYPE_PALETTE
                     : k == kind::rgb   ? PNG_COLOR_TYPE_RGB
                                        : PNG_COLOR_TYPE_RGBA;
    if (!header(s_.get(), width, height, type, plte.empty() ? nullptr : plte.data(), int(plte.size()),
                alpha.empty() ? nullptr : alpha.data(), int(alpha.size()), chunks.data(), int(chunks.size())))
        fail(s_->message);
}

void png_file::row(const std::uint8_t *pixels)
{
    if (!write_row(s_.get(), pixels))
        fail(s_->message);
}

void png_file::commit()
{
    if (!finish(s_.get()))
        fail(s_->message);
    release(s_.get());
    std::FILE *out = s_->out;
    s_->out = nullptr;
    errno = 0;
    const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    const int flush_errno = errno;
    if (std::fclose(out) != 0 || !flushed) {
        s_->write_errno = flush_errno != 0 ? flush_errno : (errno != 0 ? errno : EIO);
        fail("write error");
    }
    try {
        file_->commit();
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
}

} // namespace hdfutil
