#!/usr/bin/env python3
"""The man page of each program names exactly the options its --help names, and --version
prints the project's version.

    check_man_pages.py BIN_DIR MAN_DIR VERSION PROGRAM...

MAN_DIR holds PROGRAM.1 (plain or gzip-compressed as PROGRAM.1.gz)."""
import gzip
import os
import re
import subprocess
import sys

HELP_OPTION = re.compile(r"^ {2,}(--[a-z][a-z0-9-]*)")
MAN_OPTION = re.compile(r"\\-\\-([a-z][a-z0-9\\-]*)")


def help_options(text):
    """The options --help lists: each line of its option table starts with one."""
    return {m.group(1) for line in text.splitlines() if (m := HELP_OPTION.match(line))}


def man_options(text):
    """The options of the page's OPTIONS section: the first line after each .TP."""
    options, in_section, tagged = set(), False, False
    for line in text.splitlines():
        if line.startswith(".SH"):
            in_section = line.split(None, 1)[1].strip('"') == "OPTIONS"
            continue
        if not in_section:
            continue
        if line.startswith(".TP"):
            tagged = True
            continue
        if tagged:
            options.update("--" + m.group(1).replace("\\-", "-") for m in MAN_OPTION.finditer(line))
            tagged = False
    return options


def read_page(man_dir, program):
    plain = os.path.join(man_dir, program + ".1")
    if os.path.exists(plain):
        with open(plain, encoding="utf-8") as f:
            return f.read()
    with gzip.open(plain + ".gz", "rt", encoding="utf-8") as f:
        return f.read()


def main():
    bin_dir, man_dir, version, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failures = []
    for program in programs:
        path = os.path.join(bin_dir, program)
        shown = subprocess.run([path, "--help"], capture_output=True, text=True, env=env)
        if shown.returncode != 0:
            failures.append(f"{program} --help: exit status {shown.returncode}")
            continue
        in_help = help_options(shown.stdout)
        try:
            in_page = man_options(read_page(man_dir, program))
        except OSError:
            failures.append(f"{program} has no man page packaging/man/{program}.1.in")
            continue
        if "--help" not in in_help or "--version" not in in_help:
            failures.append(f"{program} --help lists no --help or no --version: {sorted(in_help)}")
        for option in sorted(in_help - in_page):
            failures.append(f"{program}.1 does not describe {option}, which --help lists")
        for option in sorted(in_page - in_help):
            failures.append(f"{program}.1 describes {option}, which --help does not list")
        said = subprocess.run([path, "--version"], capture_output=True, text=True, env=env)
        expected = (f"{program} {version}\n" if program == "PelmoraCanMonitor"
                    else f"{program} (PelmoraCanMonitor) {version}\n")
        if said.returncode != 0 or said.stdout != expected:
            failures.append(f"{program} --version: status {said.returncode}, {said.stdout!r} "
                            f"instead of {expected!r}")
        print(f"{program}: {len(in_help)} options in --help and in the man page")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
