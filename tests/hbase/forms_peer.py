#!/usr/bin/python3
"""The Apache Thrift Python runtime as an independent peer for tests/hbase/forms.thrift.

    forms_peer.py PYDIR roundtrip  stdin: "<struct> <hex>" lines; stdout: for each,
                                   "<struct> <hex of the re-encoding> <repr>"
    forms_peer.py PYDIR make       stdout: "<case> <struct> <hex>" for each of RECORDS
    forms_peer.py PYDIR serve      stdin: the hex of one call message a line; stdout:
                                   the hex of the processor's reply to each
    forms_peer.py PYDIR calls      stdout: "<case> <hex>", each of CALLS as the runtime's
                                   client writes it
    forms_peer.py PYDIR replies    stdin: "<case> <hex>" lines, a reply to that call;
                                   stdout: "<case> <repr of what the client returns>"

PYDIR holds the code that `thrift --gen py` made from the file.
"""

import sys

sys.path.insert(0, sys.argv[1])

from thrift.Thrift import TException, TMessageType  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

from forms import Svc, ttypes  # noqa: E402

RECORDS = {
    # Only the required field is written: a reader presets every other default.
    "bare": ttypes.Defaults(opt=None, plain=None, req=-16, kind=None, flag=None, big=None,
                            small=None, last=None),
    # What a reader of "bare" holds, written again: the optional default is not written.
    "preset": ttypes.Defaults(opt=None),
    "delete": ttypes.delete(read=3, write=4, String="s"),
    "holder": ttypes.Holder(order=ttypes.Order(id=3), e=ttypes.E.TWO, mask=ttypes.Mask.NEG,
                            word=ttypes.Word.errno, error=ttypes.Error(code=9)),
    "failure": ttypes.Failure(error="bad", errorText=""),
}

ITEMS = [ttypes.Item(v=5), ttypes.Item(v=6)]
# (case, call, arguments)
CALLS = [
    ("echo", "echo", (1, 2, 3, 4, ITEMS, "h\u00e9")),
    ("absent", "echo", (None, 2, 3, 4, None, "x")),
    ("fail", "echo", (1, 2, 3, 4, [], "fail")),
    ("found", "find", (ttypes.Order(id=4),)),
    ("missing", "find", (ttypes.Order(id=0),)),
]


def record_class(name):
    return getattr(ttypes, name, None) or getattr(Svc, name)


def decode(cls, data):
    p = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(data))
    if issubclass(cls, TException):
        return cls.read(p)  # an exception is immutable: read makes it
    obj = cls()
    # Through the class: a field named read or write hides the method on the object.
    cls.read(obj, p)
    return obj


def encode(obj):
    buf = TTransport.TMemoryBuffer()
    type(obj).write(obj, TBinaryProtocol.TBinaryProtocol(buf))
    return buf.getvalue()


class Handler:
    def echo(self, n, send, args, template, xs, s):
        if s == "fail":
            raise ttypes.Failure(error="failed", errorText="")
        count = -1 if xs is None else sum(x.v for x in xs)
        return ttypes.Reply(n=n, send=send, args=args, template=template, count=count, s=s)

    def find(self, order):
        if order.id == 0:
            raise ttypes.NotFound(what="no order 0")
        return ttypes.Order(id=order.id + 1)


def main():
    mode = sys.argv[2]
    lines = sys.stdin.read().splitlines() if mode in ("roundtrip", "serve", "replies") else []
    if mode == "roundtrip":
        for line in lines:
            name, hexdata = line.split()
            obj = decode(record_class(name), bytes.fromhex(hexdata))
            print(name, encode(obj).hex(), repr(obj).replace("\n", " "))
    elif mode == "make":
        for case, obj in RECORDS.items():
            print(case, type(obj).__name__, encode(obj).hex())
    elif mode == "serve":
        processor = Svc.Processor(Handler())
        for line in lines:
            out = TTransport.TMemoryBuffer()
            processor.process(
                TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(bytes.fromhex(line))),
                TBinaryProtocol.TBinaryProtocol(out))
            print(out.getvalue().hex())
    elif mode == "calls":
        for case, call, args in CALLS:
            # As the client's send_ method writes it; that method itself mixes up an
            # argument named args with its own local of that name.
            out = TTransport.TMemoryBuffer()
            p = TBinaryProtocol.TBinaryProtocol(out)
            p.writeMessageBegin(call, TMessageType.CALL, 0)
            getattr(Svc, call + "_args")(*args).write(p)
            p.writeMessageEnd()
            print(case, out.getvalue().hex())
    elif mode == "replies":
        calls = {case: call for case, call, _ in CALLS}
        for line in lines:
            case, hexdata = line.split()
            reply = TTransport.TMemoryBuffer(bytes.fromhex(hexdata))
            client = Svc.Client(TBinaryProtocol.TBinaryProtocol(reply))
            try:
                got = getattr(client, "recv_" + calls[case])()
            except (ttypes.Failure, ttypes.NotFound) as e:
                got = e
            print(case, repr(got))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
