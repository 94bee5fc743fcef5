#!/usr/bin/env python3
"""Recomputes the content hash of the erosion map stored in a one-entry .kpack.

Usage: check_erosion_pack.py PACK [ZSTD]

Reads the pack (header, one index entry, the payload; a compressed payload is unpacked
with the zstd program ZSTD), checks the payload's own XXH3-64, walks the erosion map's
stored form and hashes its arrays with python3-xxhash. Prints "computed <hex> stored
<hex>" and exits 0 only when they agree; any layout problem exits 2 with a message.
"""
import struct
import subprocess
import sys

import xxhash

GRID_CELLS = 513 * 513


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, size):
        if size < 0 or self.at + size > len(self.data):
            raise ValueError(f"payload ends at {len(self.data)}, needed {self.at + size}")
        piece = self.data[self.at:self.at + size]
        self.at += size
        return piece

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def array(self, item_size):
        count = self.u64()
        return count, self.take(count * item_size)


def read_pack(path, zstd):
    with open(path, "rb") as f:
        image = f.read()
    if len(image) < 32 + 48:
        raise ValueError("pack shorter than a header and one entry")
    magic, version, count, index_offset, total = struct.unpack_from("<4sIQQQ", image, 0)
    if magic != b"KPAK" or version != 1 or count != 1 or index_offset != 32 or total != len(image):
        raise ValueError(f"pack header {magic!r} v{version} count {count} index {index_offset} total {total}")
    _hi, _lo, offset, stored_size, raw_size, raw_hash, flags, _reserved = struct.unpack_from("<QQQIIQII", image, 32)
    if offset + stored_size > len(image):
        raise ValueError("entry runs past the end of the pack")
    stored = image[offset:offset + stored_size]
    if flags == 1:
        if not zstd:
            raise ValueError("compressed entry and no zstd program")
        raw = subprocess.run([zstd, "-d", "-c", "-q"], input=stored, stdout=subprocess.PIPE, check=True).stdout
    elif flags == 0:
        raw = stored
    else:
        raise ValueError(f"entry flags {flags}")
    if len(raw) != raw_size:
        raise ValueError(f"payload has {len(raw)} bytes, the entry says {raw_size}")
    if xxhash.xxh3_64_intdigest(raw) != raw_hash:
        raise ValueError("payload hash differs from the entry's")
    return raw


def erosion_hash(payload):
    r = Reader(payload)
    version = r.u32()
    if version != 1:
        raise ValueError(f"stored form {version}")
    digest = xxhash.xxh3_64()
    expected_counts = [GRID_CELLS + 1, GRID_CELLS, 2 * GRID_CELLS, GRID_CELLS]
    for expected, item_size in zip(expected_counts, [4, 4, 2, 1]):
        count, data = r.array(item_size)
        if count != expected:
            raise ValueError(f"array of {count} values where {expected} belong")
        digest.update(data)
    r.take(4)  # sea level: not hashed
    for item_size in [4, 4, 4, 4, 8, 4]:  # ground, filled, receiver, flood order, catchment, cell basin
        digest.update(r.array(item_size)[1])
    basin_words = r.u64()
    if basin_words % 10 != 0:
        raise ValueError(f"{basin_words} basin words")
    for _ in range(basin_words // 10):
        digest.update(r.take(80))
        digest.update(bytes(8))  # each basin is hashed as eleven words, the last 0
    stage_words = r.u64()
    if stage_words % 3 != 0:
        raise ValueError(f"{stage_words} stage words")
    digest.update(r.take(stage_words * 8))
    stored = r.u64()
    if r.at != len(payload):
        raise ValueError(f"{len(payload) - r.at} bytes after the content hash")
    return digest.intdigest(), stored


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        payload = read_pack(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
        computed, stored = erosion_hash(payload)
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print(f"erosion pack: {e}", file=sys.stderr)
        return 2
    print(f"computed {computed:016x} stored {stored:016x}")
    return 0 if computed == stored else 1


if __name__ == "__main__":
    sys.exit(main())
