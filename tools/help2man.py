#!/usr/bin/env python3
"""Makes a manual page (roff, man macros) from a program's own --help and
--version, so that the page says what the program says.

    tools/help2man.py PROGRAM OUTPUT [--section 1] [--name TEXT] [--see-also TEXT]

How the help text is read:
  - blocks are separated by blank lines;
  - a block whose first line begins with "usage:" is the SYNOPSIS, one form
    per line; option lines right after the forms, in the same block, are the
    OPTIONS;
  - a line at the left margin ending in ":" ("Options:", "Exit status:",
    "Environment:", "Files:", ...) heads a section of that name in capitals;
    the indented blocks after it belong to it;
  - in a section, a line indented as the first entry begins an entry: its
    term, two or more blanks, its description; a line indented further
    continues the description. Any entry that begins with a dash is an
    option. A section whose entries have no descriptions is shown as typed
    (examples, commands). Lines less indented than its entries, right after
    them, close the section as a paragraph of its own;
  - any other block at the left margin is a paragraph of the DESCRIPTION,
    whose first sentence also makes the NAME line (unless --name is given).

The sections come in the order of man-pages(7), whatever the help's order:
NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXIT STATUS, ENVIRONMENT, FILES,
EXAMPLES, SEE ALSO (from --see-also); any other section after OPTIONS.
The date in the header is SOURCE_DATE_EPOCH's when it is set, else today's.
"""

import argparse
import datetime
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w\\-])(--?[A-Za-z0-9][A-Za-z0-9-]*)")
METAVAR = re.compile(r"\b([A-Z][A-Z0-9_]*)\b")


def run(program, flag):
    env = dict(os.environ, LC_ALL="C")
    result = subprocess.run([program, flag], capture_output=True, text=True, env=env, check=False)
    if result.returncode != 0:
        sys.exit(f"help2man: '{program} {flag}' ended with status {result.returncode}:\n"
                 f"{result.stderr}")
    return result.stdout


def escape(text):
    """Text for roff: backslashes shown, option dashes as ASCII minus signs."""
    text = text.replace("\\", "\\e")
    return OPTION.sub(lambda m: m.group(1).replace("-", "\\-"), text)


def literal(text):
    """A line shown as typed (a command): every dash an ASCII minus sign."""
    return line(text.replace("\\", "\\e").replace("-", "\\-"))


def line(text):
    """One input line of running text: a leading dot or quote is not a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def option_term(term):
    """-d, --dir DIR  ->  bold options, italic placeholders."""
    def word(token):
        if token.startswith("-"):
            name, eq, value = token.partition("=")
            out = "\\fB" + escape(name) + "\\fR"
            if eq:
                out += "=" + METAVAR.sub(r"\\fI\1\\fR", escape(value))
            return out
        return METAVAR.sub(r"\\fI\1\\fR", escape(token))
    return re.sub(r"[^\s,|\[\]]+", lambda m: word(m.group(0)), term)


def indent_of(text):
    return len(text) - len(text.lstrip(" "))


def is_heading(text):
    """A short line at the margin that ends in a colon: "Options:", "Exit status:"."""
    words = text[:-1].split()
    return indent_of(text) == 0 and text.endswith(":") and 1 <= len(words) <= 3 and \
        text[:1].isupper()


def parse(help_text):
    """(synopsis forms, description paragraphs, [(section, entries or literal lines)])."""
    blocks, block = [], []
    for raw in help_text.expandtabs().splitlines():
        if raw.strip():
            block.append(raw.rstrip())
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)

    synopsis, description, sections = [], [], []
    current = None
    for block in blocks:
        first = block[0]
        if not synopsis and not sections and not description and \
                first.lower().startswith("usage:"):
            # Options listed right under the forms, with no heading of their
            # own (vk2200-sim's help), are the OPTIONS section.
            rest = next((i for i, b in enumerate(block) if re.match(r" {1,4}-", b)), len(block))
            synopsis = [first[len("usage:"):].strip()] + [b.strip() for b in block[1:rest]]
            if rest < len(block):
                current = ["OPTIONS", block[rest:]]
                sections.append(current)
            continue
        if is_heading(first):
            current = [first[:-1].strip().upper(), []]
            sections.append(current)
            current[1].extend(block[1:])
            continue
        if indent_of(first) > 0 and current is not None:
            current[1].extend(block)
            continue
        current = None
        if indent_of(first) > 0:
            description.append(("literal", [b.strip() for b in block]))
        else:
            description.append(("text", " ".join(b.strip() for b in block)))

    parsed = []
    for name, lines in sections:
        entries, step, closing = [], None, []
        for text in lines:
            if not text:
                continue
            depth = indent_of(text)
            if step is None:
                step = depth
            if closing or (depth < step and entries):
                closing.append(text.strip())
                continue
            if depth > step and entries:
                entries[-1][1].append(text.strip())
                continue
            term, *rest = re.split(r" {2,}", text.strip(), maxsplit=1)
            entries.append((term, rest))
        if entries and not any(desc for _, desc in entries):
            parsed.append((name, ("literal", [term for term, _ in entries]), " ".join(closing)))
        else:
            parsed.append((name, ("entries", entries), " ".join(closing)))
    parsed.sort(key=lambda section: section_rank(section[0]))
    return synopsis, description, parsed


ORDER = ["OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]


def section_rank(name):
    """Where a section of the help goes among the page's: man-pages(7)'s order."""
    return ORDER.index(name) if name in ORDER else 0.5


def sentences(text):
    """One sentence a line, as roff wants them: it then spaces them as sentences."""
    return re.split(r"(?<=[.!?])\s+(?=[A-Z])", text)


def name_line(description, program):
    for kind, text in description:
        if kind == "text":
            sentence = re.split(r"(?<=\.)\s", text, maxsplit=1)[0].rstrip(".")
            return sentence[:1].lower() + sentence[1:]
    return program


def roff(help_text, version_text, section, summary, see_also=""):
    synopsis, description, sections = parse(help_text)
    program = synopsis[0].split()[0] if synopsis else "program"
    program = os.path.basename(program)
    version = version_text.strip().splitlines()[0] if version_text.strip() else program
    program_name = escape(program).replace("-", "\\-")
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch \
        else datetime.datetime.now(datetime.timezone.utc)

    out = [f'.\\" Made by tools/help2man.py from "{program} --help"; do not edit.',
           f'.TH "{program.upper()}" "{section}" "{when:%Y-%m-%d}" "{version}" "User Commands"',
           ".SH NAME",
           f"{program_name} \\- {escape(summary or name_line(description, program))}"]
    if synopsis:
        out.append(".SH SYNOPSIS")
        out.append(".nh")
        out.append(".ad l")
        for i, form in enumerate(synopsis):
            if i:
                out.append(".br")
            words = form.split(None, 1)
            out.append(".B " + escape(words[0]).replace("-", "\\-"))
            if len(words) > 1:
                out.append(line(option_term(words[1])))
        out.append(".ad")
        out.append(".hy")
    if description:
        out.append(".SH DESCRIPTION")
        for kind, content in description:
            if kind == "text":
                out.append(".PP")
                out.extend(line(escape(sentence)) for sentence in sentences(content))
            else:
                out.extend([".PP", ".RS", ".nf"] + [literal(c) for c in content] +
                           [".fi", ".RE"])
    for name, (kind, content), closing in sections:
        out.append(f'.SH "{name}"')
        if kind == "literal":
            out.extend([".PP", ".RS", ".nf"] + [literal(c) for c in content] + [".fi", ".RE"])
        else:
            for term, desc in content:
                out.append(".TP")
                if term.startswith("-"):
                    out.append(line(option_term(term)))
                else:
                    out.append(line("\\fB" + escape(term) + "\\fR"))
                if desc:
                    out.extend(line(escape(sentence)) for sentence in sentences(" ".join(desc)))
        if closing:
            out.append(".PP")
            out.extend(line(escape(sentence)) for sentence in sentences(closing))
    if see_also:
        out.append('.SH "SEE ALSO"')
        out.append(line(escape(see_also)))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("output")
    parser.add_argument("--section", default="1")
    parser.add_argument("--name", default="", help="the NAME line's text (default: from the help)")
    parser.add_argument("--see-also", default="", help="the SEE ALSO section's text")
    args = parser.parse_args()
    page = roff(run(args.program, "--help"), run(args.program, "--version"), args.section,
                args.name, args.see_also)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
