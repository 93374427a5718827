#!/usr/bin/env python3
"""scripts/check-docs-input.py on Markdown of its own: an ffmpeg that would read the lines after it
in its block is reported with its file and line and makes the run fail; one that gives -nostdin,
reads the pipe, ends its block, or is no command (prose, a sample output) passes."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-docs-input.py"

# (a fenced block's lines, the line of the block reported, or None when it passes)
CASES = [
    (["ffmpeg -v error -i in.mp4 out.png", "echo done"], 1),
    (["ffmpeg -nostdin -v error -i in.mp4 out.png", "echo done"], None),
    (["echo first", "ffmpeg -v error -i in.mp4 out.png"], None),
    (["ffmpeg -v error -i in.mp4 out.png", "# a comment, no command", ""], None),
    (["ffmpeg -v error -i in.mp4 -c copy out.ts & pid=$!", "kill $pid"], 1),
    (["FFREPORT=1 ffmpeg -v error -i in.mp4 out.png", "echo done"], 1),
    (["x=1; ffmpeg -v error -i in.mp4 out.png", "echo done"], 1),
    (["frames=$(ffmpeg -v error -i in.mp4 -f null - 2>&1)", "echo $frames"], 1),
    (["for f in *.mp4; do ffmpeg -v error -i $f $f.png; done", "ls"], 1),
    (["check() {", "  true && ffmpeg -v error -i in.png \\", "    -f rawvideo - | od -An", "}", "check"], 2),
    (["cat in.y4m | ffmpeg -v error -i - out.mp4", "echo done"], None),
    (["run 1: handlers 3.4 s, ffmpeg 3.8 s", "ratio 0.89"], None),
]


def run(root):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class InputCheckerFindsCommandsThatReadTheirInput(unittest.TestCase):
    def make_repository(self, folder, cases):
        """README.md with each case's block after a line of prose; the lines expected reported."""
        root = pathlib.Path(folder)
        (root / "docs").mkdir()
        lines, expected = ["# The readme", ""], []
        for block, reported in cases:
            lines += ["Prose that names `ffmpeg -i` and ffmpeg -i in passing.", "", "```sh"]
            if reported:
                expected.append(f"README.md:{len(lines) + reported}: ")
            lines += block + ["```", ""]
        (root / "README.md").write_text("\n".join(lines), encoding="utf-8")
        return root, expected

    def test_reports_each_ffmpeg_that_reads_the_lines_after_it(self):
        with tempfile.TemporaryDirectory() as folder:
            root, expected = self.make_repository(folder, CASES)
            code, output = run(root)
            self.assertEqual(code, 1, output)
            self.assertEqual([line[:len(prefix)] for line, prefix in zip(output, expected)], expected,
                             "\n".join(output))
            self.assertEqual(len(output), len(expected), "\n".join(output))

    def test_passes_when_no_command_reads_its_input(self):
        with tempfile.TemporaryDirectory() as folder:
            root, _ = self.make_repository(folder, [case for case in CASES if not case[1]])
            self.assertEqual(run(root), (0, []))

    def test_reads_indented_blocks_and_the_docs_files(self):
        with tempfile.TemporaryDirectory() as folder:
            root, _ = self.make_repository(folder, [])
            (root / "docs" / "area.md").write_text(textwrap.dedent("""\
                # Area

                    ffmpeg -v error -i in.mp4 out.png
                    echo done

                Prose.
                """), encoding="utf-8")
            code, output = run(root)
            self.assertEqual(code, 1)
            self.assertEqual([line.split(": ")[0] for line in output], ["docs/area.md:3"])


if __name__ == "__main__":
    unittest.main()
