"""Independent HPACK peer for the engine tests, driven by Debian's python3-hpack.

  decode FILE   FILE holds one hex header block per line, decoded in order with one decoder
                (table maximum 4096); prints a JSON list of blocks of [name, value] pairs.
  encode FILE   FILE holds JSON: a list of blocks of [name, value] pairs, encoded in order
                with one encoder (Huffman on, incremental indexing); prints one hex block a line.
  huffman       prints "symbol code length" for the 257 symbols of the library's code table.
  static        prints the library's static table as JSON.
Names and values cross as text of one character per octet.
"""
import json
import sys

import hpack
from hpack import huffman_constants
from hpack.table import HeaderTable


def octets(text):
    return text.encode("latin-1")


def text(value):
    return value.decode("latin-1") if isinstance(value, bytes) else value


def main():
    mode = sys.argv[1]
    if mode == "decode":
        decoder = hpack.Decoder()
        decoder.max_allowed_table_size = 4096
        out = []
        with open(sys.argv[2]) as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                fields = decoder.decode(bytes.fromhex(line), raw=True)
                out.append([[text(n), text(v)] for n, v in fields])
        print(json.dumps(out))
    elif mode == "encode":
        encoder = hpack.Encoder()
        with open(sys.argv[2]) as f:
            blocks = json.load(f)
        for block in blocks:
            fields = [(octets(n), octets(v)) for n, v in block]
            print(encoder.encode(fields, huffman=True).hex())
    elif mode == "huffman":
        codes = huffman_constants.REQUEST_CODES
        lengths = huffman_constants.REQUEST_CODES_LENGTH
        for symbol in range(257):
            print(symbol, codes[symbol], lengths[symbol])
    elif mode == "static":
        print(json.dumps([[text(n), text(v)] for n, v in HeaderTable.STATIC_TABLE]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
