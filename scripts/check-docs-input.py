#!/usr/bin/env python3
"""Checks that the code blocks of the repository's Markdown (README.md and docs/*.md) run as pasted
into a shell: a command that reads keys from its input takes the lines after it, so every ffmpeg
of a block that is not the block's last command gives -nostdin (or reads its input from the pipe,
"-i -").

    scripts/check-docs-input.py [ROOT [FILE...]]

ROOT is the repository (default: the folder above this script); FILEs, relative to ROOT, replace
the default list. Prints each such ffmpeg as FILE:LINE: the command, and exits 1 if there is one.
"""
import importlib.util
import pathlib
import re
import sys

_spec = importlib.util.spec_from_file_location("check_links", pathlib.Path(__file__).with_name("check-links.py"))
check_links = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_links)

# ffmpeg where a shell runs a command (after assignments, a separator, "$(" or a keyword) with an
# option after it: not a word of a sample output.
FFMPEG = re.compile(r"(?:^|[;&|(]|\bdo|\bthen|\belse)\s*(?:\w+=\S*\s+)*ffmpeg\s+-")
READS_THE_PIPE = re.compile(r"\s-i\s+(?:-|pipe:0?)(?:\s|$)")


def blocks(text):
    """Yields the code blocks of the Markdown text, each a list of (line number, line)."""
    block = []
    for number, line, prose in check_links.prose_lines(text):
        if prose or check_links.FENCE.match(line):
            if block:
                yield block
            block = []
        else:
            block.append((number, line))
    if block:
        yield block


def commands(block):
    """The block's commands as (first line number, text), a line ending in "\\" joined to the next."""
    found, start, parts = [], None, []
    for number, line in block:
        if start is None:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            start = number
        parts.append(line.rstrip().removesuffix("\\"))
        if not line.rstrip().endswith("\\"):
            found.append((start, " ".join(parts)))
            start, parts = None, []
    if parts:
        found.append((start, " ".join(parts)))
    return found


def reading_input(text):
    """(line, command) of each ffmpeg that would read the lines after it."""
    found = []
    for block in blocks(text):
        runs = commands(block)
        for number, command in runs[:-1]:
            if FFMPEG.search(command) and "-nostdin" not in command and not READS_THE_PIPE.search(command):
                found.append((number, command.strip()))
    return found


def main(argv):
    root, files = check_links.markdown_files(argv)
    found = 0
    for path in files:
        for number, command in reading_input(path.read_text(encoding="utf-8", errors="replace")):
            print(f"{path.relative_to(root)}:{number}: {command}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
