#!/usr/bin/python3
"""A row store speaking HBase Thrift2 on the Apache Thrift runtime for Python, over the
code that the Thrift compiler made from our interface file: an independent server for
running rowprobe end to end.

    rowprobe_py_peer.py PY_DIR

Keeps rows in memory (put, get, deleteSingle, exists), listens on 127.0.0.1 on a port
the kernel picks, prints "port N" once it listens and one line per call received:
"<call> <table> <row> [deleteType=N]" with bytes shown as Python byte literals.
"""
import sys

sys.path.insert(0, sys.argv[1])

from hbase import THBaseService  # noqa: E402
from hbase.ttypes import TColumnValue, TResult  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.server import TServer  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402


def note(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


class Handler:
    def __init__(self):
        self.rows = {}  # (table, row) -> {(family, qualifier): value}

    def put(self, table, tput):
        note("put", table, tput.row)
        cells = self.rows.setdefault((table, tput.row), {})
        for cv in tput.columnValues or []:
            cells[(cv.family, cv.qualifier)] = cv.value

    def get(self, table, tget):
        note("get", table, tget.row)
        cells = self.rows.get((table, tget.row))
        if not cells:
            return TResult(columnValues=[])
        return TResult(row=tget.row, columnValues=[
            TColumnValue(family=f, qualifier=q, value=v) for (f, q), v in sorted(cells.items())])

    def deleteSingle(self, table, tdelete):
        note("deleteSingle", table, tdelete.row, "deleteType=%d" % tdelete.deleteType)
        self.rows.pop((table, tdelete.row), None)

    def exists(self, table, tget):
        note("exists", table, tget.row)
        return bool(self.rows.get((table, tget.row)))


def main():
    processor = THBaseService.Processor(Handler())
    transport = TSocket.TServerSocket(host="127.0.0.1", port=0)
    server = TServer.TThreadedServer(processor, transport, TTransport.TBufferedTransportFactory(),
                                     TBinaryProtocol.TBinaryProtocolFactory(), daemon=True)
    transport.listen()
    transport.listen = lambda: None  # already listening; serve() would listen again
    note("port %d" % transport.handle.getsockname()[1])
    server.serve()


if __name__ == "__main__":
    main()
