#!/usr/bin/python3
"""The Apache Thrift Python runtime as an independent codec for our records.

    records_peer.py PYDIR roundtrip   stdin: "<struct> <hex>" lines; stdout: for each,
                                      "<struct> <hex of the re-encoding> <repr>"
    records_peer.py PYDIR make        stdout: "<struct> <hex>" for a filled record of
                                      every struct and call record of the interface
    records_peer.py PYDIR check       stdin: "<struct> <hex>" lines (records of `make`
                                      after a round trip elsewhere); checks that each
                                      decodes to the record `make` built; exit 1 if not
    records_peer.py PYDIR reply       stdin: "<call> <hex>" lines, each a reply message;
                                      stdout: "<call> " and what the service's client
                                      makes of it: "returned <value>" or the exception
                                      raised, as "TApplicationException <type> <message>"

PYDIR holds the code that `thrift --gen py` made from hbase/hbase.thrift.
"""

import sys

sys.path.insert(0, sys.argv[1])

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.Thrift import TApplicationException, TType  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

from hbase import THBaseService, ttypes  # noqa: E402


def classes():
    out = {}
    for mod in (ttypes, THBaseService):
        for name in dir(mod):
            cls = getattr(mod, name)
            if isinstance(cls, type) and hasattr(cls, "thrift_spec") and cls.__module__ == mod.__name__:
                out[name] = cls
    return out


CLASSES = classes()


def decode(cls, data):
    obj = cls()
    # Immutable records (the exceptions) read into a new instance and return it.
    made = obj.read(TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(data)))
    return made if made is not None else obj


def encode(obj):
    buf = TTransport.TMemoryBuffer()
    obj.write(TBinaryProtocol.TBinaryProtocol(buf))
    return buf.getvalue()


def value(ttype, args):
    """A deterministic value of every kind; never 1, so that no default hides it."""
    if ttype == TType.BOOL:
        return True
    if ttype == TType.I32:
        return 7
    if ttype == TType.I64:
        return -1234567890123
    if ttype == TType.STRING:
        return b"\x00\xffbin" if args == "BINARY" else "text"
    if ttype == TType.LIST:
        elem_type, elem_args, _ = args
        return [value(elem_type, elem_args), value(elem_type, elem_args)]
    if ttype == TType.MAP:
        key_type, key_args, val_type, val_args, _ = args
        # Keys in byte order, the order in which our maps write them.
        return {b"a": value(val_type, val_args), b"b": value(val_type, val_args)}
    if ttype == TType.STRUCT:
        return filled(args[0])
    raise ValueError(f"type {ttype}")


def filled(cls):
    # Exceptions are immutable: every field goes through the constructor.
    fields = {}
    for spec in cls.thrift_spec:
        if spec is None:
            continue
        fields[spec[2]] = value(spec[1], spec[3])
        if cls is ttypes.TMutation:
            break  # a union holds one field
    return cls(**fields)


def main():
    mode = sys.argv[2]
    if mode == "roundtrip":
        for line in sys.stdin.read().splitlines():
            name, hexdata = line.split()
            obj = decode(CLASSES[name], bytes.fromhex(hexdata))
            print(name, encode(obj).hex(), repr(obj).replace("\n", " "))
        return 0
    if mode == "make":
        for name in sorted(CLASSES):
            print(name, encode(filled(CLASSES[name])).hex())
        return 0
    if mode == "check":
        bad = 0
        for line in sys.stdin.read().splitlines():
            name, hexdata = line.split()
            got = decode(CLASSES[name], bytes.fromhex(hexdata))
            want = filled(CLASSES[name])
            if got != want:
                print(f"{name}: decoded {got!r}, built {want!r}")
                bad += 1
        print(f"checked, {bad} differ")
        return 1 if bad else 0
    if mode == "reply":
        for line in sys.stdin.read().splitlines():
            call, hexdata = line.split()
            inp = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(bytes.fromhex(hexdata)))
            client = THBaseService.Client(inp, TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer()))
            try:
                got = getattr(client, "recv_" + call)()
                print(call, "returned", repr(got))
            except TApplicationException as e:
                print(call, "TApplicationException", e.type, e.message)
            except Exception as e:  # a service exception record, or anything else
                print(call, type(e).__name__, e)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
