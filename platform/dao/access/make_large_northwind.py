#!/usr/bin/env python3
"""Writes a large valid Jet 4 file for benchmarks: Northwind with the data
pages of its Orders table repeated COPIES times, the table's usage map and
row count extended to match. Every tool reads it as Northwind whose Orders
table holds (COPIES + 1) x 830 rows. Each copy's OrderIDs are renumbered
(copy k adds k x 830), so the keys stay unique and every tool can load the
file whole into a table with its primary key.

usage: make_large_northwind.py NORTHWIND.mdb OUT.mdb [COPIES]   (default 2500, ~300 MB)
"""
import struct
import sys

PAGE = 4096
ORDERS_TDEF = 729          # the table definition page of Orders in northwind.mdb
USAGE_MAP_AT = 55          # Jet 4: row pointer of the usage map in a table definition
ROWS_AT = 16               # Jet 4: row count in a table definition
BITS_PER_MAP_PAGE = (PAGE - 4) * 8
FIRST_ID, LAST_ID = 10248, 11077   # Northwind's OrderIDs, the first fixed column of its rows


def renumber(page, delta):
    """Adds delta to the OrderID of every row stored on one Orders data page."""
    rows = struct.unpack_from('<H', page, 12)[0]
    for i in range(rows):
        offset = struct.unpack_from('<H', page, 14 + 2 * i)[0]
        if offset & 0xc000:        # deleted, or a pointer to the row elsewhere
            continue
        at = (offset & 0x1fff) + 2  # after the row's column count
        value = struct.unpack_from('<i', page, at)[0]
        if FIRST_ID <= value <= LAST_ID:
            struct.pack_into('<i', page, at, value + delta)


def main():
    src, out = sys.argv[1], sys.argv[2]
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 2500
    b = bytearray(open(src, 'rb').read())
    u16 = lambda o: struct.unpack_from('<H', b, o)[0]
    u32 = lambda o: struct.unpack_from('<I', b, o)[0]
    tdef = ORDERS_TDEF * PAGE
    assert b[tdef] == 2, 'not the Orders table definition'
    pointer = u32(tdef + USAGE_MAP_AT)
    page, row = pointer >> 8, pointer & 0xff
    start = u16(page * PAGE + 14 + 2 * row) & 0x1fff
    end = PAGE if row == 0 else u16(page * PAGE + 14 + 2 * (row - 1)) & 0x1fff
    usage = page * PAGE + start
    assert b[usage] == 1, 'expected a reference usage map'
    entries = (end - start - 1) // 4
    data = [p for p in range(len(b) // PAGE) if b[p * PAGE] == 1 and u32(p * PAGE + 4) == ORDERS_TDEF]
    chunk = b''.join(bytes(b[p * PAGE:(p + 1) * PAGE]) for p in data)
    first_new = len(b) // PAGE
    new_pages = [first_new + i for i in range(copies * len(data))]
    for k in range(1, copies + 1):
        copy = bytearray(chunk)
        for i in range(len(data)):
            page = copy[i * PAGE:(i + 1) * PAGE]
            renumber(page, k * (LAST_ID - FIRST_ID + 1))
            copy[i * PAGE:(i + 1) * PAGE] = page
        b += copy
    # Map pages: existing ones are reused, missing ones appended.
    for p in new_pages:
        index = p // BITS_PER_MAP_PAGE
        assert index < entries, 'file too large for the usage map'
        map_page = u32(usage + 1 + 4 * index)
        if map_page == 0:
            map_page = len(b) // PAGE
            b += bytes([5, 1]) + bytes(PAGE - 2)
            struct.pack_into('<I', b, usage + 1 + 4 * index, map_page)
        bit = p % BITS_PER_MAP_PAGE
        b[map_page * PAGE + 4 + bit // 8] |= 1 << (bit % 8)
    struct.pack_into('<I', b, tdef + ROWS_AT, u32(tdef + ROWS_AT) * (copies + 1))
    open(out, 'wb').write(b)
    print(f'{out}: {len(b) // (1 << 20)} MB, Orders {u32(tdef + ROWS_AT)} rows')


if __name__ == '__main__':
    main()
