"""Intel HEX command sets for the end-to-end tests: records with their
checksums, and a set written with the lines a download must send."""


def record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def write_set(path, kept_path, lines, kept):
    """The set with CR LF line ends, as the maker's tools write them; the
    lines the display must get, in order, with LF line ends."""
    with open(path, "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    with open(kept_path, "wb") as f:
        f.write("".join(l + "\n" for l in kept).encode())
