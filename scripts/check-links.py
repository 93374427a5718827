#!/usr/bin/env python3
"""Checks the relative links of the repository's Markdown: README.md and docs/*.md.

Every link [text](target), image ![alt](target) and reference definition [name]: target outside
code blocks and inline code, whose target is not an address with a scheme (http:, https:,
mailto: ...), must name a file or folder of the repository, relative to the Markdown file that
holds it. A target with #anchor must name a heading of that Markdown file by its GitHub anchor
(lower case, punctuation other than "-" and "_" dropped, each space a "-", a repeated anchor
numbered -1, -2 ...); "#anchor" alone names a heading of the file itself.

    scripts/check-links.py [ROOT [FILE...]]

ROOT is the repository (default: the folder above this script); FILEs, relative to ROOT, replace
the default list. Prints each broken link as FILE:LINE: target: reason and exits 1 if there is one.
"""
import pathlib
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
LIST_ITEM = re.compile(r"^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:\s|$)")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:\s+(.*?))?(?:\s+#+)?\s*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)", re.DOTALL)
# [text](target "title"): the text may hold one level of brackets; the target may be <bracketed>.
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)"
                         r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
HTML_ANCHOR = re.compile(r"<a\s[^>]*\b(?:name|id)\s*=\s*\"([^\"]+)\"", re.IGNORECASE)
LINE_ANCHOR = re.compile(r"^L\d+(?:-L\d+)?$")


def prose_lines(text):
    """Yields (line number, line, is_prose) for every line: false inside fenced or indented code."""
    fence = None
    in_list = False
    previous_blank = True
    in_indented_code = False
    for number, line in enumerate(text.splitlines(), 1):
        blank = not line.strip()
        if fence:
            match = FENCE.match(line)
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and not line.strip()[len(match.group(1)):].strip():
                fence = None
            yield number, line, False
            previous_blank = False
            continue
        match = FENCE.match(line)
        if match:
            fence = match.group(1)
            in_indented_code = False
            yield number, line, False
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        if not blank and indented and (in_indented_code or (previous_blank and not in_list)):
            in_indented_code = True
            yield number, line, False
            previous_blank = False
            continue
        if not blank:
            in_indented_code = False
            if LIST_ITEM.match(line):
                in_list = True
            elif previous_blank and not indented:
                in_list = False
        yield number, line, True
        previous_blank = blank


def without_code_spans(text):
    """The text with each inline code span replaced by a neutral word, its line breaks kept."""
    return CODE_SPAN.sub(lambda m: "code" + "\n" * m.group(0).count("\n"), text)


def heading_text(raw):
    """The rendered text of a heading's Markdown: link texts, code without backticks, no tags."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), raw)
    text = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text.strip()


def slug(text):
    """GitHub's anchor of a heading text."""
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


def anchors_of(path):
    """Every anchor that the Markdown file gives its headings (and its explicit HTML anchors)."""
    anchors = set()
    seen = {}
    previous = None
    for _, line, prose in prose_lines(path.read_text(encoding="utf-8", errors="replace")):
        if not prose:
            previous = None
            continue
        raw = None
        match = ATX_HEADING.match(line)
        if match:
            raw = match.group(2) or ""
        elif previous is not None and SETEXT_UNDERLINE.match(line) and not LIST_ITEM.match(previous):
            raw = previous
        if raw is not None:
            base = slug(heading_text(raw))
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else f"{base}-{count}")
            previous = None
        else:
            previous = line if line.strip() and not line.startswith("    ") else None
        for name in HTML_ANCHOR.findall(line):
            anchors.add(name)
    return anchors


def paragraphs(text):
    """Yields (first line number, text) of each run of prose lines that a link may span: a
    paragraph or list item; every table row, heading and reference definition stands alone."""
    block, start = [], 0
    for number, line, prose in prose_lines(text):
        alone = prose and (line.lstrip().startswith("|") or ATX_HEADING.match(line)
                           or REFERENCE_DEFINITION.match(line))
        if not prose or not line.strip() or alone or LIST_ITEM.match(line):
            if block:
                yield start, "\n".join(block)
            block = []
            if alone:
                yield number, line
            elif prose and line.strip():
                block, start = [line], number
            continue
        if not block:
            start = number
        block.append(line)
    if block:
        yield start, "\n".join(block)


def link_targets(text):
    """Yields (line number, target) of every link of the Markdown text outside code."""
    for start, block in paragraphs(text):
        plain = without_code_spans(block)
        match = REFERENCE_DEFINITION.match(plain)
        if match:
            yield start, match.group(1)
            continue
        for match in INLINE_LINK.finditer(plain):
            yield start + plain.count("\n", 0, match.start()), match.group(2)


def check_file(root, path, anchor_cache):
    """The broken links of one Markdown file, as (line, target, reason)."""
    broken = []
    for number, target in link_targets(path.read_text(encoding="utf-8", errors="replace")):
        shown = target
        if target.startswith("<") and target.endswith(">"):
            target = target[1:-1]
        if not target or SCHEME.match(target):
            continue
        location, _, anchor = target.partition("#")
        location = urllib.parse.unquote(location)
        if location:
            resolved = (path.parent / location).resolve()
            if resolved != root and root not in resolved.parents:
                broken.append((number, shown, "outside the repository"))
                continue
            if not resolved.exists():
                broken.append((number, shown, "no such file or folder"))
                continue
        else:
            resolved = path
        if not anchor and "#" not in target:
            continue
        anchor = urllib.parse.unquote(anchor)
        if resolved.is_dir():
            broken.append((number, shown, "an anchor on a folder"))
        elif resolved.suffix.lower() != ".md":
            if not LINE_ANCHOR.match(anchor):
                broken.append((number, shown, "an anchor on a file that is not Markdown"))
        else:
            if resolved not in anchor_cache:
                anchor_cache[resolved] = anchors_of(resolved)
            if anchor not in anchor_cache[resolved]:
                broken.append((number, shown, f"no heading with the anchor #{anchor} in "
                                               f"{resolved.relative_to(root)}"))
    return broken


def markdown_files(argv):
    """The repository and the Markdown files that the command line [ROOT [FILE...]] names."""
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent).resolve()
    if len(argv) > 2:
        return root, [root / name for name in argv[2:]]
    return root, [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def main(argv):
    root, files = markdown_files(argv)
    found = 0
    anchor_cache = {}
    for path in files:
        if not path.is_file():
            print(f"{path.relative_to(root) if root in path.parents else path}: no such Markdown file")
            found += 1
            continue
        for number, target, reason in check_file(root, path.resolve(), anchor_cache):
            print(f"{path.relative_to(root)}:{number}: {target}: {reason}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
