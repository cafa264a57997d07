#!/usr/bin/env python3
"""Checks the log entry ids against the language tables.

A catalogue (a header named *_log_ids.h) declares each entry as
    inline constexpr LogId<LogText, LogInt> kLogName{4232};
with the kinds of argument its text takes; the compiler holds every call to those kinds.
This check holds the texts to them: no id has two names, and every catalogued id has a
text in each language table whose conversions take exactly those kinds, in that order.

Code not yet moved to a catalogue logs with plain constants
    inline constexpr uint32_t MSG_NAME = 5090;
For those it checks what it can see: the id has a text in each table, and the number of
arguments a call passes is the number the text takes. A number written in place of a
name, and a plain constant named kLog... in a folder that has a catalogue, fail.

Usage: log_catalogue.py ROOT
Prints each fault; exit status 1 when there is one.
"""
import os
import re
import sys

CODE_FOLDERS = ("common", "net", "service", "driver", "sclib", "app", "updater", "installer", "support",
                "tools", "platform")
LANGUAGES = ("1033", "1041")

CATALOGUE_ENTRY = re.compile(r"inline\s+constexpr\s+LogId<([^>]*)>\s+(\w+)\s*\{\s*(\d+)\s*\}")
PLAIN_ID = re.compile(r"(?:inline\s+)?constexpr\s+uint32_t\s+(\w+)\s*=\s*(\d+)\s*;")
CALL = re.compile(r"\b(?:Debug)?Log(?:Info|Warn|Fatal)Id\s*\(")
CONVERSION = re.compile(r"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d+))?(I64|I32|ll|hh|I|h|l|j|z|t|L|w)?(.)")
KIND_OF = {**{c: "LogInt" for c in "diuxXocC"}, **{c: "LogText" for c in "sS"}, "p": "LogPtr",
           **{c: "LogReal" for c in "fFeEgG"}}


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line[:1].isdigit() and "\t" in line:
                number, text = line.split("\t", 1)
                table[int(number)] = text
    return table


def text_kinds(text):
    """The kinds of argument a format takes, or None for a conversion it cannot fill."""
    kinds = []
    for m in CONVERSION.finditer(text):
        if m.group(5) == "%":
            continue
        kinds += ["LogInt"] * ((m.group(2) == "*") + (m.group(3) == "*"))
        if m.group(5) not in KIND_OF:
            return None
        kinds.append(KIND_OF[m.group(5)])
    return kinds


def sources(root):
    for folder in CODE_FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8") as f:
                        yield os.path.relpath(path, root), f.read()


def call_arguments(code, start):
    """The top-level arguments of the call whose '(' is just before start."""
    args, depth, current, i, quote = [], 0, "", start, None
    while i < len(code):
        c = code[i]
        if quote:
            current += c
            if c == "\\":
                current += code[i + 1]
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            current += c
        elif c in "([{":
            depth += 1
            current += c
        elif c in ")]}":
            if depth == 0:
                args.append(current.strip())
                return args
            depth -= 1
            current += c
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    return args


def check(root):
    tables = {lang: read_table(os.path.join(root, "res", lang, "qvres.dll")) for lang in LANGUAGES}
    files = dict(sources(root))
    faults = []

    catalogue, names_of = {}, {}
    catalogued_folders = set()
    for path, code in files.items():
        if not path.endswith("_log_ids.h"):
            continue
        catalogued_folders.add(path.split(os.sep)[0])
        for m in CATALOGUE_ENTRY.finditer(code):
            kinds = [k.strip() for k in m.group(1).split(",") if k.strip()]
            number = int(m.group(3))
            names_of.setdefault(number, []).append(f"{path}:{m.group(2)}")
            catalogue[number] = kinds
    for number, names in sorted(names_of.items()):
        if len(names) > 1:
            faults.append(f"id {number} has {len(names)} names: {' '.join(names)}")
    for number, kinds in sorted(catalogue.items()):
        for lang, table in tables.items():
            if number not in table:
                faults.append(f"id {number} ({names_of[number][0]}) has no text in res/{lang}")
                continue
            found = text_kinds(table[number])
            if found != kinds:
                faults.append(f"id {number} ({names_of[number][0]}) takes {kinds} but its res/{lang} text "
                              f"takes {found}: {table[number]}")

    # A plain constant resolves in its own file first, else by a name that means one id.
    plain, local = {}, {}
    for path, code in files.items():
        for m in PLAIN_ID.finditer(code):
            local.setdefault(path, {})[m.group(1)] = int(m.group(2))
            plain.setdefault(m.group(1), set()).add(int(m.group(2)))
            if m.group(1).startswith("kLog") and path.split(os.sep)[0] in catalogued_folders:
                faults.append(f"{path}: {m.group(1)} = {m.group(2)} belongs in the catalogue")
    for path, code in sorted(files.items()):
        for m in CALL.finditer(code):
            args = call_arguments(code, m.end())
            if len(args) < 3 or path.endswith("log_output.h"):
                continue
            name, given = args[2], len(args) - 3
            line = code.count("\n", 0, m.start()) + 1
            if re.fullmatch(r"\d+u?", name):
                faults.append(f"{path}:{line}: the number {name} in place of a catalogue name")
            number = local.get(path, {}).get(name)
            if number is None and len(plain.get(name, ())) == 1:
                number = next(iter(plain[name]))
            if number is None:
                continue
            for lang, table in tables.items():
                if number not in table:
                    faults.append(f"{path}:{line}: {name} ({number}) has no text in res/{lang}")
                    continue
                kinds = text_kinds(table[number])
                if kinds is None or len(kinds) != given:
                    faults.append(f"{path}:{line}: {name} ({number}) is given {given} arguments but its "
                                  f"res/{lang} text takes {kinds}: {table[number]}")
    return faults, len(catalogue)


def main():
    faults, entries = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{entries} catalogued log entries match both language tables")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
