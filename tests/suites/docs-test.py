#!/usr/bin/env python3
"""Runs every shell block of README.md and BUILDING.md and every example of
the manual page, taken from the files themselves, as written, in a scratch
folder of logs, and checks what each block's text promises.

A block that cannot run here is marked just before it: in the Markdown
files by an HTML comment `<!-- not run: REASON -->` (or `<!-- run in a copy
of the source tree -->` for the set-up, which builds), in the manual page by
a `.\\" not run: REASON` line. Every other block runs, in document order, in
one folder per document, with the installed plovex first on PATH, under
`bash -e -o pipefail`; a block that fails fails the test, unless it is
marked `<!-- exits N: REASON -->` and ends with status N. After each block:

- every output it wrote (`*.clf`, compressed or not) holds the bytes of a
  direct conversion of its log (the log of the same name, else one of the
  folder's), as the options of the plovex command that wrote it ask
  (`--strict`, `--zone=`, `--lf`, applied here to the direct conversion);
- a block that reads the folder `logs/` wrote the output of every log there
  of the kind it reads (plain or `.gz`), upper-case, spaced names included;
- a block that reads the folder `rotated/` (as logrotate and a backup leave
  it: 24 files, compressed, archived, cut short, named in any case, and
  the server's error log) wrote `x.clf.gz` for every file `x` there but
  the error log, each the conversion of the logs in
  it, or `access.clf`, the series from `access.log.14.gz` down to
  `access.log` in that order; its console names the file that is cut short,
  and holds no CR when it tags its lines;
- no summary on its console is followed by a stray tag after its CR;
- each analyzer it ran counts what README's table says of the sample.

Exits 77 when a tool the blocks call is missing.

    python3 tests/suites/docs-test.py BUILD
"""
import gzip
import lzma
import os
import re
import bz2
import io
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SKIPPED = 77
TOOLS = ["goaccess", "webalizer", "analog", "lnav", "parallel", "xz", "zstd", "zip", "unzip", "perl"]
AWSTATS = Path("/usr/lib/cgi-bin/awstats.pl")
NOT_RUN = re.compile(r"not run: (.+)")
EXITS = re.compile(r"exits (\d+): (.+)")
IN_A_COPY = "run in a copy of the source tree"
INVOKED = {"goaccess": r"^goaccess ", "analog": r"^analog ", "awstats": r"awstats\.pl ",
           "webalizer": r"^webalizer ", "lnav": r"^lnav "}
# A log's name: its stem, then .log or .LOG, compressed or not; an output's
# ends in .clf, compressed or not.
LOG_NAME = re.compile(r"^(.+)\.(log|LOG)(\.gz|\.xz|\.zst|\.ZIP)?$")
OUTPUT_NAME = re.compile(r"\.clf(\.gz|\.xz|\.zst)?$")
COMPRESSIONS = ("", ".gz", ".xz", ".zst")
# A plovex command of a block: its options, its input and its output.
WRITES = re.compile(r"plovex((?: --[a-z]+(?:=[+-]?\d{4})?)*) +(\S+) +(\S+)")
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug", b"Sep", b"Oct", b"Nov", b"Dec"]


class Block:
    def __init__(self, where, code, mark):
        self.where, self.code, self.mark = where, code, mark


def readme_blocks(text):
    """The ```sh fences, each with the HTML comment that stands before it."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        fence = re.match(r"^(\s*)```(\S*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        indent, language, start = fence.group(1), fence.group(2), i
        i += 1
        body = []
        while not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][len(indent):])
            i += 1
        i += 1
        if language != "sh":
            continue
        before = lines[start - 1].strip()
        comment = re.fullmatch(r"<!--\s*(.*?)\s*-->", before)
        blocks.append(Block(f"README.md:{start + 1}", "\n".join(body) + "\n",
                            comment.group(1) if comment else None))
    return blocks


def unescape_roff(line):
    return line.replace("\\e", "\\").replace("\\(aq", "'").replace("\\&", "").replace("\\-", "-")


def man_blocks(text):
    """The commands of EXAMPLES: a .Dl line or a literal display of `$ ` lines."""
    lines = text.split("\n")
    start = lines.index(".Sh EXAMPLES")
    blocks, i = [], start + 1
    while i < len(lines) and not lines[i].startswith(".Sh "):
        mark = None
        comment = re.match(r'^\.\\"\s*(.*)$', lines[i - 1])
        if comment:
            mark = comment.group(1)
        if lines[i].startswith(".Dl $ "):
            blocks.append(Block(f"man/plovex.1:{i + 1}", unescape_roff(lines[i][len(".Dl $ "):]) + "\n", mark))
        elif lines[i].startswith(".Bd -literal"):
            first, body = i, []
            i += 1
            while lines[i] != ".Ed":
                body.append(unescape_roff(lines[i]))
                i += 1
            if body and body[0].startswith("$ "):
                commands = [line[2:] if line.startswith("$ ") else line for line in body]
                blocks.append(Block(f"man/plovex.1:{first + 1}", "\n".join(commands) + "\n", mark))
        i += 1
    return blocks


def analyzer_table(readme):
    """README's counts of the sample, by analyzer: the numbers of its row."""
    table = {}
    heading = readme.find("What each analyzer makes of the sample log")
    if heading < 0:
        return table
    section = readme[heading:]
    for row in re.findall(r"^\| (\w+)[^|]*\|(.*)\|$", section, re.M):
        if row[0] != "analyzer":
            table[row[0].lower()] = [int(n) for n in re.findall(r"\d+", row[1])]
        if len(table) == 5:
            break
    return table


def read_log(path):
    data = path.read_bytes()
    if path.name.endswith(".gz"):
        return gzip.decompress(data)
    if path.name.endswith(".xz"):
        return lzma.decompress(data)
    if path.name.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", str(path)], capture_output=True, check=True).stdout
    if path.name.endswith(".ZIP"):
        return subprocess.run(["unzip", "-p", str(path)], capture_output=True, check=True).stdout
    return data


def with_options(direct, options):
    """The direct conversion as `options` ask, line by line."""
    out = []
    zone = next((o[len("--zone="):].encode() for o in options if o.startswith("--zone=")), None)
    for line in direct.splitlines(keepends=True):
        if "--strict" in options:
            at = line.find(b" - - [") + len(b" - - [")
            slash = line.find(b"/", at)
            second = line.find(b"/", slash + 1) if slash >= 0 else -1
            if second >= 0:
                day, month = line[at:slash], line[slash + 1:second]
                if len(day) == 1 and day.isdigit():
                    day = b"0" + day
                if month.isdigit() and len(month) <= 2 and 1 <= int(month) <= 12:
                    month = MONTHS[int(month) - 1]
                line = line[:at] + day + b"/" + month + line[second:]
        if zone:
            line = line.replace(b" +0600] \"", b" " + zone + b"] \"", 1)
        if "--lf" in options and line.endswith(b"\r\n"):
            line = line[:-2] + b"\n"
        out.append(line)
    return b"".join(out)


def options_of(block, output):
    """The options of the block's plovex command that wrote `output`."""
    for options, _, target in WRITES.findall(block.code):
        if Path(target).name == output.name:
            return options.split()
    return []


class Scratch:
    """A folder of logs for one document's blocks, and their direct conversions."""

    def __init__(self, root, plovex, generate):
        self.root, self.plovex = root, plovex
        logs = root / "logs"
        logs.mkdir(parents=True)
        shutil.copy(REPO / "examples/sample.log", root / "access.log")

        def generated(size, seed):
            return subprocess.run([generate, str(size), str(seed)], capture_output=True, check=True).stdout

        (logs / "a.log").write_bytes((REPO / "examples/sample.log").read_bytes())
        (logs / "B.LOG").write_bytes(generated(20000, 7))
        (logs / "with space.log").write_bytes(generated(30000, 8))
        (logs / "c.log.gz").write_bytes(gzip.compress(generated(10000, 9)))
        (logs / "D.LOG.gz").write_bytes(gzip.compress(generated(12000, 10)))
        old = generated(40000, 11)
        (root / "old.log.gz").write_bytes(gzip.compress(old))
        (root / "old.log.xz").write_bytes(lzma.compress(old))
        (root / "old.log.zst").write_bytes(subprocess.run(["zstd", "-q", "-c"], input=old, capture_output=True,
                                                          check=True).stdout)
        (root / "OLD.LOG").write_bytes(old)
        subprocess.run(["zip", "-q", "-X", "-m", "OLD.LOG.ZIP", "OLD.LOG"], cwd=root, check=True)
        (root / "big.log").write_bytes(generated(3000000, 12))
        self.conversions = {}
        for log in sorted(p for p in root.rglob("*") if LOG_NAME.match(p.name)):
            self.conversions[log] = self.convert(read_log(log))
        self.conversions[REPO / "examples/sample.log"] = self.convert((REPO / "examples/sample.log").read_bytes())
        self.rotated = self.make_rotated(root / "rotated", generated)
        # The archives of the examples: 2019.clf and 2018.clf.gz hold their logs.
        shutil.copy(root / "rotated/logs-2019.tar.gz", root / "logs-2019.tar.gz")
        shutil.copy(root / "rotated/logs-2018.zip", root / "LOGS-2018.ZIP")
        self.conversions[root / "2019.log"] = self.rotated["logs-2019.tar.gz"]
        self.conversions[root / "2018.log"] = self.rotated["logs-2018.zip"]

    def make_rotated(self, folder, generated):
        """A folder as logrotate and a backup leave it, and the conversion of
        each file: of its text, or of its archive's files one after another."""
        folder.mkdir()
        expected = {}

        def put(name, data, texts):
            (folder / name).write_bytes(data)
            expected[name] = b"".join(self.convert(text) for text in texts)

        def zstd(data):
            return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout

        for name, seed in [("access.log", 1), ("access.log.1", 2)]:
            text = generated(30000, seed)
            put(name, text, [text])
        for number in range(2, 15):
            text = generated(20000, 10 + number)
            put(f"access.log.{number}.gz", gzip.compress(text), [text])
        for number, compress in [(1, zstd), (2, zstd), (3, bz2.compress), (4, bz2.compress)]:
            text = generated(20000, 40 + number)
            put(f"other.log.{number}.{'zst' if compress is zstd else 'bz2'}", compress(text), [text])
        days = [generated(10000, 50 + day) for day in range(1, 6)]
        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode="w:gz") as tar:
            for day, text in enumerate(days, 1):
                member = tarfile.TarInfo(f"2019-0{day}.log")
                member.size = len(text)
                tar.addfile(member, io.BytesIO(text))
        put("logs-2019.tar.gz", archive.getvalue(), days)
        days = [generated(10000, 60 + day) for day in range(1, 4)]
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zip_file:
            for day, text in enumerate(days, 1):
                zip_file.writestr(f"2018-0{day}.log", text)
        put("logs-2018.zip", archive.getvalue(), days)
        for name, seed, compress in [("ACCESS96.LOG", 70, None), ("OLD.LOG.GZ", 71, gzip.compress)]:
            text = generated(30000, seed)
            put(name, compress(text) if compress else text, [text])
        # The server's error log, which the every-file recipes leave out.
        (folder / "error.log").write_bytes(b"[Mon Jan 08 00:00:00 1996] [error] File does not exist: /x\n")
        # Cut short: its output is whole lines of its text's conversion.
        text = generated(40000, 44)
        put("broken.log.gz", gzip.compress(text)[:5000], [text])
        return expected

    def convert(self, log):
        with tempfile.TemporaryDirectory() as folder:
            source, target = Path(folder, "in.log"), Path(folder, "out.clf")
            source.write_bytes(log)
            subprocess.run([self.plovex, str(source), str(target)], capture_output=True, check=True)
            return target.read_bytes()

    def source_of(self, output):
        stem = OUTPUT_NAME.sub("", output.name)
        def named(log):  # x.log gives x.clf or x.log.clf
            name = LOG_NAME.match(log.name)
            return stem in (name.group(1), f"{name.group(1)}.{name.group(2)}")
        return next((log for log in self.conversions if log.parent == output.parent and named(log)), None)


def snapshot(root):
    return {p: (s.st_mtime_ns, s.st_size, s.st_ino) for p in root.rglob("*") if p.is_file()
            for s in [p.stat()]}


def main():
    build = Path(sys.argv[1]).resolve()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None] + ([] if AWSTATS.exists() else ["awstats"])
    if missing:
        print(f"missing: {' '.join(missing)} (bash scripts/setup-machine.sh ci)", file=sys.stderr)
        return SKIPPED
    readme = (REPO / "README.md").read_text()
    table = analyzer_table(readme)
    failures = []

    def fail(block, what):
        failures.append(f"{block.where}: {what}")
        print(f"FAIL: {block.where}: {what}")

    with tempfile.TemporaryDirectory() as top:
        top = Path(top)
        # The recipes call plovex as installed (README's Install, into a scratch prefix).
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(top / "usr")], capture_output=True,
                       check=True)
        env = dict(os.environ, PATH=f"{top / 'usr/bin'}:{os.environ['PATH']}", HOME=str(top / "home"))
        (top / "home").mkdir()
        generate = str(build / "generate-log")
        for document, blocks in [("README.md", readme_blocks(readme)),
                                 ("BUILDING.md", readme_blocks((REPO / "BUILDING.md").read_text())),
                                 ("man/plovex.1", man_blocks((REPO / "man/plovex.1").read_text()))]:
            scratch = Scratch(top / document.replace("/", "-"), str(top / "usr/bin/plovex"), generate)
            for number, block in enumerate(blocks):
                not_run = NOT_RUN.fullmatch(block.mark or "")
                if not_run:
                    print(f"skipped: {block.where}: {not_run.group(1)}")
                    continue
                exits = EXITS.fullmatch(block.mark or "")
                status = int(exits.group(1)) if exits else 0
                if block.mark not in (None, IN_A_COPY) and not exits:
                    fail(block, f"unknown mark before the block: {block.mark!r}")
                    continue
                folder = scratch.root
                if block.mark == IN_A_COPY:
                    folder = top / f"source-{number}"
                    shutil.copytree(REPO, folder, ignore=shutil.ignore_patterns("build*", ".git"))
                script = top / f"block-{number}.sh"
                script.write_text(block.code)
                before = snapshot(folder)
                run = subprocess.run(["bash", "-e", "-o", "pipefail", str(script)], cwd=folder, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
                console = run.stdout + run.stderr
                print(f"ran: {block.where} (status {run.returncode})")
                if run.returncode != status:
                    fail(block, f"status {run.returncode}, not {status}:\n{block.code}"
                         f"{console.decode(errors='replace')[-2000:]}")
                    continue
                after = snapshot(folder)
                changed = {p for p in after if before.get(p) != after[p]}
                checked = check_rotated(block, scratch, changed, console, fail)
                check_outputs(block, scratch, changed - checked, fail)
                check_folder(block, scratch, changed, fail)
                if re.search(rb"processed\.\r[^\n]", console):
                    fail(block, "a summary is followed by more text after its CR (a stray tag)")
                check_analyzers(block, console, changed, table, fail)
                if block.mark == IN_A_COPY:
                    check_sample_statement(block, readme, console, fail)
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("every block ran and kept its promises")
    return 0


def check_outputs(block, scratch, changed, fail):
    for output in sorted(p for p in changed if OUTPUT_NAME.search(p.name)):
        got = read_log(output)
        source = scratch.source_of(output)
        candidates = [scratch.conversions[source]] if source else list(scratch.conversions.values())
        options = options_of(block, output)
        candidates = [with_options(c, options) for c in candidates]
        if got not in candidates:
            fail(block, f"{output.name} is not the direct conversion of {source.name if source else 'any log'}"
                 f"{' with ' + ' '.join(options) if options else ''}")


def check_rotated(block, scratch, changed, console, fail):
    """The outputs of a block that reads rotated/, checked; returns them."""
    if "rotated" not in block.code:
        return set()
    folder = scratch.root / "rotated"
    checked = set()
    if ".clf.gz" in block.code and "access.clf" not in block.code:
        for name, conversion in scratch.rotated.items():
            output = folder / f"{name}.clf.gz"
            checked.add(output)
            if output not in changed:
                fail(block, f"no output written for rotated/{name}")
                continue
            got = gzip.decompress(output.read_bytes())
            whole = got == conversion
            if name == "broken.log.gz":  # cut short: whole lines of its conversion
                whole = got != b"" and conversion.startswith(got) and got.endswith(b"\r\n")
            if not whole:
                fail(block, f"rotated/{name}.clf.gz is not the conversion of its logs")
        if (folder / "error.log.clf.gz").exists():
            fail(block, "rotated/error.log, not an access log, was converted")
        if b"plovex: rotated/broken.log.gz: " not in console:
            fail(block, "the reason for rotated/broken.log.gz does not name it")
        if "--tag" in block.code and b"\r" in console:
            fail(block, "the tagged console holds a CR")
    if "access.clf" in block.code:
        output = scratch.root / "access.clf"
        checked.add(output)
        series = ["access.log"] + [f"access.log.{n}" + (".gz" if n > 1 else "") for n in range(1, 15)]
        if output not in changed or output.read_bytes() != b"".join(scratch.rotated[n] for n in reversed(series)):
            fail(block, "access.clf is not the series converted oldest first")
    return checked


def check_folder(block, scratch, changed, fail):
    if not re.search(r"(^|\s)logs(/|\s|$)", block.code, re.M):
        return
    compression = ".gz" if ".gz" in block.code else None
    for log in sorted((scratch.root / "logs").iterdir()):
        name = LOG_NAME.match(log.name)
        written = name is None or any(log.with_name(stem + ".clf" + c) in changed for c in COMPRESSIONS
                                      for stem in (name.group(1), f"{name.group(1)}.{name.group(2)}"))
        if name and name.group(3) == compression and not written:
            fail(block, f"no output written for {log.relative_to(scratch.root)}")


def check_analyzers(block, console, changed, table, fail):
    text = console.decode(errors="replace")
    found = {}
    for report in changed:
        if report.suffix != ".html":
            continue
        html = report.read_text(errors="replace")
        if '"valid_requests":' in html:
            found["goaccess"] = [int(re.search(rf'"{key}": *(\d+)', html).group(1))
                                 for key in ("valid_requests", "total_requests", "failed_requests")]
        successful = re.search(r"Successful requests:</span> *(\d+)", html)
        if successful:
            corrupt = re.search(r"Corrupt logfile lines:</span> *(\d+)", html)
            found["analog"] = [int(successful.group(1)), int(corrupt.group(1)) if corrupt else 0]
    if re.search(INVOKED["awstats"], block.code):
        numbers = {key: re.search(pattern, text) for key, pattern in [
            ("new", r"Found (\d+) new qualified"), ("parsed", r"Parsed lines in file: (\d+)"),
            ("corrupted", r"Found (\d+) corrupted"), ("dropped", r"Found (\d+) dropped")]}
        found["awstats"] = [int(m.group(1)) if m else -1 for m in numbers.values()]
    webalizer = re.search(r"^(\d+) records \((\d+) ignored, (\d+) bad\)", text, re.M)
    if re.search(INVOKED["webalizer"], block.code, re.M):
        found["webalizer"] = [int(webalizer.group(n)) for n in (1, 3, 2)] if webalizer else [-1]
    if "lnav -n" in block.code:
        count = re.search(r"count\(\*\)\s*\n\s*(\d+)", text)
        found["lnav"] = [int(count.group(1))] if count else [-1]
    for analyzer, called in INVOKED.items():
        if re.search(called, block.code, re.M) and analyzer not in found:
            fail(block, f"{analyzer} ran but left no report of its counts")
    for analyzer, counts in found.items():
        if counts != table.get(analyzer):
            fail(block, f"{analyzer} counts {counts}, README's table says {table.get(analyzer)}")
        else:
            print(f"  {analyzer}: {counts}, as README's table says")


def check_sample_statement(block, readme, console, fail):
    stated_lines = re.search(r"The sample holds (\d+) lines", readme)
    summary = re.search(r"`(\d+ logfile lines processed\.)`", readme)
    if not stated_lines or not summary:
        fail(block, "README does not say how many lines the sample holds and what its summary is")
        return
    lines = (REPO / "examples/sample.log").read_bytes().count(b"\n")
    if int(stated_lines.group(1)) != lines:
        fail(block, f"README says the sample holds {stated_lines.group(1)} lines; it holds {lines}")
    if summary.group(1).encode() + b"\r\n" not in console:
        fail(block, f"the set-up did not end with README's {summary.group(1)!r}")


if __name__ == "__main__":
    sys.exit(main())
