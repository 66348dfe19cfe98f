#!/usr/bin/env python3
"""Writes the manual pages of korvane-cli and korvane-rtxd from the programs'
own --help (help2man for the page, a section per korvane-cli command made from
that command's --help), and copies the window's page.

usage: make_man_pages.py BIN_DIR SOURCE_DIR OUT_DIR
writes OUT_DIR/korvane.1, OUT_DIR/korvane-cli.1 and OUT_DIR/korvane-rtxd.1
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTION = re.compile(r"^  ((?:-\w,)?--?[A-Za-z0-9][\w-]*|[A-Z][A-Z0-9_]*)(?: (\S+(?: in \[[^]]*\])?(?: REQUIRED)?))?(?:\s+(.*))?$")


def roff(text):
    """Plain text as roff: backslashes, leading dots and quotes, hyphens of options."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith(".") or text.startswith("'"):
        text = "\\&" + text
    return text


def run_help(program, *args):
    return subprocess.run([program, *args, "--help"], check=True, capture_output=True, text=True).stdout


def command_section(cli, command):
    """The roff of one command: what it does, its usage, its options by group, its notes."""
    lines = run_help(cli, command).splitlines()
    out = []
    i = 0
    # The description up to the usage line.
    description = []
    while i < len(lines) and not lines[i].startswith("Usage:"):
        description.append(lines[i])
        i += 1
    usage = lines[i][len("Usage: "):] if i < len(lines) else "korvane-cli " + command
    i += 1
    out.append(".SS \"%s\"" % roff(command))
    out.append(".B %s" % roff(usage))
    out.append(".PP")
    out.append(roff(" ".join(description)))
    pending = None
    for line in lines[i:]:
        if not line.strip():
            continue
        if line.startswith("Run 'korvane-cli COMMAND --help'") or line.startswith("Exit codes:"):
            continue
        m = OPTION.match(line)
        if m and line.startswith("  ") and not line.startswith("   "):
            name, kind, text = m.group(1), m.group(2), m.group(3)
            if name in ("-h,--help",):
                continue
            out.append(".TP")
            head = "\\fB%s\\fR" % roff(name)
            if kind:
                head += " \\fI%s\\fR" % roff(kind)
            out.append(head)
            if text:
                out.append(roff(text))
            else:
                pending = True
            continue
        if line.startswith(" " * 10) and pending:
            out.append(roff(line.strip()))
            pending = None
            continue
        if line.endswith(":") and not line.startswith(" "):
            out.append(".PP")
            out.append("\\fI%s\\fR" % roff(line[:-1]))
            continue
        # Footer paragraphs ("Methods: ...", "Cost: ...").
        out.append(".PP")
        out.append(roff(line.strip()))
    return "\n".join(out)


def help2man(program, name, include, out, version):
    subprocess.run(["help2man", "--no-info", "--no-discard-stderr", "--section", "1", "--name", name,
                    "--version-string", version, "--include", include, "--output", out, program], check=True)


def main():
    bin_dir, source_dir, out_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    cli = os.path.join(bin_dir, "korvane-cli")
    rtxd = os.path.join(bin_dir, "korvane-rtxd")
    version = subprocess.run([cli, "--version"], check=True, capture_output=True, text=True).stdout.split()[-1]
    main_help = run_help(cli)
    commands = []
    inside = False
    for line in main_help.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
        elif inside and re.match(r"^  [a-z]", line):
            commands.append(line.split()[0])
        elif inside and not line.strip():
            break
    if not commands:
        sys.exit("make_man_pages.py: no commands in korvane-cli --help")
    man = os.path.join(source_dir, "packaging", "man")
    with tempfile.TemporaryDirectory() as tmp:
        include = os.path.join(tmp, "korvane-cli.h2m")
        with open(os.path.join(man, "korvane-cli.h2m")) as f:
            text = f.read()
        text += "\n[COMMANDS]\n" + "\n".join(command_section(cli, c) for c in commands) + "\n"
        with open(include, "w") as f:
            f.write(text)
        help2man(cli, "headless tools of Korvane, an indoor WiFi coverage planner", include,
                 os.path.join(tmp, "korvane-cli.1"), version)
        help2man(rtxd, "ray-launching server of Korvane's remote prediction methods",
                 os.path.join(man, "korvane-rtxd.h2m"), os.path.join(tmp, "korvane-rtxd.1"), version)
        for page in ("korvane-cli.1", "korvane-rtxd.1"):
            shutil.move(os.path.join(tmp, page), os.path.join(out_dir, page))
    with open(os.path.join(man, "korvane.1")) as f:
        page = f.read().replace("@VERSION@", version)
    with open(os.path.join(out_dir, "korvane.1"), "w") as f:
        f.write(page)


if __name__ == "__main__":
    main()
