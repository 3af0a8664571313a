#!/usr/bin/env python3
"""Writes cmake/vanyxsdk.map, the linker version script of the installed shared library: the names a host
reaches, every other symbol local.

What a host reaches is what the host-facing headers declare: the umbrella header src/vanyxsdk.h, the headers
the guides send a host to for what the umbrella leaves out (the Bluetooth radio, the keychain, GeoClue,
NetworkManager and the hotspot helper, the mesh settings and the SIG mesh manager, the stored-file keys, the
custom config), the headers of the package's own programs (the credential image tool), and every header those include, since
their inline code and templates call what they declare. Each class, free function and variable declared at
namespace scope in those headers is exported whole: its members (all overloads, constructors, static locals
of inline members), its vtable, VTT, type info and thunks, and the same for the classes nested in it. A class
template is exported for the host-facing classes the headers instantiate it with (a model's base, whose
members the SDK's sources define and instantiate); its other instantiations a host compiles itself. Names
that only the SDK's other headers or its sources declare stay local.

The patterns are mangled-name prefixes: "_ZN5vanyx16VanyxSmartDevice" names vanyx::VanyxSmartDevice and
nothing else, since every name in a mangled name carries its length.

  scripts/export_map.py           rewrite cmake/vanyxsdk.map
  scripts/export_map.py --check   fail (and say so) when the map is not what the headers give
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SRC = os.path.join(ROOT, "src")
MAP = os.path.join(ROOT, "cmake", "vanyxsdk.map")

# The headers a host includes; the map exports what they and the headers they include declare.
HOST_HEADERS = [
    "vanyxsdk.h",
    # Named by the guides and the README for what the umbrella header leaves out.
    "platform/bluetooth/ble_radio.h",
    "platform/bluetooth/bluez/bluez_radio.h",
    "platform/system/keychain.h",
    "platform/system/geoclue_location_source.h",
    "platform/system/host_location_region_monitor.h",
    "platform/system/location_region_monitor.h",
    "platform/system/hotspot_helper.h",
    "platform/net/network_manager.h",
    "mesh/sig/mesh_settings.h",
    "mesh/sig_manager/ble_mesh_sig_mesh.h",
    "mesh/sig_manager/smart_sig_mesh_manager.h",
    "beacon/public/smart_beacon_manager.h",
    "ble/frame/scan/ble_adv_model.h",
    "account/user_session_store.h",
    "home/build/home_utils.h",
    "sdk/config_loader.h",
    # What the package's credential image tool (tools/) calls.
    "cloud_api/core_credential_image.h",
    "foundation/atomic_file.h",
    "foundation/random.h",
]

# Mangled codes of the operators a header may declare at namespace scope.
OPERATORS = {
    "==": "eq", "!=": "ne", "<": "lt", ">": "gt", "<=": "le", ">=": "ge", "<=>": "ss", "<<": "ls", ">>": "rs",
    "|": "or", "&": "an", "^": "eo", "~": "co", "|=": "oR", "&=": "aN", "^=": "eO", "+": "pl", "-": "mi",
    "!": "nt",
}

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<id>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>[0-9][0-9A-Za-z_.']*)
  | (?P<punct>::|<=>|<<=|>>=|->|\+\+|--|&&|\|\||[<>=!+\-*/%&|^]=|<<|>>|[{}()\[\];,<>=~!&|^+\-*/%?:.\#@$\\])
""", re.VERBOSE)


def strip(text):
    """The header's text without comments, string and character literals, and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive runs to the end of the line, continued by a backslash.
            while i < n and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim = text[i + 2:text.index("(", i + 2)]
            end = text.index(")" + delim + '"', i)
            i = end + len(delim) + 2
            out.append('""')
        elif c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator (100'000)
            out.append(c)
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokens(text):
    result = []
    for m in TOKEN.finditer(text):
        if m.lastgroup != "ws":
            result.append(m.group())
    return result


def skip_balanced(toks, i, open_tok, close_tok):
    """Index after the token that closes the group opening at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_tok:
            depth += 1
        elif toks[i] == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        elif open_tok == "<" and toks[i] == ">>":
            depth -= 2
            if depth <= 0:
                return i + 1
        elif open_tok == "<" and toks[i] in ("(", "{"):
            i = skip_balanced(toks, i, toks[i], ")" if toks[i] == "(" else "}") - 1
        i += 1
    return i


def statement_name(stmt, opener):
    """The name a namespace-scope declaration declares (a class, a function or a variable), or None; opener is
    the token that ends the statement (a brace or a semicolon)."""
    if not stmt or stmt[0] in ("using", "typedef", "static_assert", "friend", "namespace", "enum"):
        return None
    if stmt[0] == "extern" and (len(stmt) < 2 or stmt[1] in ("template", '""')):
        return None
    i = 0
    while i < len(stmt) and stmt[i] == "template":
        i = skip_balanced(stmt, i + 1, "<", ">")
    templated = i > 0
    body = stmt[i:]
    # A class: class|struct|union Name [final] [: bases] {, not a type named in a declaration.
    for k, tok in enumerate(body):
        if tok in ("class", "struct", "union"):
            j = k + 1
            while j < len(body) and body[j] in ("[", "alignas"):
                j = skip_balanced(body, j, body[j] if body[j] == "[" else "(", "]" if body[j] == "[" else ")")
            if j < len(body) and re.match(r"[A-Za-z_]", body[j]):
                name = body[j]
                rest = body[j + 1:]
                if rest and rest[0] == "<":  # a partial or explicit specialisation: members of the template
                    return None
                if opener == "{" and not any(t in ("(", "*", "&", "&&", "=") for t in rest):
                    return ("class template" if templated else "class", name)
                return None
            break
        if tok in ("(", "="):
            break
    # A function or a variable: the name before the first ( or = or { at the top level.
    depth = 0
    prev = None
    k = 0
    while k < len(body):
        tok = body[k]
        if tok == "<" and prev is not None and re.match(r"[A-Za-z_]", prev) and prev != "operator":
            k = skip_balanced(body, k, "<", ">")
            prev = ">"
            continue
        if tok == "[" and k + 1 < len(body) and body[k + 1] == "[":
            k = skip_balanced(body, k, "[", "]")
            continue
        if tok == "operator":
            op = ""
            j = k + 1
            while j < len(body) and body[j] != "(":
                op += body[j]
                j += 1
            if op == "()" or op == "[]":
                return None
            return ("operator", op)
        if tok in ("(", "=", "{", ";", "[") and depth == 0:
            if tok == "(" and prev in ("alignas", "decltype", "noexcept", "__attribute__", "requires"):
                k = skip_balanced(body, k, "(", ")")
                continue
            if prev is not None and re.match(r"[A-Za-z_]", prev) and prev not in ("const", "constexpr", "inline",
                                                                                  "static", "auto", "extern"):
                return ("name", prev)
            return None
        prev = tok
        k += 1
    # A variable declared without an initialiser, or initialised with braces.
    if prev is not None and re.match(r"[A-Za-z_]", prev):
        return ("name", prev)
    return None


CLASS_MACRO = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\([ \t]*(\w+)[ \t]*[,)]((?:.*\\\n)*.*)", re.M)


def class_macros(text):
    """The header's macros that define a class named by their first argument."""
    return {m.group(1) for m in CLASS_MACRO.finditer(text)
            if re.search(r"\b(class|struct)\s+" + re.escape(m.group(2)) + r"\b", m.group(3))}


def declarations(path):
    """(namespace path, kind, name) for each namespace-scope declaration of the header."""
    text = open(path, encoding="utf-8").read()
    macros = class_macros(text)
    toks = tokens(strip(text))
    found = []
    namespaces = []  # the namespaces open at this point (their names), None for an unnamed one
    parens = 0       # open parentheses of the statement read so far
    stmt = []
    i = 0
    while i < len(toks):
        tok = toks[i]
        if tok == "namespace" and not stmt:
            j = i + 1
            names = []
            while j < len(toks) and toks[j] not in ("{", "=", ";"):
                if toks[j] not in ("::", "inline"):
                    names.append(toks[j])
                j += 1
            if j < len(toks) and toks[j] == "{":
                # An unnamed namespace's names are local to each file that includes it.
                namespaces.append(names or None)
                i = j + 1
                continue
            while j < len(toks) and toks[j] != ";":  # a namespace alias
                j += 1
            i = j + 1
            continue
        if tok in macros and not stmt and i + 2 < len(toks) and toks[i + 1] == "(":
            if namespaces and None not in namespaces:
                found.append(([n for ns in namespaces for n in ns], "class", toks[i + 2]))
            i = skip_balanced(toks, i + 1, "(", ")")
            continue
        if tok == "extern" and i + 2 < len(toks) and toks[i + 1] == '""' and toks[i + 2] == "{":
            i = skip_balanced(toks, i + 2, "{", "}")
            continue
        if tok in ("(", ")"):
            parens += 1 if tok == "(" else -1
        if parens > 0 and tok in ("{", "}", ";"):  # a default argument's braces, a lambda's body
            j = skip_balanced(toks, i, "{", "}") if tok == "{" else i + 1
            stmt.extend(toks[i:j])
            i = j
            continue
        if tok == "{":
            decl = statement_name(stmt, "{")
            if decl and namespaces and None not in namespaces:
                found.append(([n for ns in namespaces for n in ns], decl[0], decl[1]))
            i = skip_balanced(toks, i, "{", "}")
            # A class definition ends with ';' (possibly after declarators); a function body does not.
            if decl and decl[0].startswith("class"):
                while i < len(toks) and toks[i] != ";":
                    i += 1
                i += 1
            stmt = []
            parens = 0
            continue
        if tok == "}":  # every other brace was skipped whole: this one closes a namespace
            if namespaces:
                namespaces.pop()
            stmt = []
            i += 1
            continue
        if tok == ";":
            decl = statement_name(stmt, ";")
            if decl and not decl[0].startswith("class") and namespaces and None not in namespaces:
                found.append(([n for ns in namespaces for n in ns], decl[0], decl[1]))
            stmt = []
            i += 1
            continue
        stmt.append(tok)
        i += 1
    return found


def closure(roots):
    seen = []
    pending = list(roots)
    while pending:
        header = pending.pop()
        if header in seen:
            continue
        path = os.path.join(SRC, header)
        if not os.path.exists(path):
            sys.exit(f"export_map.py: {header} (a host-facing header or one it includes) does not exist")
        seen.append(header)
        for included in re.findall(r'^\s*#\s*include\s+"([^"]+)"', open(path, encoding="utf-8").read(), re.M):
            if os.path.exists(os.path.join(SRC, included)):
                pending.append(included)
    return sorted(seen)


def mangled_prefix(namespace, kind, name):
    prefix = "".join(f"{len(n)}{n}" for n in namespace)
    if kind == "operator":
        code = OPERATORS.get(name)
        return prefix + code if code else None
    return prefix + f"{len(name)}{name}"


def patterns(q):
    # Few patterns per name: GNU ld, gold and lld match each symbol against every pattern in turn (mold
    # does not), so the count of patterns is what a link with them costs.
    return [
        f"_ZN{q}*",            # members, constructors, nested classes' members; a function's overloads
        f"_ZNK{q}*",           # const members
        f"_ZN[RO]{q}*",        # ref-qualified members
        f"_ZNK[RO]{q}*",
        f"_ZT[VTISWH]N{q}*",   # vtable, VTT, type info and its name (of nested classes too), thread-local wrappers
        f"_ZT[hv]*_N*{q}*",    # this-adjusting thunks
        f"_ZZN*{q}*",          # static locals of inline members (one copy for the host and the library)
        f"_ZGV*{q}*",          # their guard variables, and those of inline variables
    ]


def template_uses(text, macros, templates, classes):
    """(template, class) for each `Template<Class` the header's text names, a class-defining macro's
    `Template<Param>` counting for each class the header defines with it."""
    uses = set()
    pattern = re.compile(r"\b(" + "|".join(map(re.escape, templates)) + r")\s*<\s*(?:::)?(?:vanyx::)?(\w+)")
    for template, argument in pattern.findall(strip(text)):
        if argument in classes:
            uses.add((template, argument))
    for m in CLASS_MACRO.finditer(text):
        if m.group(1) not in macros:
            continue
        for template, argument in pattern.findall(m.group(3)):
            if argument == m.group(2):
                for name in re.findall(r"\b" + re.escape(m.group(1)) + r"\s*\(\s*(\w+)", strip(text)):
                    uses.add((template, name))
    return uses


def render():
    headers = closure(HOST_HEADERS)
    prefixes = {}
    found = []
    for header in headers:
        found += [d for d in declarations(os.path.join(SRC, header)) if d[0][0] == "vanyx"]
    # A class template's code is in its header, which the host compiles, unless the library instantiates it
    # explicitly (a model's base, whose members are defined only in the SDK's sources): what a host needs of
    # a template are its instantiations for the host-facing classes the headers name it with.
    templates = {name: namespace for namespace, kind, name in found if kind == "class template"}
    classes = {name: namespace for namespace, kind, name in found if kind == "class"}
    for namespace, kind, name in found:
        if kind == "class template":
            continue
        q = mangled_prefix(namespace, kind, name)
        if q:
            prefixes.setdefault(q, "::".join(namespace + [("operator" + name) if kind == "operator" else name]))
    if templates:
        uses = set()
        for header in headers:
            text = open(os.path.join(SRC, header), encoding="utf-8").read()
            uses |= template_uses(text, class_macros(text), templates, classes)
        for template, argument in sorted(uses):
            inner = "".join(f"{len(n)}{n}" for n in classes[argument][1:]) + f"{len(argument)}{argument}"
            q = mangled_prefix(templates[template], "class", template) + f"INS_{inner}E"
            prefixes.setdefault(q, "::".join(templates[template] + [template]) + f"<{argument}>")
    lines = [
        "# The names the installed shared library exports; every other symbol is local. Written by",
        "# scripts/export_map.py from the host-facing headers (and the headers they include): do not edit, run",
        f"# the script. {len(headers)} headers, {len(prefixes)} names.",
        "{",
        "  global:",
    ]
    for q in sorted(prefixes):
        lines.append(f"    # {prefixes[q]}")
        lines.extend(f"    {p};" for p in patterns(q))
    lines += ["  local: *;", "};", ""]
    return "\n".join(lines)


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        current = open(MAP, encoding="utf-8").read() if os.path.exists(MAP) else ""
        if current != text:
            print("cmake/vanyxsdk.map is not what the host-facing headers give: run scripts/export_map.py")
            return 1
        return 0
    with open(MAP, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
