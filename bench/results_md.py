"""RESULTS.md is written by several benchmark steps, each owning some of its
sections ("## " headings). merge() puts a step's text into the file: its
sections replace those of the same heading where they stand, new ones go at
the end, and the sections of the other steps stay as they are. Text before
the first section (the title and the machine line) replaces the file's own
only when the step brings some."""


def split(text):
    """(preamble, [(heading, body)]) of a Markdown text; a body runs up to the
    next "## " heading and includes its own heading line."""
    preamble, sections = [], []
    for line in text.splitlines(keepends=True):
        if line.startswith("## "):
            sections.append((line.rstrip("\n"), [line]))
        elif sections:
            sections[-1][1].append(line)
        else:
            preamble.append(line)
    return "".join(preamble), [(h, "".join(b)) for h, b in sections]


def merge(path, text):
    try:
        with open(path) as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    old_pre, old_sections = split(old)
    new_pre, new_sections = split(text)
    new = dict(new_sections)
    merged = [(h, new.pop(h, b)) for h, b in old_sections]
    merged += [(h, b) for h, b in new_sections if h in new]
    parts = [new_pre if new_pre.strip() else old_pre] + [b for _, b in merged]
    # One blank line between sections, one line feed at the end.
    out = "\n\n".join(p.strip("\n") for p in parts if p.strip()) + "\n"
    with open(path, "w") as f:
        f.write(out)
