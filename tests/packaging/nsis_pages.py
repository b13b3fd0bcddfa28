#!/usr/bin/env python3
"""Lists the pages of an installer or uninstaller that NSIS made, from its
own header (as the program reads it at its start), and writes the texts it
holds, one to a line, to a file. Usage: nsis_pages.py PROGRAM TEXTS-OUT.
Prints one line per page shown, in order: its kind (welcome and finish
pages, and those a script draws itself, are "custom")."""
import lzma
import struct
import sys

KINDS = ["license", "components", "directory", "instfiles", "uninstall-confirm", "completed", "custom"]


def header(program):
    data = open(program, "rb").read()
    at = data.find(b"\xef\xbe\xad\xdeNullsoftInst") - 4
    if at < 0:
        sys.exit(f"{program}: not an NSIS program")
    length = struct.unpack_from("<I", data, at + 20)[0]
    body = data[at + 28:]
    properties, dictionary = body[0], struct.unpack_from("<I", body, 1)[0]
    lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": properties % 9,
             "lp": properties // 9 % 5, "pb": properties // 45}
    # Solid compression: the header's length, then the header.
    out = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[lzma1]).decompress(body[5:], max_length=length + 4)
    if struct.unpack_from("<I", out)[0] != length:
        sys.exit(f"{program}: not a solid LZMA header")
    return out[4:4 + length]


def main():
    head = header(sys.argv[1])
    blocks = [struct.unpack_from("<II", head, 4 + 8 * k) for k in range(8)]
    (pages, count), strings, languages = blocks[0], blocks[3][0], blocks[4][0]
    for k in range(count):
        kind = struct.unpack_from("<16i", head, pages + 64 * k)[1]
        # "completed" is the closing state NSIS adds, never shown.
        if KINDS[kind:kind + 1] != ["completed"]:
            print(KINDS[kind] if 0 <= kind < len(KINDS) else f"kind {kind}")
    # Unicode strings; a variable or a language string is a code below 5
    # and a word after it, which stands in as a space.
    text = head[strings:languages].decode("utf-16-le", errors="replace")
    out, k = [], 0
    while k < len(text):
        c = text[k]
        if ord(c) < 5 and c != "\0":
            out.append(" ")
            k += 2
            continue
        out.append("\n" if c == "\0" else c)
        k += 1
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("".join(out).replace("\r\n", "\n"))


if __name__ == "__main__":
    main()
