"""What an STL or PLY mesh file holds, checked before VTK reads it.

VTK's readers trust a file: a truncated PLY makes its reader free a bad
pointer and abort, a header that claims 1e9 vertices in a 200-byte file
keeps it busy for minutes, and random bytes or NaN coordinates come back as
a "mesh" that draws nothing. check_mesh reads the whole file once, in
bounded pieces, and refuses it, with a message that says what is wrong,
unless:
  - PLY (ascii, binary_little_endian or binary_big_endian 1.0): the header
    ends with end_header within HEADER_LIMIT bytes and names only the
    standard property types; there is a vertex element with x, y and z and a
    face element with a vertex_indices (or vertex_index) list; the data holds
    exactly the records the header counts, every face has at least three
    vertices, every index names a vertex, and every coordinate is finite;
  - STL: binary when the file is exactly 84 bytes plus 50 a facet of the
    count at byte 80 (whatever its header says), every coordinate finite;
    otherwise ASCII, which must begin with "solid" and hold only complete
    facets (facet normal, outer loop, three vertices, endloop, endfacet)
    with finite numbers, up to endsolid.
A mesh without a triangle is refused too: there is nothing to draw.
"""
import math
import os

import numpy

HEADER_LIMIT = 1 << 16  # a PLY header is a few lines; past this it is not one
CHUNK_RECORDS = 1 << 20  # records read at once, so that memory stays bounded
LINE_LIMIT = 4096  # an ASCII mesh's line holds a few numbers

PLY_TYPES = {
    "char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1",
    "short": "i2", "int16": "i2", "ushort": "u2", "uint16": "u2",
    "int": "i4", "int32": "i4", "uint": "u4", "uint32": "u4",
    "float": "f4", "float32": "f4", "double": "f8", "float64": "f8",
}


class MeshError(Exception):
    """A file that is not a mesh VTK may be given; the message says why."""


def check_mesh(path):
    """'ply' or 'stl', the reader the file needs; raises MeshError or OSError."""
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            raise MeshError("an empty file: no triangles")
        start = f.read(4)
        f.seek(0)
        if start in (b"ply\n", b"ply\r"):
            _check_ply(f, os.fstat(f.fileno()).st_size)
            return "ply"
        _check_stl(f, os.fstat(f.fileno()).st_size)
        return "stl"


# PLY ----------------------------------------------------------------------


def _ply_header(f):
    """(format, [(element name, count, [(property name, type, list count type or None)])], header bytes)."""
    head = f.read(HEADER_LIMIT)
    end = head.find(b"end_header")
    if end < 0:
        raise MeshError("a PLY header without end_header in its first %d bytes" % HEADER_LIMIT)
    stop = head.find(b"\n", end)
    if stop < 0 or head[end:stop].rstrip(b"\r") != b"end_header":
        raise MeshError("a PLY header whose end_header line is broken")
    try:
        lines = head[:stop].decode("ascii").replace("\r", "").split("\n")
    except UnicodeDecodeError:
        raise MeshError("a PLY header that is not ASCII text")
    fmt = None
    elements = []
    for number, line in enumerate(lines[1:-1], start=2):
        words = line.split()
        if not words or words[0] in ("comment", "obj_info"):
            continue
        if words[0] == "format" and len(words) == 3 and words[2] == "1.0" and fmt is None:
            if words[1] not in ("ascii", "binary_little_endian", "binary_big_endian"):
                raise MeshError("PLY header line %d: an unknown format %r" % (number, words[1]))
            fmt = words[1]
        elif words[0] == "element" and len(words) == 3 and words[2].isdigit():
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property" and elements and len(words) == 3 and words[1] in PLY_TYPES:
            elements[-1][2].append((words[2], PLY_TYPES[words[1]], None))
        elif (words[0] == "property" and elements and len(words) == 5 and words[1] == "list"
              and words[2] in PLY_TYPES and words[3] in PLY_TYPES and PLY_TYPES[words[2]][0] in "iu"
              and PLY_TYPES[words[3]][0] in "iu"):
            elements[-1][2].append((words[4], PLY_TYPES[words[3]], PLY_TYPES[words[2]]))
        else:
            raise MeshError("PLY header line %d is not a PLY header line: %r" % (number, line[:60]))
    if fmt is None:
        raise MeshError("a PLY header without its format line")
    for name, _, properties in elements:
        if len({p[0] for p in properties}) != len(properties):
            raise MeshError("a PLY %s element that names a property twice" % name)
    names = [e[0] for e in elements]
    if "vertex" not in names or "face" not in names or len(set(names)) != len(names):
        raise MeshError("a PLY header without one vertex and one face element")
    vertex = elements[names.index("vertex")]
    if not all(any(p[0] == axis and p[2] is None for p in vertex[2]) for axis in "xyz"):
        raise MeshError("a PLY vertex element without x, y and z")
    if any(p[2] is not None for p in vertex[2]):
        raise MeshError("a PLY vertex element with a list property")
    face = elements[names.index("face")]
    if not any(p[0] in ("vertex_indices", "vertex_index") and p[2] is not None for p in face[2]):
        raise MeshError("a PLY face element without a vertex_indices list")
    return fmt, elements, stop + 1


def _check_ply(f, size):
    fmt, elements, header_bytes = _ply_header(f)
    f.seek(header_bytes)
    nvertices = dict((e[0], e[1]) for e in elements)["vertex"]
    if fmt == "ascii":
        _check_ply_ascii(f, elements, nvertices)
        return
    order = "<" if fmt == "binary_little_endian" else ">"
    remaining = size - header_bytes
    for name, count, properties in elements:
        if all(p[2] is None for p in properties):
            record = numpy.dtype([(p[0] if p[0] else "_", order + p[1]) for p in properties]) if properties else None
            need = count * (record.itemsize if record is not None else 0)
            if need > remaining:
                raise MeshError("the PLY header's %d %s records need %d bytes; the file holds %d after the header "
                                "(cut short, or a header that does not tell the truth)" % (count, name, need, remaining))
            if name == "vertex":
                _check_vertices(f, record, count)
            else:
                f.seek(need, os.SEEK_CUR)
            remaining -= need
        else:
            remaining = _check_list_records(f, name, count, properties, order, remaining, nvertices)
    if remaining != 0:
        raise MeshError("the PLY file has %d bytes after the records its header counts" % remaining)


def _check_vertices(f, record, count):
    done = 0
    while done < count:
        n = min(CHUNK_RECORDS, count - done)
        block = numpy.frombuffer(f.read(n * record.itemsize), dtype=record)
        for axis in "xyz":
            bad = ~numpy.isfinite(block[axis])
            if bad.any():
                raise MeshError("vertex %d has a coordinate that is not a finite number" % (done + int(bad.argmax())))
        done += n


def _check_list_records(f, name, count, properties, order, remaining, nvertices):
    """Walks count records that hold lists; returns the bytes left after them. Triangles (every list
    of three) are read a chunk at a time; anything else record by record."""
    is_face = name == "face"
    # First guess: every list holds three entries, a fixed record.
    fields = []
    for k, (prop, kind, count_kind) in enumerate(properties):
        if count_kind is None:
            fields.append(("p%d" % k, order + kind))
        else:
            fields.append(("n%d" % k, order + count_kind))
            fields.append(("l%d" % k, order + kind, (3,)))
    triangle = numpy.dtype(fields)
    done = 0
    while done < count:
        n = min(CHUNK_RECORDS, count - done, remaining // triangle.itemsize)
        if n == 0:
            break
        start = f.tell()
        block = numpy.frombuffer(f.read(n * triangle.itemsize), dtype=triangle)
        lists = [k for k, p in enumerate(properties) if p[2] is not None]
        if not all((block["n%d" % k] == 3).all() for k in lists):
            f.seek(start)
            break
        if is_face:
            for k in lists:
                if properties[k][0] in ("vertex_indices", "vertex_index"):
                    idx = block["l%d" % k].astype(numpy.int64)
                    bad = (idx < 0) | (idx >= nvertices)
                    if bad.any():
                        raise MeshError("face %d names a vertex that does not exist" % (done + int(bad.any(axis=1).argmax())))
        done += n
        remaining -= n * triangle.itemsize
    # The rest, one record at a time.
    while done < count:
        for prop, kind, count_kind in properties:
            item = numpy.dtype(order + kind).itemsize
            if count_kind is None:
                if item > remaining:
                    raise _cut_short(name, done, count)
                f.seek(item, os.SEEK_CUR)
                remaining -= item
                continue
            width = numpy.dtype(count_kind).itemsize
            if width > remaining:
                raise _cut_short(name, done, count)
            entries = int(numpy.frombuffer(f.read(width), dtype=order + count_kind)[0])
            remaining -= width
            if entries < 0 or entries * item > remaining:
                raise _cut_short(name, done, count)
            values = numpy.frombuffer(f.read(entries * item), dtype=order + kind).astype(numpy.int64)
            remaining -= entries * item
            if is_face and prop in ("vertex_indices", "vertex_index"):
                if entries < 3:
                    raise MeshError("face %d has %d vertices; a face needs three or more" % (done, entries))
                if ((values < 0) | (values >= nvertices)).any():
                    raise MeshError("face %d names a vertex that does not exist" % done)
        done += 1
    if is_face and count == 0:
        raise MeshError("no triangles: the PLY file counts no face")
    return remaining


def _cut_short(name, done, count):
    return MeshError("the PLY file ends inside %s record %d of the %d its header counts (cut short, or a header "
                     "that does not tell the truth)" % (name, done, count))


def _lines(f):
    """The file's lines from where f stands, each at most LINE_LIMIT bytes."""
    while True:
        line = f.readline(LINE_LIMIT + 1)
        if not line:
            return
        if len(line) > LINE_LIMIT:
            raise MeshError("a line longer than %d bytes: not an ASCII mesh" % LINE_LIMIT)
        yield line


def _check_ply_ascii(f, elements, nvertices):
    words = (word for line in _lines(f) for word in line.split())
    for name, count, properties in elements:
        for r in range(count):
            for prop, kind, count_kind in properties:
                entries = 1
                if count_kind is not None:
                    entries = _ascii_number(next(words, None), "i", name, r)
                    if name == "face" and prop in ("vertex_indices", "vertex_index") and entries < 3:
                        raise MeshError("face %d has %d vertices; a face needs three or more" % (r, entries))
                for _ in range(entries):
                    value = _ascii_number(next(words, None), kind[0], name, r)
                    if name == "face" and prop in ("vertex_indices", "vertex_index") and not 0 <= value < nvertices:
                        raise MeshError("face %d names a vertex that does not exist" % r)
    if next(words, None) is not None:
        raise MeshError("the PLY file has values after the records its header counts")
    if dict((e[0], e[1]) for e in elements)["face"] == 0:
        raise MeshError("no triangles: the PLY file counts no face")


def _ascii_number(word, kind, name, record):
    if word is None:
        raise MeshError("the PLY file ends inside %s record %d (cut short, or a header that does not tell the "
                        "truth)" % (name, record))
    try:
        value = float(word) if kind == "f" else int(word)
    except ValueError:
        raise MeshError("%s record %d holds %r, not a number" % (name, record, word[:40]))
    if kind == "f" and not math.isfinite(value):
        raise MeshError("%s record %d has a value that is not a finite number" % (name, record))
    return value


# STL ----------------------------------------------------------------------

BINARY_FACET = numpy.dtype([("normal", "<f4", (3,)), ("vertices", "<f4", (3, 3)), ("attribute", "<u2")])


def _check_stl(f, size):
    head = f.read(84)
    if len(head) == 84:
        facets = int.from_bytes(head[80:84], "little")
        if size == 84 + 50 * facets:
            _check_binary_stl(f, facets)
            return
    if not head.lstrip().startswith(b"solid"):
        raise MeshError("not an STL mesh: its size is not that of a binary STL of the facet count at byte 80, "
                        "and it does not begin with 'solid' as an ASCII STL does")
    f.seek(0)
    _check_ascii_stl(f)


def _check_binary_stl(f, facets):
    if facets == 0:
        raise MeshError("no triangles: the binary STL counts no facet")
    done = 0
    while done < facets:
        n = min(CHUNK_RECORDS, facets - done)
        block = numpy.frombuffer(f.read(n * BINARY_FACET.itemsize), dtype=BINARY_FACET)
        bad = ~numpy.isfinite(block["vertices"]).reshape(n, 9).all(axis=1)
        if bad.any():
            raise MeshError("facet %d has a vertex coordinate that is not a finite number" % (done + int(bad.argmax())))
        done += n


# An ASCII facet, line by line: the keywords each line begins with, and how many numbers follow.
ASCII_FACET = [(("facet", "normal"), 3), (("outer", "loop"), 0), (("vertex",), 3), (("vertex",), 3),
               (("vertex",), 3), (("endloop",), 0), (("endfacet",), 0)]


def _check_ascii_stl(f):
    lines = (line.split() for line in _lines(f))
    first = next(lines, [])
    if not first or first[0] != b"solid":
        raise MeshError("an ASCII STL must begin with 'solid'")
    facets = 0
    number = 1
    for words in lines:
        number += 1
        if not words:
            continue
        if words[0] == b"endsolid":
            break
        step = 0
        while True:
            keywords, count = ASCII_FACET[step]
            if tuple(words[:len(keywords)]) != tuple(k.encode() for k in keywords) or \
                    len(words) != len(keywords) + count:
                raise MeshError("ASCII STL line %d: expected %s, found %r"
                                % (number, " ".join(keywords), b" ".join(words)[:60].decode("latin-1")))
            for word in words[len(keywords):]:
                try:
                    value = float(word)
                except ValueError:
                    raise MeshError("ASCII STL line %d holds %r, not a number" % (number, word[:40].decode("latin-1")))
                if not math.isfinite(value):
                    raise MeshError("ASCII STL line %d has a value that is not a finite number" % number)
            step += 1
            if step == len(ASCII_FACET):
                break
            words = next(lines, None)
            number += 1
            while words == []:
                words = next(lines, None)
                number += 1
            if words is None:
                raise MeshError("the ASCII STL ends inside facet %d: cut short" % (facets + 1))
        facets += 1
    else:
        raise MeshError("the ASCII STL ends without endsolid: cut short")
    if facets == 0:
        raise MeshError("no triangles: the ASCII STL holds no facet")
