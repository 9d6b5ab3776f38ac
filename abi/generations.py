#!/usr/bin/env python3
"""generations.py ABI_XML LIST: the versioned value structs keep to their
layout generation, judged from abidw's representation of the shared library.

A versioned struct is one declared in an inline namespace named vN (its
layout generation, xcrypto_export.h: XCRYPTO_GENERATION). It fails, naming
each fault, when
  - a struct of LIST (one qualified name a line, "xc::platform::Settings",
    without the generation) is not in a generation namespace, or is declared
    outside one as well;
  - an exported function whose return type reaches a versioned struct (the
    struct itself, a pointer or reference to it, a template instance over it)
    does not carry its generation in its mangled name: the function is
    neither inside the struct's generation namespace nor tagged [abi:vN];
  - an exported function whose parameter types reach a versioned struct does
    not name the struct's generation in its mangled name;
  - an exported free function of the struct's own namespace (the one that
    holds the generation namespace) takes (by value, reference or pointer) or
    returns the struct but is not in its generation namespace;
  - a struct or class of the layer holds a versioned struct by value (a
    field or a base, or a std::optional, pair, tuple, array or variant of
    it), or exposes one through a public field of any type, and is not
    versioned itself: its layout changes with the struct's. The C API's
    own classes (xc::capi) are exempt, as a C client sees only opaque
    handles, and so is a class's private State, which lies behind a pointer
    (the headless widgets').
"""
import re
import sys
import xml.etree.ElementTree as ET

GENERATION = re.compile(r"^v[0-9]+$")
BY_VALUE_TEMPLATES = ("std::optional<", "std::pair<", "std::tuple<", "std::array<", "std::variant<")


def main():
    if len(sys.argv) != 3:
        print("usage: generations.py ABI_XML LIST", file=sys.stderr)
        return 2
    root = ET.parse(sys.argv[1]).getroot()
    listed = [line.split("#")[0].strip() for line in open(sys.argv[2], encoding="utf-8")]
    listed = [name for name in listed if name]

    types = {}       # id -> (element, scope names)
    classes = []     # (qualified name, element, scope names) of class definitions and declarations
    functions = []   # (element, scope names, enclosing class or None)

    def walk(element, scope, owner):
        for child in element:
            tag = child.tag
            if tag == "namespace-decl":
                walk(child, scope + [child.get("name")], None)
            elif tag in ("class-decl", "union-decl"):
                name = "::".join(scope + [child.get("name")])
                if child.get("id"):
                    types[child.get("id")] = (child, scope)
                classes.append((name, child, scope))
                walk(child, scope + [child.get("name")], child)
            elif tag in ("member-function",):
                walk(child, scope, owner)
            elif tag == "function-decl":
                functions.append((child, scope, owner))
            elif tag in ("pointer-type-def", "reference-type-def", "qualified-type-def", "typedef-decl",
                         "array-type-def", "type-decl", "enum-decl", "function-type", "subrange"):
                if child.get("id"):
                    types[child.get("id")] = (child, scope)
                if tag in ("typedef-decl", "enum-decl"):
                    continue
                walk(child, scope, owner)
            else:
                walk(child, scope, owner)

    for instr in root.iter("abi-instr"):
        walk(instr, [], None)

    versioned = {}  # qualified name -> generation namespace ("xc::platform::v1")
    for name, element, scope in classes:
        for i, part in enumerate(scope):
            if GENERATION.match(part) and scope[0] == "xc":
                versioned[name] = "::".join(scope[: i + 1])
                break

    def spelled(type_id, depth=0):
        """The type's name as the source spells it, typedefs resolved."""
        if depth > 40 or type_id not in types:
            return ""
        element, scope = types[type_id]
        tag = element.tag
        if tag in ("class-decl", "union-decl", "enum-decl"):
            return "::".join(scope + [element.get("name")])
        if tag == "type-decl":
            return element.get("name") or ""
        if tag == "pointer-type-def":
            return spelled(element.get("type-id"), depth + 1) + "*"
        if tag == "reference-type-def":
            return spelled(element.get("type-id"), depth + 1) + "&"
        if tag == "qualified-type-def":
            return "const " + spelled(element.get("type-id"), depth + 1)
        if tag in ("typedef-decl", "array-type-def"):
            return spelled(element.get("type-id"), depth + 1)
        return ""

    def direct(type_id, depth=0, through_indirection=True):
        """The class a type is, through cv, typedefs and arrays (and pointers
        and references when through_indirection), or None."""
        if depth > 40 or type_id not in types:
            return None
        element, scope = types[type_id]
        tag = element.tag
        if tag in ("class-decl", "union-decl"):
            return "::".join(scope + [element.get("name")])
        if tag in ("qualified-type-def", "typedef-decl", "array-type-def"):
            return direct(element.get("type-id"), depth + 1, through_indirection)
        if tag in ("pointer-type-def", "reference-type-def") and through_indirection:
            return direct(element.get("type-id"), depth + 1, through_indirection)
        return None

    names = sorted(versioned, key=len, reverse=True)
    pattern = re.compile("(?<![A-Za-z0-9_:])(" + "|".join(re.escape(n) for n in names) + ")(?![A-Za-z0-9_])") if names else None

    def reached(text):
        return set(pattern.findall(text)) if pattern and text else set()

    faults = []

    # The listed structs are versioned, and only versioned.
    for name in listed:
        head, _, last = name.rpartition("::")
        inside = [n for n in versioned if n.rpartition("::")[2] == last and
                  n.rpartition("::")[0].rpartition("::")[0] == head]
        if not inside:
            faults.append(f"{name} is not in a generation namespace ({head}::vN)")
        outside = {n for n, _, _ in classes if n == name}
        if outside:
            faults.append(f"{name} is declared outside its generation namespace")

    def mangled_generation(mangled, generation):
        part = generation.rpartition("::")[2]
        return f"{len(part)}{part}" in mangled

    seen = set()
    for element, scope, owner in functions:
        symbol = element.get("elf-symbol-id")
        if not symbol or symbol in seen:
            continue
        mangled = element.get("mangled-name") or symbol.split("@")[0]
        if not mangled.startswith("_ZN2xc") and not mangled.startswith("_ZNK2xc"):
            continue
        seen.add(symbol)
        where = "::".join(scope)
        label = f"{where}::{element.get('name')} ({mangled})"
        returned = set()
        taken = set()
        directly = set()
        for child in element:
            if child.tag == "return":
                returned |= reached(spelled(child.get("type-id")))
                d = direct(child.get("type-id"))
                if d in versioned:
                    directly.add(d)
            elif child.tag == "parameter" and child.get("is-artificial") != "yes":
                taken |= reached(spelled(child.get("type-id")))
                d = direct(child.get("type-id"))
                if d in versioned:
                    directly.add(d)
        for name in sorted(returned):
            generation = versioned[name]
            part = generation.rpartition("::")[2]
            inside = where == generation or where.startswith(generation + "::")
            if not inside and f"B{len(part)}{part}" not in mangled:
                faults.append(f"{label} returns {name} without its generation in its name")
        for name in sorted(taken):
            if not mangled_generation(mangled, versioned[name]):
                faults.append(f"{label} takes {name} without its generation in its name")
        if owner is None:
            for name in sorted(returned | directly):
                generation = versioned[name]
                home = generation.rpartition("::")[0]
                if where == home:
                    faults.append(f"{label} takes or returns {name} but is outside {generation}")

    # Holders of a versioned struct are versioned themselves.
    for name, element, scope in classes:
        if not scope or scope[0] != "xc" or name in versioned or name.startswith("xc::capi::") or name.endswith("::State"):
            continue
        if element.get("is-declaration-only") == "yes":
            continue
        for child in element:
            if child.tag == "base-class":
                held = direct(child.get("type-id"), through_indirection=False)
                if held in versioned:
                    faults.append(f"{name} derives from the versioned {held} but is not versioned")
            elif child.tag == "data-member" and child.get("static") != "yes":
                var = child.find("var-decl")
                if var is None:
                    continue
                held = direct(var.get("type-id"), through_indirection=False)
                text = spelled(var.get("type-id"))
                if held in versioned:
                    faults.append(f"{name} holds the versioned {held} by value but is not versioned")
                elif held and held.startswith(BY_VALUE_TEMPLATES) and reached(held):
                    faults.append(f"{name} holds {held} by value but is not versioned")
                elif child.get("access") == "public" and reached(text):
                    faults.append(f"{name} exposes {', '.join(sorted(reached(text)))} in a public field "
                                  f"but is not versioned")

    for fault in sorted(set(faults)):
        print("FAIL:", fault)
    if faults:
        return 1
    print(f"{len(versioned)} versioned structs, {len(seen)} exported functions of the layer: "
          "each keeps to its struct's generation")
    return 0


if __name__ == "__main__":
    sys.exit(main())
