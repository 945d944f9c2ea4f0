#!/usr/bin/env python3
"""Copies one entry of a ZIP archive, local header and data byte for byte,
into an archive of its own: cut_entry.py SOURCE.ZIP NAME OUT.ZIP"""
import struct
import sys

src, wanted, dst = sys.argv[1], sys.argv[2].encode("cp437"), sys.argv[3]
data = open(src, "rb").read()
eocd = data.rindex(b"PK\x05\x06")
count, cd_size, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
pos = cd_offset
for _ in range(count):
    fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos)
    name_len, extra_len, comment_len, local = fields[10], fields[11], fields[12], fields[16]
    record = bytearray(data[pos:pos + 46 + name_len + extra_len + comment_len])
    if data[pos + 46:pos + 46 + name_len] == wanted:
        csize = fields[8]
        l_name, l_extra = struct.unpack_from("<HH", data, local + 26)
        body = data[local:local + 30 + l_name + l_extra + csize]
        struct.pack_into("<I", record, 42, 0)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(record), len(body), 0)
        open(dst, "wb").write(body + bytes(record) + end)
        sys.exit(0)
    pos += len(record)
sys.exit("no entry named " + sys.argv[2])
