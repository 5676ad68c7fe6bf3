#!/usr/bin/python3
# Writes the seed corpus of the fuzz targets from the real sample files:
# short excerpts of their ODL metadata and file descriptions. Run with
# Debian's python3 (pyhdf); the output is committed under fuzz/corpus/.
import glob, json, os, struct, sys

here = os.path.dirname(os.path.abspath(__file__))
samples = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'shared', 'data', 'hdf4')
from pyhdf.SD import SD

def put(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)

# One excerpt per object of interest: from a little before its OBJECT line
# to its END_OBJECT, at most 700 bytes.
objects = [b'SHORTNAME', b'LOCALGRANULEID', b'PARAMETERVALUE', b'RANGEBEGINNINGDATE',
           b'ADDITIONALATTRIBUTENAME', b'GRingPointLatitude', b'GridName', b'DimensionName']
n = 0
for path in sorted(glob.glob(os.path.join(samples, '*'))):
    if path.endswith(('.json', '.md', '.py')) or os.path.isdir(path):
        continue
    try:
        sd = SD(path)
    except Exception:
        continue
    base = os.path.basename(path).split('.')[0]
    for attr, text in sd.attributes().items():
        if not isinstance(text, str) or ('OBJECT' not in text and 'Value' not in text):
            continue
        raw = text.encode('latin-1', 'replace')
        for obj in objects:
            at = raw.find(b'OBJECT') if obj not in raw else raw.find(obj)
            if at < 0 or obj not in raw:
                continue
            start = max(0, raw.rfind(b'\n', 0, max(0, at - 80)) + 1)
            end = raw.find(b'END_OBJECT', at)
            end = len(raw) if end < 0 else raw.find(b'\n', end) + 1 or len(raw)
            excerpt = raw[start:min(end, start + 700)]
            put('parse_odl', '%s_%s_%s' % (base, attr, obj.decode()), bytes([len(obj)]) + obj + excerpt)
            put('odl_objects', '%s_%s_%s' % (base, attr, obj.decode()), excerpt)
            n += 1
        if b'Value' in raw and b'VALUE' not in raw:  # the TSDIS toolkit form
            put('odl_objects', '%s_%s_tsdis' % (base, attr), raw[:600])
            put('parse_odl', '%s_%s_tsdis' % (base, attr), bytes([0]) + raw[:600])

# The tree parser: whole stretches of real metadata, from a line start, up to
# 3500 bytes (run.sh caps inputs at 4096), each with a path to look up.
tree_paths = [b'LOCALGRANULEID', b'MEASUREDPARAMETERCONTAINER[CLASS="2"]/QAPERCENTMISSINGDATA',
              b'GridName', b'DimensionMap/Offset', b'INVENTORYMETADATA/ECSDATAGRANULE/LOCALGRANULEID']
for path in sorted(glob.glob(os.path.join(samples, '*'))):
    if path.endswith(('.json', '.md', '.py')) or os.path.isdir(path):
        continue
    try:
        sd = SD(path)
    except Exception:
        continue
    base = os.path.basename(path).split('.')[0]
    for attr, text in sd.attributes().items():
        if not isinstance(text, str) or ('OBJECT' not in text and 'GROUP' not in text):
            continue
        raw = text.encode('latin-1', 'replace')
        for i, at in enumerate([0, len(raw) // 3, 2 * len(raw) // 3]):
            start = raw.rfind(b'\n', 0, at) + 1 if at else 0
            excerpt = raw[start:start + 3500]
            p = tree_paths[i % len(tree_paths)] if 'Struct' not in attr else tree_paths[2 + i % 2]
            put('odl_tree', '%s_%s_%d' % (base, attr, i), bytes([len(p)]) + p + excerpt)
forms = {
    'tsdis': b'OBJECT=OrbitNumber;\n\tValue=-9999;\n\tData_Location=PGE;\nEND_OBJECT=OrbitNumber;\nEND;\n',
    'keyvalue': b'FormatPackage=HDF Version 4.2 Release 4, January 25, 2009;\nGranuleNumber=;\n',
    'lists': b'A = ((1, 2), (3, 4))\nB = {"x", \'y\', z}\nC = (1 <km>, 2.5e3 <m>)\n',
    'comments': b'/* head */\nGROUP = G /* g */\n  X = 16#FF# /* radix */\nEND_GROUP = G\nEND\n',
    'wrapped': b'OBJECT = P\n  VALUE = ("a",\n           "b")\n  T = "two\n lines"\nEND_OBJECT = P\n',
    'cut': b'GROUP = G\n  OBJECT = O\n    VALUE = (1,\n',
    'padded': b'X = 1\nEND\n\0\0\0\0',
}
for name, text in forms.items():
    p = b'X' if name != 'tsdis' else b'OrbitNumber/Value'
    put('odl_tree', 'form_' + name, bytes([len(p)]) + p + text)

for path in sorted(glob.glob(os.path.join(samples, '*.truth.json'))):
    truth = json.load(open(path))
    base = os.path.basename(path).split('.')[0]
    for v in truth.get('annotations', {}).get('file_descriptions', [])[:1]:
        if isinstance(v, dict):
            v = v.get('text')
        if isinstance(v, str) and v:
            put('end_description', base, v.encode('latin-1', 'replace')[:400])
for i, d in enumerate([b'abc', b'abc;', b'abc  ', b'abc; \n', b'abc\n\0', b'a;b', b'data 1\r\n',
                       b'ab\xc3\xa9', b'   ', b'']):
    put('end_description', 'form%d' % i, d)

codes = [3, 4, 5, 6, 20, 21, 22, 23, 24, 25, 26, 27, 0x1005, 0x4018, 7, -1]
for c in codes:
    put('fmt_hdf_val', 'code%d' % c, struct.pack('<iB', c, 1) + bytes(range(0xF8, 0x100)) + b'\x00\x00\x80\x3f' * 2)
put('fmt_hdf_val', 'huge_double', struct.pack('<iB', 6, 0) + struct.pack('<d', -1.7e308))
put('fmt_hdf_val', 'null_data', struct.pack('<iB', 24, 0))
print('seeds written; %d ODL excerpts' % n)
