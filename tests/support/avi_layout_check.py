"""Reads an AVI file of Korvane's one fixed layout on its own terms and lists what is wrong.

RIFF AVI, LIST hdrl (avih, LIST strl (strh, strf)), LIST movi of frame chunks, idx1; every
field is read at its place and compared with what the test says the video must be. Nothing is
taken from Korvane's own AVI code. Prints one line per fault; exit status 1 when there is one.

usage: avi_layout_check.py FILE --width W --height H --fps F --frames N --codec raw|mjpeg
                           [--pictures P] [--repeat R] [--unfinished]
  --frames      frame positions in the stream (pictures x repeat for Korvane's recordings)
  --pictures    chunks that hold a picture (the rest are empty); with --repeat they must lie
                at positions 0, R, 2R ...
  --unfinished  a file whose writing stopped before the index: no idx1, no index flag
"""

import argparse
import struct
import sys

AVIF_HASINDEX = 0x10
AVIIF_KEYFRAME = 0x10

faults = []


def fault(text):
    faults.append(text)


def expect(what, got, want):
    if got != want:
        fault("%s is %r, expected %r" % (what, got, want))


def fourcc(data, at):
    return data[at:at + 4].decode("latin-1")


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def chunk(data, at, want_id, what):
    """The (size, start of data) of the chunk at `at`, which must be want_id."""
    if at + 8 > len(data):
        fault("%s missing at %d (file ends at %d)" % (what, at, len(data)))
        return None
    expect("%s id at %d" % (what, at), fourcc(data, at), want_id)
    return u32(data, at + 4), at + 8


def list_head(data, at, want_type, what):
    head = chunk(data, at, "LIST", what)
    if head is None:
        return None
    size, start = head
    expect("%s list type" % what, fourcc(data, start), want_type)
    return size, start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--fps", type=int, required=True)
    parser.add_argument("--frames", type=int, required=True)
    parser.add_argument("--codec", choices=["raw", "mjpeg"], required=True)
    parser.add_argument("--pictures", type=int)
    parser.add_argument("--repeat", type=int)
    parser.add_argument("--unfinished", action="store_true")
    a = parser.parse_args()

    with open(a.file, "rb") as f:
        data = f.read()
    raw = a.codec == "raw"
    stride = (a.width * 3 + 3) // 4 * 4
    frame_bytes = stride * a.height
    chunk_id = "00db" if raw else "00dc"

    if len(data) < 12 or fourcc(data, 0) != "RIFF" or fourcc(data, 8) != "AVI ":
        print("not a RIFF AVI file")
        return 1
    expect("RIFF size", u32(data, 4), len(data) - 8)

    # hdrl: avih then one strl.
    hdrl = list_head(data, 12, "hdrl", "hdrl")
    if hdrl is None:
        return report()
    hdrl_size, hdrl_start = hdrl
    avih = chunk(data, hdrl_start + 4, "avih", "avih")
    if avih is None:
        return report()
    avih_size, p = avih
    expect("avih size", avih_size, 56)
    (usec, _max_bytes, _padding, flags, total, initial, streams, avih_buffer, width,
     height) = struct.unpack_from("<10I", data, p)
    if abs(usec - 1000000.0 / a.fps) >= 1:
        fault("avih microseconds per frame is %d, expected %d" % (usec, 1000000 // a.fps))
    expect("avih index flag", bool(flags & AVIF_HASINDEX), not a.unfinished)
    expect("avih total frames", total, a.frames)
    expect("avih initial frames", initial, 0)
    expect("avih streams", streams, 1)
    expect("avih width", width, a.width)
    expect("avih height", height, a.height)

    strl = list_head(data, p + avih_size, "strl", "strl")
    if strl is None:
        return report()
    strl_size, strl_start = strl
    strh = chunk(data, strl_start + 4, "strh", "strh")
    if strh is None:
        return report()
    strh_size, p = strh
    if strh_size < 48:
        fault("strh size %d" % strh_size)
        return report()
    expect("strh type", fourcc(data, p), "vids")
    handler = u32(data, p + 4)
    expect("strh handler", fourcc(data, p + 4) if handler else 0, 0 if raw else "MJPG")
    scale, rate, start, length, strh_buffer = struct.unpack_from("<5I", data, p + 20)
    if scale == 0 or rate * 1.0 / scale != a.fps:
        fault("strh rate/scale is %d/%d, expected %d frames per second" % (rate, scale, a.fps))
    expect("strh start", start, 0)
    expect("strh length", length, a.frames)
    if strh_size >= 56:
        left, top, right, bottom = struct.unpack_from("<4h", data, p + 48)
        expect("strh frame rectangle", (left, top, right, bottom), (0, 0, a.width, a.height))

    strf = chunk(data, p + strh_size + (strh_size & 1), "strf", "strf")
    if strf is None:
        return report()
    strf_size, p = strf
    expect("strf size", strf_size, 40)
    (bi_size, bi_width, bi_height, planes, bits, compression,
     image_size) = struct.unpack_from("<IiiHHII", data, p)
    expect("strf header size", bi_size, 40)
    expect("strf width", bi_width, a.width)
    expect("strf height", bi_height, a.height)
    expect("strf planes", planes, 1)
    expect("strf bits", bits, 24)
    expect("strf compression",
           compression if raw else data[p + 16:p + 20].decode("latin-1"), 0 if raw else "MJPG")
    if raw:
        expect("strf image size", image_size, frame_bytes)
    expect("strl list size", strl_size, p + strf_size - strl_start)
    expect("hdrl list size", hdrl_size, p + strf_size - hdrl_start)

    # movi: one chunk per frame position, in order.
    movi = list_head(data, hdrl_start + hdrl_size + (hdrl_size & 1), "movi", "movi")
    if movi is None:
        return report()
    movi_size, movi_start = movi
    movi_end = movi_start + movi_size
    if movi_end > len(data):
        fault("movi list runs past the end of the file")
        return report()
    chunks = []  # (offset from the movi list type, id, size)
    at = movi_start + 4
    while at + 8 <= movi_end:
        cid, size = fourcc(data, at), u32(data, at + 4)
        if at + 8 + size > movi_end:
            fault("chunk at %d runs past the movi list" % at)
            break
        chunks.append((at - movi_start, cid, size))
        at += 8 + size + (size & 1)
    expect("end of the last movi chunk", at, movi_end)
    expect("movi chunks", len(chunks), a.frames)
    largest = 0
    picture_positions = []
    for position, (offset, cid, size) in enumerate(chunks):
        expect("id of movi chunk %d" % position, cid, chunk_id)
        largest = max(largest, size)
        if size == 0:
            continue
        picture_positions.append(position)
        if raw:
            expect("size of frame %d" % position, size, frame_bytes)
        elif data[movi_start + offset + 8:movi_start + offset + 10] != b"\xff\xd8":
            fault("frame %d does not start a JPEG" % position)
    if avih_buffer < largest or strh_buffer < largest:
        fault("suggested buffer sizes %d (avih), %d (strh) below the largest frame, %d" %
              (avih_buffer, strh_buffer, largest))
    if a.pictures is not None:
        expect("frames holding a picture", len(picture_positions), a.pictures)
        if a.repeat:
            expect("picture positions", picture_positions,
                   [k * a.repeat for k in range(a.pictures)])

    # idx1: one entry per movi chunk, each naming the chunk at its offset; then the file ends.
    at = movi_end + (movi_size & 1)
    if a.unfinished:
        expect("bytes after movi", len(data) - at, 0)
        return report()
    idx1 = chunk(data, at, "idx1", "idx1")
    if idx1 is None:
        return report()
    idx1_size, p = idx1
    expect("idx1 size", idx1_size, 16 * len(chunks))
    expect("bytes after idx1", len(data) - (p + idx1_size), 0)
    entries = min(idx1_size, len(data) - p) // 16
    for i in range(min(entries, len(chunks))):
        eid, eflags, eoffset, esize = struct.unpack_from("<4sIII", data, p + 16 * i)
        offset, cid, size = chunks[i]
        if eoffset != offset:
            fault("idx1 entry %d points at %d, chunk %d is at %d" % (i, eoffset, i, offset))
        target = movi_start + eoffset
        if target + 8 > len(data) or data[target:target + 4] != eid or u32(data, target + 4) != esize:
            fault("idx1 entry %d (%s, %d bytes) does not name the chunk at its offset" %
                  (i, eid.decode("latin-1"), esize))
        expect("idx1 entry %d key frame flag" % i, bool(eflags & AVIIF_KEYFRAME), size > 0)
    return report()


def report():
    for text in faults:
        print(text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
