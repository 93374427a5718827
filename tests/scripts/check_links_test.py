#!/usr/bin/env python3
"""scripts/check-links.py on a small repository of its own: the links that resolve pass, and each
broken one is reported with its file, line and reason, and makes the run fail."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-links.py"

GUIDE = textwrap.dedent("""\
    # The guide

    ## What it does (and why)?

    ## `Velmar` options

    ## Same

    ## Same

    Set-up heading
    ---

    <a name="kept-here"></a>

    ```
    ## Not a heading
    ```
    """)

# (link as written in README.md, broken: the reason's start, or None when it must resolve)
CASES = [
    ("[guide](docs/guide.md)", None),
    ("[folder](docs/)", None),
    ("[folder without slash](docs)", None),
    ("[punctuation](docs/guide.md#what-it-does-and-why)", None),
    ("[code in a heading](docs/guide.md#velmar-options)", None),
    ("[first of two](docs/guide.md#same)", None),
    ("[second of two](docs/guide.md#same-1)", None),
    ("[setext](docs/guide.md#set-up-heading)", None),
    ("[html anchor](docs/guide.md#kept-here)", None),
    ("[own heading](#the-readme)", None),
    ("[title](docs/guide.md \"The guide\")", None),
    ("[source line](tool.py#L3)", None),
    ("[web](https://example.com/missing.md)", None),
    ("[mail](mailto:someone@example.com)", None),
    ("ignored `[in code](docs/missing.md)` span", None),
    ("[missing file](docs/missing.md)", "no such file or folder"),
    ("[missing anchor](docs/guide.md#nothing-here)", "no heading with the anchor #nothing-here"),
    ("[third of two](docs/guide.md#same-2)", "no heading with the anchor #same-2"),
    ("[heading in code](docs/guide.md#not-a-heading)", "no heading with the anchor #not-a-heading"),
    ("[case matters](docs/guide.md#The-Guide)", "no heading with the anchor #The-Guide"),
    ("[own missing](#elsewhere)", "no heading with the anchor #elsewhere"),
    ("[up and out](../outside.md)", "outside the repository"),
    ("[anchor on code](tool.py#main)", "an anchor on a file that is not Markdown"),
    ("[anchor on folder](docs/#x)", "an anchor on a folder"),
]


def run(root):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class LinkCheckerFindsBrokenLinks(unittest.TestCase):
    def make_repository(self, folder, links):
        root = pathlib.Path(folder)
        (root / "docs").mkdir()
        (root / "docs" / "guide.md").write_text(GUIDE, encoding="utf-8")
        (root / "tool.py").write_text("print()\n", encoding="utf-8")
        lines = ["# The readme", ""]
        for link in links:
            lines += [link, ""]
        lines += ["    [indented code](docs/missing.md)", "", "```", "[fenced](docs/missing.md)", "```"]
        (root / "README.md").write_text("\n".join(lines) + "\n", encoding="utf-8")
        return root

    def test_reports_each_broken_link_with_its_line_and_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.make_repository(folder, [link for link, _ in CASES])
            code, output = run(root)
            expected = []
            for index, (link, reason) in enumerate(CASES):
                if reason:
                    target = link[link.index("](") + 2:-1]
                    expected.append((f"README.md:{3 + 2 * index}: {target}: ", reason))
            self.assertEqual(code, 1, output)
            self.assertEqual(len(output), len(expected), "\n".join(output))
            for line, (prefix, reason) in zip(output, expected):
                self.assertTrue(line.startswith(prefix + reason), f"{line!r} is not {prefix + reason!r}...")

    def test_passes_when_every_link_resolves(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.make_repository(folder, [link for link, reason in CASES if not reason])
            self.assertEqual(run(root), (0, []))

    def test_checks_the_links_of_docs_files_relative_to_them(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.make_repository(folder, [])
            (root / "docs" / "other.md").write_text(
                "# Other\n\n[back](../README.md#the-readme) [sibling](guide.md#same-1)\n"
                "[wrong base](docs/guide.md)\n", encoding="utf-8")
            self.assertEqual(run(root), (1, ["docs/other.md:4: docs/guide.md: no such file or folder"]))

    def test_follows_links_and_code_spans_across_the_lines_of_a_paragraph(self):
        with tempfile.TemporaryDirectory() as folder:
            root = self.make_repository(folder, [])
            (root / "docs" / "wrapped.md").write_text(
                "# Wrapped\n\nA paragraph with a [link\nsplit](guide.md#same) and a [broken\nlink\n"
                "here](guide.md#gone), a `code span\nwith [a link](missing.md)` in it.\n\n"
                "- an item with a [second\n  broken one](missing.md)\n", encoding="utf-8")
            self.assertEqual(run(root), (1, [
                "docs/wrapped.md:4: guide.md#gone: no heading with the anchor #gone in docs/guide.md",
                "docs/wrapped.md:9: missing.md: no such file or folder"]))


if __name__ == "__main__":
    unittest.main()
