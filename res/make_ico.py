#!/usr/bin/env python3
"""Builds the program's Windows icon file from its PNG images (draw_icon.py makes them).

Usage: make_ico.py OUT.ico IN.png...

Each image becomes a 256-colour (8 bits per pixel) icon image with its own palette and a
transparency mask (alpha below one half is transparent), as Windows' icon resources carry them.
"""
import struct
import sys
import zlib


def read_png(path):
    """The RGBA pixels of a PNG as draw_icon.py writes it: 8-bit RGBA, no interlace."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise SystemExit(f"{path}: expected 8-bit RGBA without interlace")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            corner = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[4 * x:4 * x + 4]) for x in range(width)])
        prev = line
    return width, height, rows


def icon_image(width, height, rows):
    """BITMAPINFOHEADER, palette, colour indices and mask, bottom row first."""
    palette = [(0, 0, 0)]  # index 0: black, under every transparent pixel
    index = {(0, 0, 0): 0}
    pixels = []
    for row in rows:
        out = []
        for r, g, b, a in row:
            if a < 128:
                out.append(None)
                continue
            if (r, g, b) not in index:
                index[(r, g, b)] = len(palette)
                palette.append((r, g, b))
            out.append(index[(r, g, b)])
        pixels.append(out)
    if len(palette) > 256:
        raise SystemExit(f"{width} x {height}: {len(palette)} colours, more than 256")
    palette += [(0, 0, 0)] * (256 - len(palette))
    colour_stride = (width + 3) & ~3
    mask_stride = ((width + 31) // 32) * 4
    colours, mask = b"", b""
    for row in reversed(pixels):
        colours += bytes(0 if p is None else p for p in row) + b"\0" * (colour_stride - width)
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 8, 0,
                         len(colours) + len(mask), 0, 0, 256, 0)
    return header + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette) + colours + mask


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    images = [read_png(p) for p in sys.argv[2:]]
    blobs = [icon_image(*image) for image in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for (width, height, _), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, len(blob), offset)
        offset += len(blob)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(blobs))


if __name__ == "__main__":
    main()
