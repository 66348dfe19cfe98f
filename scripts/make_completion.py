#!/usr/bin/env python3
"""Writes the bash and zsh completion of korvane-cli and korvane-rtxd from the
programs' own --help, so that the completion offers exactly the options (and
the choices of options such as --method) that the programs take.

usage: make_completion.py BIN_DIR OUT_DIR
writes OUT_DIR/bash/{korvane-cli,korvane-rtxd} and OUT_DIR/zsh/{_korvane-cli,_korvane-rtxd}
"""

import os
import re
import subprocess
import sys

# "  -h,--help   text", "  --method TEXT:{mwm,local}=mwm", "  --ppm N:FLOAT in [0 - 100]  text"
OPTION = re.compile(r"^  (?:-\w,)?(--[A-Za-z0-9][\w-]*)(?: ([A-Z][\w.]*(?::\S+(?: in \[[^]]*\])?)?(?:=\S*)?))?(?:\s+(.*))?$")
SUBCOMMAND = re.compile(r"^  ([a-z][\w-]*)\s{2,}(.*)$")
FILE_TYPES = {"FILE", "OUT", "OUT.bin", "OUT.csv", "OUT.png", "FILE.pdf", "DIR"}


def run_help(program, *args):
    return subprocess.run([program, *args, "--help"], check=True, capture_output=True, text=True).stdout


def parse_options(text):
    """[(name, value type or None, choices, description)] of one help text."""
    options = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = OPTION.match(line)
        if not m:
            continue
        name, kind, description = m.group(1), m.group(2), m.group(3) or ""
        if not description and i + 1 < len(lines) and lines[i + 1].startswith(" " * 10):
            description = lines[i + 1].strip()
        choices = []
        value = None
        if kind:
            value = kind.split(":")[0].split("=")[0]
            c = re.search(r"\{([^}]*)\}", kind)
            if c:
                choices = c.group(1).split(",")
        options.append((name, value, choices, description))
    return options


def parse_subcommands(text):
    commands = []
    inside = False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
            continue
        if inside:
            m = SUBCOMMAND.match(line)
            if m:
                commands.append((m.group(1), m.group(2)))
            elif not line.strip():
                break
    return commands


def value_kind(value):
    if value is None:
        return None
    if value in FILE_TYPES or value.startswith("OUT") or value.startswith("FILE"):
        return "dir" if value == "DIR" else "file"
    return "word"


def bash_case_body(options, indent):
    """The completion of one command's words: values after an option, else the options."""
    out = []
    pad = " " * indent
    takes_value = [o for o in options if o[1] is not None]
    if takes_value:
        out.append(pad + 'case "$prev" in')
        for name, value, choices, _ in takes_value:
            kind = value_kind(value)
            if choices:
                action = 'COMPREPLY=($(compgen -W "%s" -- "$cur"))' % " ".join(choices)
            elif kind == "dir":
                action = 'COMPREPLY=($(compgen -d -- "$cur"))'
            elif kind == "file":
                action = 'COMPREPLY=($(compgen -f -- "$cur"))'
            else:
                action = "COMPREPLY=()"
            out.append(pad + "  %s)\n%s    %s\n%s    return\n%s    ;;" % (name, pad, action, pad, pad))
        out.append(pad + "esac")
    out.append(pad + 'COMPREPLY=($(compgen -W "%s" -- "$cur"))' % " ".join(o[0] for o in options))
    return "\n".join(out)


def bash_cli(main_options, commands):
    names = " ".join(c for c, _ in commands)
    text = ["# bash completion for korvane-cli, made from its --help by make_completion.py",
            "_korvane_cli() {",
            '  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}" command="" i',
            "  for ((i = 1; i < COMP_CWORD; i++)); do",
            '    case "${COMP_WORDS[i]}" in -*) ;; *) command="${COMP_WORDS[i]}"; break ;; esac',
            "  done",
            '  case "$command" in',
            '    "")',
            '      COMPREPLY=($(compgen -W "%s %s" -- "$cur"))' % (names, " ".join(o[0] for o in main_options)),
            "      ;;"]
    for command, options in commands_options(commands):
        text.append("    %s)" % command)
        text.append(bash_case_body(options, 6))
        text.append("      ;;")
    text += ["  esac", "}", "complete -o filenames -o bashdefault -F _korvane_cli korvane-cli", ""]
    return "\n".join(text)


def bash_rtxd(options):
    return "\n".join(["# bash completion for korvane-rtxd, made from its --help by make_completion.py",
                      "_korvane_rtxd() {",
                      '  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"',
                      bash_case_body(options, 2),
                      "}",
                      "complete -o filenames -o bashdefault -F _korvane_rtxd korvane-rtxd", ""])


def zsh_quote(text):
    text = text.replace("\\", "\\\\").replace("'", "'\\''").replace("[", "\\[").replace("]", "\\]")
    return text[:80]


def zsh_spec(name, value, choices, description):
    d = zsh_quote(description)
    if value is None:
        return "'%s[%s]'" % (name, d)
    kind = value_kind(value)
    if choices:
        action = "(%s)" % " ".join(choices)
    elif kind == "dir":
        action = "_files -/"
    elif kind == "file":
        action = "_files"
    else:
        action = " "
    return "'%s[%s]:%s:%s'" % (name, d, value.lower(), action)


def zsh_cli(main_options, commands):
    text = ["#compdef korvane-cli", "# zsh completion for korvane-cli, made from its --help by make_completion.py",
            "_korvane-cli() {", "  local line state",
            "  _arguments -C \\"]
    for o in main_options:
        text.append("    %s \\" % zsh_spec(*o))
    text += ["    '1:command:->command' \\", "    '*::argument:->argument'",
             "  case $state in", "    command)", "      local -a commands", "      commands=("]
    for command, description in commands:
        text.append("        '%s:%s'" % (command, zsh_quote(description)))
    text += ["      )", "      _describe -t commands 'korvane-cli command' commands", "      ;;",
             "    argument)", "      case $line[1] in"]
    for command, options in commands_options(commands):
        text.append("        %s)" % command)
        text.append("          _arguments \\")
        for o in options:
            text.append("            %s \\" % zsh_spec(*o))
        text.append("            '*: :_files'")
        text.append("          ;;")
    text += ["      esac", "      ;;", "  esac", "}", '_korvane-cli "$@"', ""]
    return "\n".join(text)


def zsh_rtxd(options):
    text = ["#compdef korvane-rtxd", "# zsh completion for korvane-rtxd, made from its --help by make_completion.py",
            "_arguments \\"]
    text += ["  %s \\" % zsh_spec(*o) for o in options[:-1]]
    text.append("  %s" % zsh_spec(*options[-1]))
    return "\n".join(text) + "\n"


_cache = {}


def commands_options(commands):
    return [(c, _cache[c]) for c, _ in commands]


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    cli = os.path.join(bin_dir, "korvane-cli")
    rtxd = os.path.join(bin_dir, "korvane-rtxd")
    main_help = run_help(cli)
    main_options = parse_options(main_help)
    commands = parse_subcommands(main_help)
    if not commands:
        sys.exit("make_completion.py: no subcommands in korvane-cli --help")
    for command, _ in commands:
        _cache[command] = parse_options(run_help(cli, command))
    rtxd_options = parse_options(run_help(rtxd))
    if not any(o[0] == "--port" for o in rtxd_options):
        sys.exit("make_completion.py: no --port in korvane-rtxd --help")
    files = {os.path.join("bash", "korvane-cli"): bash_cli(main_options, commands),
             os.path.join("bash", "korvane-rtxd"): bash_rtxd(rtxd_options),
             os.path.join("zsh", "_korvane-cli"): zsh_cli(main_options, commands),
             os.path.join("zsh", "_korvane-rtxd"): zsh_rtxd(rtxd_options)}
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
