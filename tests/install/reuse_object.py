#!/usr/bin/env python3
"""A compiler launcher (CMAKE_CXX_COMPILER_LAUNCHER) for a Ninja tree that builds what the
Ninja tree $BRENVOLL_REUSE_FROM has built already: when that tree ran the same compile
command (but for the tree's own folder in the paths) on the same inputs and its object is
newer than every one of them, the object is copied instead of compiled again. Anything
else, or any doubt, compiles. With $BRENVOLL_REUSE_LOG set, appends "reused OBJECT" or
"compiled OBJECT" to that file.

    reuse_object.py COMPILER ARG ...      (run by Ninja in the build tree)
"""
import json
import os
import shlex
import shutil
import subprocess
import sys


def note(what, command):
    log = os.environ.get("BRENVOLL_REUSE_LOG")
    if log:
        with open(log, "a") as f:
            f.write(f"{what} {value_after(command, '-o')}\n")


def compile_here(command):
    note("compiled", command)
    os.execvp(command[0], command)


def value_after(command, flag):
    at = command.index(flag) if flag in command else -1
    return command[at + 1] if 0 <= at < len(command) - 1 else None


def without_depfile_flags(command):
    """The command as compile_commands.json gives it: without -MD, -MT X and -MF X."""
    out, skip = [], False
    for arg in command:
        if skip:
            skip = False
        elif arg in ("-MT", "-MF"):
            skip = True
        elif arg != "-MD":
            out.append(arg)
    return out


def same_bytes(a, b):
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            return fa.read() == fb.read()
    except OSError:
        return False


def reusable(command, here, there):
    """The object of `there` built by the same command, or None."""
    obj, depfile, source = (value_after(command, f) for f in ("-o", "-MF", "-c"))
    ninja = shutil.which("ninja")
    if not (obj and depfile and source and ninja) or os.path.isabs(obj):
        return None
    want = [arg.replace(here, there) for arg in without_depfile_flags(command)]
    try:
        with open(os.path.join(there, "compile_commands.json")) as f:
            entries = json.load(f)
    except (OSError, ValueError):
        return None
    if not any(shlex.split(e["command"]) == want and e["directory"] == there for e in entries):
        return None
    theirs = os.path.join(there, obj)
    # Ninja's record of what the object was made from; "VALID" when it is the object's own.
    deps = subprocess.run([ninja, "-C", there, "-t", "deps", obj], capture_output=True,
                          text=True)
    lines = deps.stdout.splitlines()
    if deps.returncode != 0 or not lines or not lines[0].endswith("(VALID)"):
        return None
    inputs = [line.strip() for line in lines[1:] if line.strip()]
    if not inputs:
        return None
    try:
        made = os.stat(theirs).st_mtime_ns
        for path in inputs:
            path = os.path.join(there, path)
            if os.stat(path).st_mtime_ns > made:
                return None
            # What that tree generated, this one generated too: the same bytes.
            if path.startswith(there + os.sep) and not same_bytes(path, path.replace(there, here)):
                return None
    except OSError:
        return None
    return theirs, obj, depfile, [os.path.join(there, p).replace(there, here) for p in inputs]


def main():
    command = sys.argv[1:]
    there = os.environ.get("BRENVOLL_REUSE_FROM")
    if not there:
        compile_here(command)
    there = os.path.realpath(there)
    here = os.path.realpath(os.getcwd())
    found = reusable(command, here, there)
    if not found:
        compile_here(command)
    theirs, obj, depfile, inputs = found
    shutil.copyfile(theirs, obj)
    note("reused", command)
    with open(depfile, "w") as f:
        f.write(f"{obj}: " + " ".join(inputs) + "\n")


if __name__ == "__main__":
    main()
