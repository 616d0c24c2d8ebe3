#!/usr/bin/python3
"""Every call of THBaseService, made by the client that the Apache Thrift compiler
generated for Python from our interface file, against a server on 127.0.0.1:PORT.
Nobody here wrote that client's encoder or decoder, so our dispatch and the test
server's handler are checked against an independent implementation.

    hbase_py_client.py PY_DIR PORT

Prints one line per call with what came back (cells without their timestamps, which
the server picks), then exits 0; any failure ends it with a traceback and status 1.
"""
import sys

sys.path.insert(0, sys.argv[1])

from hbase import THBaseService  # noqa: E402
from hbase.ttypes import (  # noqa: E402
    TAppend, TColumnIncrement, TColumnValue, TCompareOp, TDelete, TGet, TIllegalArgument,
    TIncrement, TIOError, TMutation, TPut, TRowMutations, TScan)
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.Thrift import TApplicationException, TMessageType, TType  # noqa: E402
from thrift.transport import TSocket  # noqa: E402

T = b"t"


def cell(q, v, f=b"f"):
    return TColumnValue(family=f, qualifier=q, value=v)


def put(row, *cells):
    return TPut(row=row, columnValues=list(cells))


def text(b):
    return b.decode("latin-1") if isinstance(b, bytes) else str(b)


def row(r):
    if r is None:
        return "none"
    cells = " ".join(f"{text(c.family)}:{text(c.qualifier)}={c.value.hex()}"
                     for c in r.columnValues)
    return f"{text(r.row) if r.row is not None else '-'}[{cells}]"


def rows(rs):
    return "none" if rs is None else "(" + " ".join(row(r) for r in rs) + ")"


def main():
    sock = TSocket.TSocket("127.0.0.1", int(sys.argv[2]))
    sock.open()
    proto = TBinaryProtocol.TBinaryProtocol(sock)
    c = THBaseService.Client(proto)
    out = []

    c.put(T, put(b"r1", cell(b"q", b"v1")))
    out.append("put ok")
    out.append(f"exists {c.exists(T, TGet(row=b'r1'))} {c.exists(T, TGet(row=b'no'))}")
    out.append(f"existsAll {c.existsAll(T, [TGet(row=b'r1'), TGet(row=b'no')])}")
    out.append(f"get {row(c.get(T, TGet(row=b'r1')))}")
    out.append(f"getMultiple {rows(c.getMultiple(T, [TGet(row=b'r1'), TGet(row=b'no')]))}")
    first = c.checkAndPut(T, b"r1", b"f", b"q", b"v1", put(b"r1", cell(b"q", b"v2")))
    again = c.checkAndPut(T, b"r1", b"f", b"q", b"v1", put(b"r1", cell(b"q", b"v3")))
    out.append(f"checkAndPut {first} {again} {row(c.get(T, TGet(row=b'r1')))}")
    c.putMultiple(T, [put(b"r2", cell(b"q", b"x")), put(b"r3", cell(b"q", b"y"))])
    out.append("putMultiple ok")
    c.deleteSingle(T, TDelete(row=b"r1"))
    out.append(f"deleteSingle {c.exists(T, TGet(row=b'r1'))}")
    out.append(f"deleteMultiple {c.deleteMultiple(T, [TDelete(row=b'r3')])}")
    yes = c.checkAndDelete(T, b"r2", b"f", b"q", b"x", TDelete(row=b"r2"))
    out.append(f"checkAndDelete {yes} {c.exists(T, TGet(row=b'r2'))}")
    inc = TIncrement(row=b"n", columns=[TColumnIncrement(family=b"f", qualifier=b"c", amount=5)])
    c.increment(T, inc)
    out.append(f"increment {row(c.increment(T, inc))}")
    app = TAppend(row=b"a", columns=[cell(b"q", b"xy")])
    c.append(T, app)
    out.append(f"append {row(c.append(T, app))}")
    scanner = c.openScanner(T, TScan(startRow=b"a"))
    out.append(f"openScanner {scanner}")
    out.append(f"getScannerRows {rows(c.getScannerRows(scanner, 1))} "
               f"{rows(c.getScannerRows(scanner, 5))}")
    c.closeScanner(scanner)
    try:
        c.closeScanner(scanner)
    except TIllegalArgument as e:
        out.append(f"closeScanner TIllegalArgument {e.message}")
    mutations = TRowMutations(row=b"m", mutations=[
        TMutation(put=put(b"m", cell(b"q", b"mv"))), TMutation(deleteSingle=TDelete(row=b"a"))])
    c.mutateRow(T, mutations)
    out.append(f"mutateRow {c.exists(T, TGet(row=b'm'))} {c.exists(T, TGet(row=b'a'))}")
    out.append(f"getScannerResults {rows(c.getScannerResults(T, TScan(), 10))}")
    loc = c.getRegionLocation(T, b"m", True)
    out.append(f"getRegionLocation {loc.serverName.hostName} {text(loc.regionInfo.tableName)}")
    out.append(f"getAllRegionLocations {len(c.getAllRegionLocations(T))}")
    check = TRowMutations(row=b"m", mutations=[TMutation(put=put(b"m", cell(b"z", b"1")))])
    equal = c.checkAndMutate(T, b"m", b"f", b"q", TCompareOp.EQUAL, b"mv", check)
    differ = c.checkAndMutate(T, b"m", b"f", b"q", TCompareOp.NOT_EQUAL, b"mv", check)
    out.append(f"checkAndMutate {equal} {differ} {row(c.get(T, TGet(row=b'm')))}")
    try:
        c.checkAndMutate(T, b"m", b"f", b"q", TCompareOp.GREATER, b"mv", check)
    except TIOError as e:
        out.append(f"checkAndMutate TIOError {e.message}")

    # A call the service does not have, answered as Thrift servers answer it.
    proto.writeMessageBegin("nope", TMessageType.CALL, 99)
    proto.writeStructBegin("nope_args")
    proto.writeFieldBegin("x", TType.I32, 1)
    proto.writeI32(7)
    proto.writeFieldEnd()
    proto.writeFieldStop()
    proto.writeStructEnd()
    proto.writeMessageEnd()
    proto.trans.flush()
    name, kind, seqid = proto.readMessageBegin()
    x = TApplicationException()
    x.read(proto)
    proto.readMessageEnd()
    out.append(f"{name} {kind} {seqid} {x.type} {x.message}")
    # The connection is still in step.
    out.append(f"exists {c.exists(T, TGet(row=b'm'))}")
    sock.close()
    print("\n".join(out))


if __name__ == "__main__":
    main()
