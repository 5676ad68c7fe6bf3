// libpng is loaded by the first picture png writes, not linked: linked,
// every run of every command paid for loading it and binding its symbols
// at start-up (see components.h). The libpng routines png_file.cpp calls
// are defined here and forward to the loaded library, resolved once.

#include <cstdlib>
#include <string>

#include <png.h>

#include "components.h"
#include "status.h"

// libpng's name for its shared library on ELF systems: libpng16.so.16 for
// the libpng whose png.h this is.
#define HDFUTIL_PNG_TEXT(x) #x
// The # operator does not expand its argument, so the version macros go through this extra level
// first: 16 reaches HDFUTIL_PNG_TEXT as a number, not as the macro's name. Adjacent literals then
// join into one.
#define HDFUTIL_PNG_NAME(dll, so) "libpng" HDFUTIL_PNG_TEXT(dll) ".so." HDFUTIL_PNG_TEXT(so)
#define HDFUTIL_PNG_SONAME HDFUTIL_PNG_NAME(PNG_LIBPNG_VER_DLLNUM, PNG_LIBPNG_VER_SONUM)

namespace hdfutil {

namespace {

// One pointer for each routine forwarded below. decltype takes the type from png.h's own
// declaration without calling or linking to the routine, so a pointer cannot drift from the
// prototype. A further routine needs a field here, a resolve() in routines() and a forwarder;
// without the resolve() its pointer stays null.
struct png_routines {
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
    decltype(&png_set_write_fn) set_write_fn = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_set_compression_window_bits) set_compression_window_bits = nullptr;
    decltype(&png_set_compression_mem_level) set_compression_mem_level = nullptr;
    decltype(&png_set_filter) set_filter = nullptr;
    decltype(&png_set_IHDR) set_IHDR = nullptr;
    decltype(&png_set_PLTE) set_PLTE = nullptr;
    decltype(&png_set_tRNS) set_tRNS = nullptr;
    decltype(&png_set_text) set_text = nullptr;
    decltype(&png_write_info) write_info = nullptr;
    decltype(&png_write_row) write_row = nullptr;
    decltype(&png_write_end) write_end = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    decltype(&png_get_error_ptr) get_error_ptr = nullptr;
    decltype(&png_error) error = nullptr;
    decltype(&png_longjmp) longjmp = nullptr;
};

// The static is built on the first call, and the language makes concurrent first callers wait for
// it. Later calls pay only for the check that it is done.
const png_routines &routines()
{
    // A failed load throws, and the next call tries again.
    static const png_routines loaded = [] {
        void *library = load_component(HDFUTIL_PNG_SONAME, "libpng, which png writes pictures with",
                                       "install libpng16-16, the libpng this hdfutil was built with");
        const std::string what = "libpng (" HDFUTIL_PNG_SONAME ")";
        const std::string why = "it is not the libpng this hdfutil was built with";
        // Filled as a local and returned only when every name has been resolved, so no caller sees
        // a half-filled table.
        png_routines r;
        resolve(library, "png_create_write_struct", r.create_write_struct, what, why);
        resolve(library, "png_create_info_struct", r.create_info_struct, what, why);
        resolve(library, "png_set_longjmp_fn", r.set_longjmp_fn, what, why);
        resolve(library, "png_set_write_fn", r.set_write_fn, what, why);
        resolve(library, "png_set_compression_level", r.set_compression_level, what, why);
        resolve(library, "png_set_compression_window_bits", r.set_compression_window_bits, what, why);
        resolve(library, "png_set_compression_mem_level", r.set_compression_mem_level, what, why);
        resolve(library, "png_set_filter", r.set_filter, what, why);
        resolve(library, "png_set_IHDR", r.set_IHDR, what, why);
        resolve(library, "png_set_PLTE", r.set_PLTE, what, why);
        resolve(library, "png_set_tRNS", r.set_tRNS, what, why);
        resolve(library, "png_set_text", r.set_text, what, why);
        resolve(library, "png_write_info", r.write_info, what, why);
        resolve(library, "png_write_row", r.write_row, what, why);
        resolve(library, "png_write_end", r.write_end, what, why);
        resolve(library, "png_destroy_write_struct", r.destroy_write_struct, what, why);
        resolve(library, "png_get_error_ptr", r.get_error_ptr, what, why);
        resolve(library, "png_error", r.error, what, why);
        resolve(library, "png_longjmp", r.longjmp, what, why);
        return r;
    }();
    return loaded;
}

} // namespace

// Runs the load for its effect alone, so a caller can meet a failure here, as an exception,
// instead of inside its first png_ call.
void load_png() { routines(); }

} // namespace hdfutil

// Not exported: the executable's dynamic symbol table lists only what a
// library it links refers to, so libpng's calls among its own routines
// bind to itself.
extern "C" {

// The names and signatures are png.h's, so code written against that header links to these
// definitions. `version` goes through untouched: libpng compares it with its own and returns null
// if the two do not fit together.
png_structp png_create_write_struct(png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                                    png_error_ptr warn_fn)
{
    return hdfutil::routines().create_write_struct(version, error_ptr, error_fn, warn_fn);
}

png_infop png_create_info_struct(png_const_structrp png)
{
    return hdfutil::routines().create_info_struct(png);
}

// png.h's png_jmpbuf macro expands to this call, so setjmp(png_jmpbuf(png)) passes through here.
// The buffer returned belongs to libpng's struct, and setjmp itself runs in the caller's frame,
// which must still be active when an error jumps back.
jmp_buf *png_set_longjmp_fn(png_structrp png, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size)
{
    return hdfutil::routines().set_longjmp_fn(png, longjmp_fn, jmp_buf_size);
}

// libpng calls write_fn back from inside the later write calls, so whatever `io` points to must
// last until the writing is over.
void png_set_write_fn(png_structrp png, png_voidp io, png_rw_ptr write_fn, png_flush_ptr flush_fn)
{
    hdfutil::routines().set_write_fn(png, io, write_fn, flush_fn);
}

void png_set_compression_level(png_structrp png, int level)
{
    hdfutil::routines().set_compression_level(png, level);
}

void png_set_compression_window_bits(png_structrp png, int window_bits)
{
    hdfutil::routines().set_compression_window_bits(png, window_bits);
}

void png_set_compression_mem_level(png_structrp png, int mem_level)
{
    hdfutil::routines().set_compression_mem_level(png, mem_level);
}

void png_set_filter(png_structrp png, int method, int filters)
{
    hdfutil::routines().set_filter(png, method, filters);
}

// Comes before the palette: libpng takes the limit on the number of palette entries from the
// colour type and bit depth set here.
void png_set_IHDR(png_const_structrp png, png_inforp info, png_uint_32 width, png_uint_32 height, int bit_depth,
                  int color_type, int interlace_method, int compression_method, int filter_method)
{
    hdfutil::routines().set_IHDR(png, info, width, height, bit_depth, color_type, interlace_method,
                                 compression_method, filter_method);
}

void png_set_PLTE(png_structrp png, png_inforp info, png_const_colorp palette, int num_palette)
{
    hdfutil::routines().set_PLTE(png, info, palette, num_palette);
}

// For a palette picture `alpha` holds one opacity per palette entry from index 0 on, and entries
// past num_alpha are opaque; `color` serves the picture types without a palette.
void png_set_tRNS(png_structrp png, png_inforp info, png_const_bytep alpha, int num_alpha,
                  png_const_color_16p color)
{
    hdfutil::routines().set_tRNS(png, info, alpha, num_alpha, color);
}

void png_set_text(png_const_structrp png, png_inforp info, png_const_textp text, int num_text)
{
    hdfutil::routines().set_text(png, info, text, num_text);
}

// Writes what was set in `info` ahead of the pixels, so the header, palette, transparency and any
// text meant to precede them must be set by then. The rows follow, then png_write_end.
void png_write_info(png_structrp png, png_const_inforp info) { hdfutil::routines().write_info(png, info); }

// Called for each row of the picture, top to bottom, so this is where the cheap repeat call of
// routines() counts.
void png_write_row(png_structrp png, png_const_bytep row) { hdfutil::routines().write_row(png, row); }

void png_write_end(png_structrp png, png_inforp info) { hdfutil::routines().write_end(png, info); }

// Takes the addresses of the caller's pointers because libpng sets them to null after freeing both
// structs.
void png_destroy_write_struct(png_structpp png, png_infopp info)
{
    hdfutil::routines().destroy_write_struct(png, info);
}

// Gives back the error_ptr passed to png_create_write_struct, which is how an error function
// reaches its own state.
png_voidp png_get_error_ptr(png_const_structrp png) { return hdfutil::routines().get_error_ptr(png); }

// Both end in the longjmp of the error function; they never return.
void png_error(png_const_structrp png, png_const_charp message)
{
    hdfutil::routines().error(png, message);
    // png.h declares the routine as not returning, but the call goes through a pointer; abort()
    // keeps that promise should it ever come back.
    std::abort();
}

void png_longjmp(png_const_structrp png, int value)
{
    // `value` is what the caller's setjmp returns. The jump leaves this frame without running
    // destructors, so no object that needs one may live here.
    hdfutil::routines().longjmp(png, value);
    std::abort();
}

} // extern "C"
