#!/usr/bin/python3
"""An HBase Thrift2 server on the Apache Thrift runtime for Python, over the code that
the Thrift compiler made from our interface file. Nobody here wrote its encoder or its
server loop, so the C++ client is checked against an independent implementation.

    hbase_py_peer.py PY_DIR PORT

Answers every call with values derived from what it received (so a test can see
both directions). Listens on 127.0.0.1:PORT (0: the kernel picks) and prints
"port N" once it does.
A row b"io" makes any call raise TIOError, b"crash" an unexpected error.
"""
import struct
import sys

sys.path.insert(0, sys.argv[1])

from hbase import THBaseService  # noqa: E402
from hbase.ttypes import (  # noqa: E402
    TColumnValue, TCompareOp, THRegionInfo, THRegionLocation, TIllegalArgument, TIOError,
    TResult, TServerName)
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.server import TServer  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

SCANNER = 42


def check(row):
    if row == b"io":
        raise TIOError(message="python says no")
    if row == b"crash":
        raise RuntimeError("boom")


def result(table, row, value):
    return TResult(row=row, columnValues=[
        TColumnValue(family=b"f", qualifier=b"q", value=table + b":" + value, timestamp=7)])


def location(table, row):
    return THRegionLocation(
        serverName=TServerName(hostName="peer", port=9090, startCode=5),
        regionInfo=THRegionInfo(regionId=3, tableName=table, startKey=row, endKey=b""))


class Handler:
    def exists(self, table, tget):
        check(tget.row)
        return tget.row == b"yes"

    def existsAll(self, table, tgets):
        return [g.row == b"yes" for g in tgets]

    def get(self, table, tget):
        check(tget.row)
        return result(table, tget.row, tget.row)

    def getMultiple(self, table, tgets):
        return [result(table, g.row, g.row) for g in tgets]

    def put(self, table, tput):
        check(tput.row)
        if len(tput.columnValues) != 1 or tput.columnValues[0].value != b"v":
            raise TIOError(message="put arrived changed: %r" % (tput,))

    def checkAndPut(self, table, row, family, qualifier, value, tput):
        check(tput.row)
        return (row, family, qualifier, value) == (b"r", b"f", b"q", b"match")

    def putMultiple(self, table, tputs):
        for p in tputs:
            check(p.row)

    def deleteSingle(self, table, tdelete):
        check(tdelete.row)
        if tdelete.deleteType != 0:
            raise TIOError(message="deleteType %r" % (tdelete.deleteType,))

    def deleteMultiple(self, table, tdeletes):
        return tdeletes  # every delete "failed": they come back as they arrived

    def checkAndDelete(self, table, row, family, qualifier, value, tdelete):
        check(tdelete.row)
        return value == b"match"

    def increment(self, table, tincrement):
        check(tincrement.row)
        c = tincrement.columns[0]
        return TResult(row=tincrement.row, columnValues=[
            TColumnValue(family=c.family, qualifier=c.qualifier, value=struct.pack(">q", c.amount))])

    def append(self, table, tappend):
        check(tappend.row)
        return TResult(row=tappend.row, columnValues=tappend.columns)

    def openScanner(self, table, tscan):
        check(tscan.startRow)
        return SCANNER

    def getScannerRows(self, scannerId, numRows):
        if scannerId != SCANNER:
            raise TIllegalArgument(message="no scanner %d" % scannerId)
        return [TResult(row=b"r%d" % i, columnValues=[]) for i in range(numRows)]

    def closeScanner(self, scannerId):
        if scannerId != SCANNER:
            raise TIllegalArgument(message="no scanner %d" % scannerId)

    def mutateRow(self, table, trowMutations):
        check(trowMutations.row)

    def getScannerResults(self, table, tscan, numRows):
        return [TResult(row=tscan.startRow, columnValues=[]) for _ in range(numRows)]

    def getRegionLocation(self, table, row, reload):
        return location(table, row if reload else b"")

    def getAllRegionLocations(self, table):
        return [location(table, b""), location(table, b"m")]

    def checkAndMutate(self, table, row, family, qualifier, compareOp, value, rowMutations):
        check(rowMutations.row)
        return compareOp == TCompareOp.GREATER and value == b"" and len(rowMutations.mutations) == 2


def main():
    port = int(sys.argv[2])
    processor = THBaseService.Processor(Handler())
    transport = TSocket.TServerSocket(host="127.0.0.1", port=port)
    server = TServer.TThreadedServer(processor, transport, TTransport.TBufferedTransportFactory(),
                                     TBinaryProtocol.TBinaryProtocolFactory(), daemon=True)
    transport.listen()
    transport.listen = lambda: None  # already listening; serve() would listen again
    print("port %d" % transport.handle.getsockname()[1], flush=True)
    server.serve()


if __name__ == "__main__":
    main()
