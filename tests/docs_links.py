#!/usr/bin/env python3
"""The user documentation's links and section pointers.

Every relative link in README.md, docs/*.md and bench/README.md must lead to a file that exists,
every #anchor to a heading of that file (GitHub's anchors), and a pointer to a section ("see X",
"under X", "is said in X") must be a link, so that renaming a heading breaks a test rather than a
reader's search. The README stays short enough to read: under 300 lines.

    docs_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

README_MAX_LINES = 300

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(([^()\s]*(?:\([^()]*\)[^()\s]*)*)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
COMMENT = re.compile(r"<!--.*?-->", re.S)
VAGUE = re.compile(r"\b(?:see|said|is)\s+(?:above|below)\b", re.I)


def prose_lines(text):
    """(line number, line) outside fenced code and HTML comments."""
    text = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def plain(text):
    """A heading's or link's text as GitHub reads it: code spans and link targets dropped."""
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    text = LINK.sub(lambda m: m.group(1), text)
    return re.sub(r"[*_]{1,3}(\S.*?\S|\S)[*_]{1,3}", r"\1", text)


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces to '-'."""
    text = plain(heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path):
    """The heading texts of a file and the anchors GitHub gives them (a repeat gets -1, -2 ...)."""
    texts, anchors, seen = [], set(), {}
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        texts.append(plain(match.group(2)))
        base = anchor(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        anchors.add(base if count == 0 else f"{base}-{count}")
    return texts, anchors


def check_links(path, source, cache):
    faults = []
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        for match in LINK.finditer(CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)):
            target = match.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # http:, https:, mailto: are not ours to check
            file_part, _, fragment = target.partition("#")
            dest = (path.parent / file_part).resolve() if file_part else path.resolve()
            where = f"{path.relative_to(source)}:{number}"
            if not dest.exists():
                faults.append(f"{where}: link to {target}: no such file")
                continue
            if not fragment:
                continue
            if dest.suffix != ".md":
                faults.append(f"{where}: link to {target}: an anchor into a file that is not Markdown")
                continue
            if dest not in cache:
                cache[dest] = headings(dest)
            if fragment not in cache[dest][1]:
                faults.append(f"{where}: link to {target}: no heading with that anchor")
    return faults


def check_pointers(path, source, titles):
    """A section named in prose must be a link: quoted titles, or 'see/under TITLE' unlinked."""
    faults = []
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        where = f"{path.relative_to(source)}:{number}"
        bare = LINK.sub(lambda m: "\0" * len(m.group(0)), line)
        bare = CODE_SPAN.sub(lambda m: "\0" * len(m.group(0)), bare)
        if HEADING.match(line):
            continue
        for match in VAGUE.finditer(bare):
            faults.append(f"{where}: '{match.group(0)}': point at the section with a link")
        for match in re.finditer(r"\"([^\"]+)\"", bare):
            if match.group(1).strip().lower() in titles:
                faults.append(f"{where}: \"{match.group(1)}\" names a section: write it as a link")
        for match in re.finditer(r"\b(?i:see|under|in)\s+(?:the\s+)?([A-Z][^.,;:()\0]*)", bare):
            words = match.group(1).strip().lower()
            for title in titles:
                if len(title.split()) >= 2 and words.startswith(title):
                    faults.append(f"{where}: '{match.group(0).strip()}' names a section: write it as a link")
                    break
    return faults


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    files = [source / "README.md", *sorted((source / "docs").glob("*.md")), source / "bench" / "README.md"]
    faults = [f"{f.relative_to(source)}: missing" for f in files if not f.exists()]
    files = [f for f in files if f.exists()]
    cache = {f.resolve(): headings(f) for f in files}
    titles = {t.strip().lower() for texts, _ in cache.values() for t in texts}
    for path in files:
        faults += check_links(path, source, cache)
        faults += check_pointers(path, source, titles)
    readme = source / "README.md"
    if readme.exists():
        lines = len(readme.read_text(encoding="utf-8").splitlines())
        if lines >= README_MAX_LINES:
            faults.append(f"README.md: {lines} lines; it must stay under {README_MAX_LINES}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
