#!/usr/bin/env python3
"""Writes a C++ file that uses every function and variable some headers declare.

    header_uses.py --clang CLANG++ --out USE.cpp HEADER... [-- COMPILER FLAGS...]

clang parses the headers and dumps the brenvoll declarations as JSON. Of those whose
declaration stands in one of the HEADERs itself, the ones a library must define are
kept: functions that are not inline, constexpr, deleted, defaulted, pure or templates,
and extern or static member variables that are not inline or constexpr. USE.cpp names
each one by its mangled name and takes its address in main, so linking USE.cpp against a
library shows whether that library (with what it links) defines everything its headers
declare.
"""

import argparse
import json
import os
import subprocess
import sys

FUNCTIONS = {
    "FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
    "CXXConversionDecl",
}
# Nothing below these is a definition some library owes: templates are instantiated
# where used, and what stands in a body or an unnamed namespace has no outside name.
NO_OBLIGATION_BELOW = {
    "FunctionTemplateDecl", "ClassTemplateDecl", "ClassTemplatePartialSpecializationDecl",
    "ClassTemplateSpecializationDecl", "VarTemplateDecl", "VarTemplatePartialSpecializationDecl",
    "TypeAliasTemplateDecl", "ConceptDecl",
} | FUNCTIONS
BODIES = {"CompoundStmt", "CXXTryStmt"}


def dumped_decls(text):
    """The JSON values the dump prints one after another."""
    decoder = json.JSONDecoder()
    pos = 0
    while True:
        while pos < len(text) and text[pos].isspace():
            pos += 1
        if pos == len(text):
            return
        value, pos = decoder.raw_decode(text, pos)
        yield value


class Collector:
    def __init__(self, headers):
        self.headers = {os.path.realpath(h) for h in headers}
        self.file = None  # the dump names a file only where it changes
        self.found = {}  # mangled name -> (kind, readable name, header)

    def walk(self, node, owed, in_class):
        """Visits `node` in the order of the dump, which keeps self.file right."""
        if isinstance(node, list):
            for item in node:
                self.walk(item, owed, in_class)
            return
        if not isinstance(node, dict):
            return
        if "file" in node and "offset" in node:
            self.file = node["file"]
        kind = node.get("kind")
        here = None
        for key, value in node.items():
            if key != "inner":
                self.walk(value, owed, in_class)
                if key == "loc":
                    here = self.file
        if kind is not None:
            self.consider(node, kind, here, owed, in_class)
            if kind in NO_OBLIGATION_BELOW or (kind == "NamespaceDecl" and "name" not in node):
                owed = False
            if kind in ("CXXRecordDecl", "NamespaceDecl", "LinkageSpecDecl"):
                in_class = kind == "CXXRecordDecl"
        self.walk(node.get("inner", []), owed, in_class)

    def consider(self, node, kind, here, owed, in_class):
        if not owed or here is None or os.path.realpath(here) not in self.headers:
            return
        here = os.path.realpath(here)
        name = node.get("mangledName")
        if not name or node.get("isImplicit"):
            return
        if kind in FUNCTIONS:
            if (node.get("inline") or node.get("constexpr") or node.get("consteval")
                    or node.get("explicitlyDeleted") or node.get("explicitlyDefaulted")
                    or node.get("pure")):
                return
            if any(child.get("kind") in BODIES for child in node.get("inner", [])):
                return
            if kind == "FunctionDecl" and node.get("storageClass") == "static":
                return  # internal to each includer
            self.found[name] = ("function", node.get("name", ""), here)
        elif kind == "VarDecl":
            if node.get("inline") or node.get("constexpr"):
                return
            # extern at namespace scope, static in a class; a namespace-scope static or
            # const is internal to each includer.
            if node.get("storageClass") != ("static" if in_class else "extern"):
                return
            self.found[name] = ("variable", node.get("name", ""), here)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("headers", nargs="+")
    argv = sys.argv[1:]
    flags = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:len(argv) - len(flags) - (1 if "--" in argv else 0)])

    # One parse for all of them: the headers of a library go together anyway.
    source = args.out + ".parse.cpp"
    with open(source, "w") as f:
        f.writelines(f'#include "{h}"\n' for h in args.headers)
    command = [args.clang, *flags, "-fsyntax-only",
               "-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter=brenvoll", source]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.stderr.write(f"header_uses: clang cannot parse {' '.join(args.headers)}:\n"
                         f"{run.stderr}")
        return 1

    sys.setrecursionlimit(20000)  # as deep as the dump's expressions nest
    collector = Collector(args.headers)
    for decl in dumped_decls(run.stdout):
        collector.walk(decl, True, False)
    if not collector.found:
        # Every library here defines something its headers declare: finding nothing
        # means the dump was not read right, and the link would prove nothing.
        sys.stderr.write(f"header_uses: no out-of-line declaration in {' '.join(args.headers)}\n")
        return 1

    lines = ["// What these headers declare and their library must define; made by",
             "// header_uses.py, each name the mangled one of the declaration.", ""]
    uses = []
    for i, (mangled, (what, name, header)) in enumerate(sorted(collector.found.items())):
        symbol = f"use_{i}"
        lines.append(f"// {name} ({header})")
        if what == "function":
            lines.append(f'void {symbol}() asm("{mangled}");')
        else:
            lines.append(f'extern char {symbol} asm("{mangled}");')
        uses.append(symbol)
    lines += ["", "int main() {", "  const void* volatile sink = nullptr;"]
    for symbol in uses:
        lines.append(f"  sink = reinterpret_cast<const void*>(&{symbol});")
    lines += ["  (void)sink;", "  return 0;", "}", ""]
    with open(args.out, "w") as f:
        f.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
