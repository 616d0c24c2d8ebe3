#!/usr/bin/python3
"""The Apache Thrift Python runtime as an independent codec for the ledger's records.

    ledger_peer.py PYDIR roundtrip   stdin: "<struct> <hex>" lines; stdout: for each,
                                     "<struct> <hex of the re-encoding> <repr>"
    ledger_peer.py PYDIR make        stdout: "<case> <struct> <hex>" for each value of
                                     CASES, built and written by the runtime

PYDIR holds the code that `thrift --gen py` made from tests/hbase/ledger.thrift.
"""

import sys

sys.path.insert(0, sys.argv[1])

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

from ledger import ttypes  # noqa: E402


def entry():
    return ttypes.Entry(account=b"acc", amount=5, side=ttypes.Kind.DEBIT,
                        usual=ttypes.Kind.CREDIT)


# One value of each union member, and a record that holds unions.
CASES = {
    "item": ttypes.Change(item=entry()),
    "amount": ttypes.Change(amount=-1234567890123),
    "memo": ttypes.Change(memo="memo \u00e9"),
    "tag": ttypes.Change(tag=b"\x00\xfftag"),
    "side": ttypes.Change(side=ttypes.Kind.DEBIT),
    "credit": ttypes.Transfer(credit=entry()),
    "debit": ttypes.Transfer(debit=entry()),
    "posting": ttypes.Posting(leg=ttypes.Transfer(debit=entry()),
                              edit=ttypes.Change(amount=7),
                              edits=[ttypes.Change(memo="m"),
                                     ttypes.Change(side=ttypes.Kind.CREDIT)]),
}


def decode(name, data):
    obj = getattr(ttypes, name)()
    obj.read(TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(data)))
    return obj


def encode(obj):
    buf = TTransport.TMemoryBuffer()
    obj.write(TBinaryProtocol.TBinaryProtocol(buf))
    return buf.getvalue()


def main():
    mode = sys.argv[2]
    if mode == "roundtrip":
        for line in sys.stdin.read().splitlines():
            name, hexdata = line.split()
            obj = decode(name, bytes.fromhex(hexdata))
            print(name, encode(obj).hex(), repr(obj).replace("\n", " "))
        return 0
    if mode == "make":
        for case, obj in CASES.items():
            print(case, type(obj).__name__, encode(obj).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
