/*
 * Builds one HDF4 file in three passes over the same path, closing it between them: the SD
 * interface writes the datasets, a low-level open then adds Vgroups, Vdata, GR images and
 * annotations, and DFR8 finally appends a raster image by path. Identifiers die with the interface
 * that gave them, so the 16-bit refs taken in earlier steps are what later steps use to link or
 * annotate an object. A second, simpler writer makes a file of Vdata alone. Failures caught by
 * check leave as exceptions.
 */
#include "objects.h"
#include "vdata.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <mfhdf.h>

namespace support {

namespace {

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("writing the objects fixture: ") + what + " failed");
}

constexpr int32 fail = -1; // HDF4's FAIL, which GoogleTest redefines

// Takes dims by value because SDcreate wants a non-const pointer; their number is the rank. The
// caller ends the returned access.
int32 make_sds(int32 sd, const char *name, int32 type, std::vector<int32> dims)
{
    int32 id = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
    check(id != fail, name);
    return id;
}

// Writes from the origin with no stride, so dims is the extent of the data, which for an unlimited
// dimension is the number of records to add.
void write_all(int32 sds, const std::vector<int32> &dims, const void *data)
{
    std::vector<int32> start(dims.size(), 0);
    check(SDwritedata(sds, start.data(), nullptr, const_cast<int32 *>(dims.data()),
                      const_cast<void *>(data)) != fail,
          "SDwritedata");
}

int32 new_vgroup(int32 fid, const char *name, const char *cls)
{
    // A ref of -1 asks for a new Vgroup instead of an existing one.
    int32 vg = Vattach(fid, -1, "w");
    check(vg != fail, name);
    Vsetname(vg, name);
    Vsetclass(vg, cls);
    return vg;
}

// The Vdata comes back still attached so that callers can insert it in a Vgroup first; they must
// VSdetach it.
int32 one_field_vdata(int32 fid, const char *name, int32 value)
{
    int32 vs = write_vdata(fid, name, {{"Level", DFNT_INT32}}, &value, 1);
    check(vs != fail, name);
    return vs;
}

// File annotations belong to no object, so tag and ref are ignored for them and callers pass 0.
// The stored length leaves out the terminating NUL.
void annotate(int32 an, ann_type type, uint16 tag, uint16 ref, const char *text)
{
    int32 a = (type == AN_FILE_LABEL || type == AN_FILE_DESC) ? ANcreatef(an, type)
                                                               : ANcreate(an, tag, ref, type);
    check(a != fail, text);
    check(ANwriteann(a, text, static_cast<int32>(std::strlen(text))) != fail, text);
    ANendaccess(a);
}

} // namespace

// The path needs a directory part, since ext.dat is created, and perhaps removed, in that
// directory.
void write_objects_file(const std::string &path, bool remove_external)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    check(sd != fail, "SDstart");
    uint16 temp_ref = 0, t1_ref = 0, t2_ref = 0;
    {
        int32 s = make_sds(sd, "temp", DFNT_FLOAT32, {2, 3});
        const float v[6] = {0, 1, 2, 3, 4, 5};
        write_all(s, {2, 3}, v);
        // The ref must be read while the access is open; it serves the annotations long after
        // SDend.
        temp_ref = static_cast<uint16>(SDidtoref(s));
        SDendaccess(s);
    }
    {
        int32 s = make_sds(sd, "chunky", DFNT_INT16, {4, 6});
        HDF_CHUNK_DEF def{};
        // With HDF_CHUNK | HDF_COMP the comp member of this union is the one read, so lengths and
        // compression both go there. Chunks of 2x3 cut the 4x6 dataset into four.
        def.comp.chunk_lengths[0] = 2;
        def.comp.chunk_lengths[1] = 3;
        def.comp.comp_type = COMP_CODE_DEFLATE;
        def.comp.cinfo.deflate.level = 6;
        check(SDsetchunk(s, def, HDF_CHUNK | HDF_COMP) != fail, "SDsetchunk");
        int16 v[24];
        for (int i = 0; i < 24; ++i)
            v[i] = static_cast<int16>(i * 3);
        write_all(s, {4, 6}, v);
        SDendaccess(s);
    }
    {
        int32 s = make_sds(sd, "packed", DFNT_INT32, {10});
        comp_info c{};
        c.deflate.level = 9;
        check(SDsetcompress(s, COMP_CODE_DEFLATE, &c) != fail, "SDsetcompress");
        int32 v[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        write_all(s, {10}, v);
        SDendaccess(s);
    }
    {
        int32 s = make_sds(sd, "never", DFNT_FLOAT64, {5});
        // The fill value is passed untyped, so its C type has to match the dataset's float64.
        float64 fill = -1;
        check(SDsetfillvalue(s, &fill) != fail, "SDsetfillvalue");
        SDendaccess(s);
    }
    {
        int32 s = make_sds(sd, "series", DFNT_INT32, {SD_UNLIMITED, 2});
        SDsetdimname(SDgetdimid(s, 0), "time");
        SDsetdimname(SDgetdimid(s, 1), "x");
        int32 v[6] = {1, 2, 3, 4, 5, 6};
        write_all(s, {3, 2}, v);
        float64 scale[3] = {0.5, 1.5, 2.5};
        // Storing a scale creates a dataset for the dimension, which takes the next index; moving
        // this call would renumber the two datasets made below.
        check(SDsetdimscale(SDgetdimid(s, 0), 3, DFNT_FLOAT64, scale) != fail, "SDsetdimscale");
        SDendaccess(s);
    }
    // Both datasets share a name, so only their refs tell them apart: k = 0 holds 1, 2 and gives
    // t1_ref, k = 1 holds 3, 4 and gives t2_ref.
    for (int k = 0; k < 2; ++k) {
        int32 s = make_sds(sd, "Temperature", DFNT_FLOAT32, {2});
        const float v[2] = {k ? 3.0f : 1.0f, k ? 4.0f : 2.0f};
        write_all(s, {2}, v);
        (k ? t2_ref : t1_ref) = static_cast<uint16>(SDidtoref(s));
        SDendaccess(s);
    }
    check(SDend(sd) != fail, "SDend");

    // DFACC_RDWR keeps the datasets just written, where DFACC_CREATE would start the file afresh.
    int32 fid = Hopen(path.c_str(), DFACC_RDWR, 0);
    check(fid != fail, "Hopen");
    check(Vstart(fid) != fail, "Vstart");
    int32 outer = new_vgroup(fid, "Outer", "Top");
    int32 np = new_vgroup(fid, "NPGrid", "GRID");
    int32 fields = new_vgroup(fid, "Data Fields", "GRID Vgroup");
    int32 spg = new_vgroup(fid, "SPGrid", "GRID");
    check(Vinsert(outer, np) != fail && Vinsert(np, fields) != fail, "Vinsert");
    // Datasets join a Vgroup by tag and ref, as no SD identifier is open any more.
    Vaddtagref(fields, DFTAG_NDG, t1_ref);
    Vaddtagref(spg, DFTAG_NDG, t2_ref);
    int32 lw1 = one_field_vdata(fid, "LevelWritten", 10);
    int32 lw2 = one_field_vdata(fid, "LevelWritten", 20);
    Vinsert(fields, lw1);
    Vinsert(spg, lw2);
    const uint16 np_ref = static_cast<uint16>(VQueryref(np));
    VSdetach(lw1);
    VSdetach(lw2);
    for (int32 vg : {outer, np, fields, spg})
        Vdetach(vg);

    uint16 table_ref = 0;
    {
        // Records are packed by hand into 14 bytes, at offsets 0, 2 and 10, because a struct could
        // bring padding. For r = 1 the record is id 2, xy 1.5 and -1, label "ab1" and a NUL: byte
        // 12 is the label's third.
        unsigned char rec[3][2 + 8 + 4];
        for (int r = 0; r < 3; ++r) {
            int16 id = static_cast<int16>(r + 1);
            float xy[2] = {r * 1.5f, -r * 1.0f};
            std::memcpy(rec[r], &id, 2);
            std::memcpy(rec[r] + 2, xy, 8);
            std::memcpy(rec[r] + 10, "ab\0\0", 4);
            rec[r][12] = static_cast<unsigned char>('0' + r);
        }
        int32 vs = write_vdata(fid, "table", {{"id", DFNT_INT16}, {"xy", DFNT_FLOAT32, 2}, {"label", DFNT_CHAR8, 4}},
                               rec, 3, "Table");
        check(vs != fail, "table");
        check(VSsetattr(vs, _HDF_VDATA, "origin", DFNT_CHAR8, 4, "test") != fail, "VSsetattr");
        // Index 1 is the field "xy", counted in the order of definition.
        check(VSsetattr(vs, 1, "units", DFNT_CHAR8, 1, "m") != fail, "VSsetattr field");
        table_ref = static_cast<uint16>(VSQueryref(vs));
        VSdetach(vs);
    }
    {
        int32 vs = one_field_vdata(fid, "loner", 7);
        VSdetach(vs);
    }
    {
        // HDF4 creates the external file in the create directory and
        // stores the name as given, to be found again from the reader's
        // current directory or HDFEXTDIR.
        check(HXsetcreatedir(dir.c_str()) != fail, "HXsetcreatedir");
        // write_vdata would write the records before returning, so this Vdata is made step by step
        // to name its external file ahead of the write.
        int32 vs = VSattach(fid, -1, "w");
        VSsetname(vs, "ext");
        check(VSfdefine(vs, "v", DFNT_INT32, 1) != fail && VSsetfields(vs, "v") != fail, "ext fields");
        check(VSsetexternalfile(vs, "ext.dat", 0) != fail, "VSsetexternalfile");
        int32 v[4] = {5, 6, 7, 8};
        check(VSwrite(vs, reinterpret_cast<uint8 *>(v), 4, FULL_INTERLACE) == 4, "ext VSwrite");
        VSdetach(vs);
        // The create directory is a setting of the whole process; clearing it keeps later external
        // files out of dir.
        HXsetcreatedir(nullptr);
    }

    uint16 gr_ref = 0;
    {
        int32 gr = GRstart(fid);
        check(gr != fail, "GRstart");
        // GR gives dimensions as width then height, while the pixel array below is indexed row
        // first: {4, 3} goes with pixels[3][4].
        int32 dims[2] = {4, 3};
        int32 ri = GRcreate(gr, "gr_rgb", 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, dims);
        check(ri != fail, "GRcreate");
        uint8 pixels[3][4][3];
        // Each value tells its position: y = 2, x = 3, c = 1 gives 123. The largest, 223, still
        // fits uint8.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[y][x][c] = static_cast<uint8>(10 * y + x + 100 * c);
        int32 start[2] = {0, 0};
        check(GRwriteimage(ri, start, nullptr, dims, pixels) != fail, "GRwriteimage");
        uint8 lut[256][3];
        for (int i = 0; i < 256; ++i)
            lut[i][0] = lut[i][1] = lut[i][2] = static_cast<uint8>(i);
        check(GRwritelut(GRgetlutid(ri, 0), 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, 256, lut) != fail, "GRwritelut");
        check(GRsetattr(ri, "source", DFNT_CHAR8, 7, "fixture") != fail, "GRsetattr");
        gr_ref = GRidtoref(ri);
        GRendaccess(ri);

        int32 dims2[2] = {5, 2};
        ri = GRcreate(gr, "gr_comp", 1, DFNT_INT16, MFGR_INTERLACE_PIXEL, dims2);
        check(ri != fail, "GRcreate gr_comp");
        comp_info c{};
        c.deflate.level = 5;
        check(GRsetcompress(ri, COMP_CODE_DEFLATE, &c) != fail, "GRsetcompress");
        int16 px[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        check(GRwriteimage(ri, start, nullptr, dims2, px) != fail, "GRwriteimage gr_comp");
        GRendaccess(ri);
        GRend(gr);
    }

    int32 an = ANstart(fid);
    check(an != fail, "ANstart");
    annotate(an, AN_FILE_LABEL, 0, 0, "file label one");
    annotate(an, AN_FILE_LABEL, 0, 0, "file label two");
    annotate(an, AN_FILE_DESC, 0, 0, "the file's description");
    // Each tag names the kind of object its ref belongs to: NDG a dataset, VH a Vdata, VG a
    // Vgroup, RIG a raster image.
    annotate(an, AN_DATA_LABEL, DFTAG_NDG, temp_ref, "temp label");
    annotate(an, AN_DATA_DESC, DFTAG_NDG, temp_ref, "temp described at length");
    annotate(an, AN_DATA_LABEL, DFTAG_VH, table_ref, "table label");
    annotate(an, AN_DATA_DESC, DFTAG_VG, np_ref, "the north grid");
    annotate(an, AN_DATA_LABEL, DFTAG_RIG, gr_ref, "rgb label");
    ANend(an);
    Vend(fid);
    check(Hclose(fid) != fail, "Hclose");

    uint8 pal[768];
    // Three equal bytes per entry make a grey ramp from 255 down to 0, the reverse of the GR
    // palette, so the two can't be confused.
    for (int i = 0; i < 768; ++i)
        pal[i] = static_cast<uint8>(255 - i / 3);
    uint8 image[4][6];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            image[y][x] = static_cast<uint8>(y * 6 + x);
    // The palette is set first because DFR8 attaches the current one to images added afterwards.
    // Width comes before height in the next call, unlike in the array.
    check(DFR8setpalette(pal) != fail, "DFR8setpalette");
    check(DFR8addimage(path.c_str(), image, 6, 4, COMP_RLE) != fail, "DFR8addimage");

    // The main file still describes "ext" after this, but its records are gone.
    if (remove_external)
        std::remove((dir + "/ext.dat").c_str());
}

// Vdata i is named "vd" plus i and holds i to i + 3, so vd2 has 2, 3, 4, 5. A count of 0 gives a
// file with none.
void write_vdata_only_file(const std::string &path, int vdata)
{
    int32 fid = Hopen(path.c_str(), DFACC_CREATE, 0);
    check(fid != fail, "Hopen");
    check(Vstart(fid) != fail, "Vstart");
    for (int i = 0; i < vdata; ++i) {
        const std::string name = "vd" + std::to_string(i);
        int32 v[4] = {i, i + 1, i + 2, i + 3};
        int32 vs = write_vdata(fid, name.c_str(), {{"n", DFNT_INT32}}, v, 4);
        check(vs != fail, "Vdata");
        VSdetach(vs);
    }
    Vend(fid);
    check(Hclose(fid) != fail, "Hclose");
}

} // namespace support
