#!/usr/bin/python3
"""Runs one program with name servers of the test's own on 127.0.0.0/8.

Started by `unshare -m -n` (a private mount and network namespace): brings the
loopback up, lays the given resolv.conf and an nsswitch.conf with "hosts: files dns"
over the machine's (in this namespace only), serves DNS on port 53 of every IPv4
"nameserver" that resolv.conf names, and runs the program with the same standard
output and error, ending with its status. Nothing outside the namespace is touched.

  --mode silent     reads every query and never answers
  --mode nxdomain   answers every query: no such name
"""
import argparse
import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, req))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def lay_over(target, content, workdir):
    path = os.path.join(workdir, os.path.basename(target))
    with open(path, "w", encoding="ascii") as f:
        f.write(content)
    subprocess.run(["mount", "--bind", path, target], check=True)


def nxdomain(query):
    # Header: same id, QR, RD as asked, RA, rcode 3; the question echoed, no records.
    if len(query) < 12:
        return None
    flags = 0x8000 | (query[2] & 0x01) << 8 | 0x0080 | 3
    qdcount = struct.unpack("!H", query[4:6])[0]
    return query[:2] + struct.pack("!HHHHH", flags, qdcount, 0, 0, 0) + query[12:]


def serve(sock, mode):
    while True:
        query, peer = sock.recvfrom(4096)
        if mode == "nxdomain":
            answer = nxdomain(query)
            if answer:
                sock.sendto(answer, peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["silent", "nxdomain"], required=True)
    p.add_argument("--resolv-conf", required=True, help="the whole resolv.conf text")
    p.add_argument("--program", required=True)
    p.add_argument("argv", nargs=argparse.REMAINDER, help="-- then argv, argv[0] first")
    args = p.parse_args()
    if args.argv[:1] == ["--"]:
        args.argv = args.argv[1:]
    if not args.argv:
        p.error("no argv for the program")

    loopback_up()
    with tempfile.TemporaryDirectory() as workdir:
        lay_over("/etc/resolv.conf", args.resolv_conf, workdir)
        lay_over("/etc/nsswitch.conf", "hosts: files dns\n", workdir)
        for line in args.resolv_conf.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "nameserver" and "." in words[1]:
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sock.bind((words[1], 53))
                threading.Thread(target=serve, args=(sock, args.mode), daemon=True).start()

        child = subprocess.Popen(args.argv, executable=args.program)
        signal.signal(signal.SIGTERM, lambda *_: child.kill())
        code = child.wait()
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
