#!/usr/bin/env python3
"""Checks that the documentation has not drifted from the tree and the programs.

    tools/docs/check_docs.py BIN_DIR

- the README is at most 200 lines, and links every page under docs/;
- every relative link of the README, CONTRIBUTING.md and docs/*.md names a file
  (or folder) that exists;
- every option a program's --help prints is named on that program's page, and
  every option line a page quotes from a --help text (a line of a fenced block
  that starts with two blanks and '--') is an option the program has.

Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README_LIMIT = 200
LINK = re.compile(r"\]\(([^)\s]+)\)")
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def programs(bin_dir):
    """(page, command) of every program with a --help text."""
    return [
        ("docs/ruvidez_mesh.md", [os.path.join(bin_dir, "ruvidez_mesh")]),
        ("docs/ruvidez_survey.md", [os.path.join(bin_dir, "ruvidez_survey")]),
        ("docs/render.md", [os.path.join(ROOT, "scripts", "render")]),
        ("docs/hausdorff_report.md", [os.path.join(ROOT, "scripts", "hausdorff_report")]),
    ]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def doc_pages():
    pages = ["README.md", "CONTRIBUTING.md"]
    pages += sorted("docs/" + n for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
    return pages


def check_links(findings):
    for page in doc_pages():
        base = os.path.dirname(os.path.join(ROOT, page))
        for target in LINK.findall(read(page)):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            path = target.split("#", 1)[0]
            if not os.path.exists(os.path.join(base, path)):
                findings.append(f"{page}: the link '{target}' names no file")


def check_readme(findings):
    text = read("README.md")
    lines = text.count("\n")
    if lines > README_LIMIT:
        findings.append(f"README.md: {lines} lines, more than {README_LIMIT}")
    linked = set(LINK.findall(text))
    for page in doc_pages():
        if page.startswith("docs/") and page not in linked:
            findings.append(f"README.md: does not link {page}")


def quoted_help_options(text):
    """Options of the lines a page quotes from a --help text."""
    quoted, fenced = set(), False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif fenced and re.match(r"  --[a-z]", line):
            quoted.update(OPTION.findall(line.split("  ", 2)[1] if line.count("  ") > 1 else line))
    return quoted


def check_options(bin_dir, findings):
    for page, command in programs(bin_dir):
        run = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            findings.append(f"{page}: '{os.path.basename(command[0])} --help' exited {run.returncode}")
            continue
        have = set(OPTION.findall(run.stdout)) - {"--help"}
        text = read(page)
        named = set(OPTION.findall(text))
        for option in sorted(have - named):
            findings.append(f"{page}: does not document {option}, which --help lists")
        for option in sorted(quoted_help_options(text) - have - {"--help"}):
            findings.append(f"{page}: quotes {option}, which --help does not list")


def main():
    if len(sys.argv) != 2:
        print("usage: check_docs.py BIN_DIR", file=sys.stderr)
        return 2
    findings = []
    check_readme(findings)
    check_links(findings)
    check_options(sys.argv[1], findings)
    for f in findings:
        print("check_docs: " + f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
