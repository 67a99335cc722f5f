#!/usr/bin/env python3
"""Random xfr documents derived from the grammar's rule listing.

Reads the rules (one "name ::= expression;" a line, the start rule first),
builds each rule's expression tree and derives random documents from the start
rule, with repetitions and nested "body" blocks bounded. Beside every valid
document it writes broken variants, each of which must not validate:

  case_N.xfr   one block keyword (Queue, Unit, Entity, ...) in another case
  brace_N.xfr  the closing brace of one block removed
  swap_N.xfr   two of the unit's ordered commands (Frames, Time,
               Animate_Camera, Active) swapped

Usage: xfrDocuments.py GRAMMAR OUTDIR COUNT SEED [--size BYTES]
With --size, one valid document "big.xfr" of at least BYTES bytes is written
instead (many entities, each command small), for benchmarks.
"""

import random
import sys

# Keywords of blocks whose case is changed in the case_N variants.
BLOCK_KEYWORDS = {
    "Version", "Queue", "Unit", "Entity", "KeySequence", "KeyFrame", "Model", "Struct",
    "Transform", "Primitive", "GFXColor", "Children",
}
# The unit's commands that must keep their order.
UNIT_ORDERED = ["frames", "unit_time", "anim_cam", "active"]


# --- The rule notation --------------------------------------------------------------------

def tokenize(text):
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "'":
            j = text.index("'", i + 1)
            tokens.append(("lit", text[i + 1:j]))
            i = j + 1
        elif c == "[":
            j = text.index("]", i + 1)
            tokens.append(("set", text[i + 1:j]))
            i = j + 1
        elif c.isalpha():
            j = i
            while j < len(text) and (text[j].isalnum() or text[j] == "_"):
                j += 1
            tokens.append(("name", text[i:j]))
            i = j
        else:
            tokens.append(("op", c))
            i += 1
    return tokens


class Parser:
    """expression := sequence ('|' sequence)*; sequence := item*; item := atom [?*+]."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ("end", "")

    def expression(self):
        alternatives = [self.sequence()]
        while self.peek() == ("op", "|"):
            self.pos += 1
            alternatives.append(self.sequence())
        return alternatives[0] if len(alternatives) == 1 else ("alt", alternatives)

    def sequence(self):
        items = []
        while self.peek()[0] != "end" and self.peek() not in (("op", "|"), ("op", ")")):
            items.append(self.item())
        return ("seq", items)

    def item(self):
        kind, value = self.peek()
        self.pos += 1
        if (kind, value) == ("op", "("):
            atom = self.expression()
            assert self.peek() == ("op", ")")
            self.pos += 1
        elif (kind, value) == ("op", "$"):
            return ("mark", None)
        else:
            atom = (kind, value)
        if self.peek()[0] == "op" and self.peek()[1] in "?*+":
            quantifier = self.peek()[1]
            self.pos += 1
            return ("rep", quantifier, atom)
        return atom


def read_grammar(path):
    rules = {}
    order = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, expression = line.split("::=", 1)
            expression = expression.strip()
            assert expression.endswith(";")
            rules[name.strip()] = Parser(tokenize(expression[:-1])).expression()
            order.append(name.strip())
    return rules, order


# --- Derivation ---------------------------------------------------------------------------

class Lit:
    """A literal written by a rule (kept apart so that variants can find it)."""

    def __init__(self, text, rule):
        self.text = text
        self.rule = rule


class Node:
    def __init__(self, rule, parts):
        self.rule = rule
        self.parts = parts


class Deriver:
    def __init__(self, rules, rng, max_body_depth=3, max_repeat=3, force_unit=False):
        self.rules = rules
        self.rng = rng
        self.max_body_depth = max_body_depth
        self.max_repeat = max_repeat
        self.force_unit = force_unit
        self.body_depth = 0

    def blank(self):
        return self.rng.choice([" ", "\t", "\n", "\r\n", "  "])

    def number(self):
        r = self.rng
        text = r.choice(["", "-", "+"]) + str(r.randint(0, 999))
        if r.random() < 0.6:
            text += "." + str(r.randint(0, 9999))
        if r.random() < 0.15:
            text += r.choice("eE") + r.choice(["", "-", "+"]) + str(r.randint(0, 20))
        return text

    def integer(self):
        return self.rng.choice(["", "-", "+"]) + str(self.rng.randint(0, 500))

    def text_from_set(self, spec, count):
        r = self.rng
        if spec.startswith("^"):
            excluded = set(spec[1:])
            # No braces or quotes anywhere in free text, so that a variant's
            # removed brace cannot be made up for by text.
            alphabet = [c for c in "abcXYZ 019,.;:-_=\t\n()<>/" if c not in excluded and c not in "{}\""]
            return "".join(r.choice(alphabet) for _ in range(count))
        return "".join(r.choice(spec) for _ in range(count))

    def derive(self, expression, rule):
        kind = expression[0]
        r = self.rng
        if kind == "seq":
            parts = []
            for item in expression[1]:
                parts.extend(self.derive(item, rule))
            return parts
        if kind == "alt":
            return self.derive(r.choice(expression[1]), rule)
        if kind == "lit":
            return [Lit(expression[1], rule)]
        if kind == "mark":
            return []
        if kind == "set":
            return [self.text_from_set(expression[1], 1)]
        if kind == "rep":
            quantifier, atom = expression[1], expression[2]
            if atom[0] == "set":
                low = 1 if quantifier == "+" else 0
                return [self.text_from_set(atom[1], r.randint(low, 12))]
            if atom == ("name", "fWS"):
                low = 1 if quantifier == "+" else 0
                return ["".join(self.blank() for _ in range(r.randint(low, 2)))]
            low = 1 if quantifier == "+" else 0
            high = 1 if quantifier == "?" else self.max_repeat
            if rule == "unit_commands" and self.force_unit:
                low = 1 if quantifier == "?" else low
            if atom == ("name", "body_part") and self.body_depth >= self.max_body_depth:
                # Deep enough: plain text only.
                return [self.text_from_set("^{}", r.randint(0, 8))]
            parts = []
            for _ in range(r.randint(low, high)):
                parts.extend(self.derive(atom, rule))
            return parts
        if kind == "name":
            name = expression[1]
            if name == "fNum":
                return [self.number()]
            if name == "fInt":
                return [self.integer()]
            if name == "fWS":
                return [self.blank()]
            if name == "fEvalVersion":
                return []
            if name == "version":
                return [Node(name, [Lit("Version", name), self.blank(),
                                    r.choice(["0.93", "0.930", "+0.93", "93e-2"]), self.blank()])]
            if name == "body_part" and self.body_depth >= self.max_body_depth:
                return [self.text_from_set("^{}", r.randint(1, 8))]
            if name == "body":
                self.body_depth += 1
            node = Node(name, self.derive(self.rules[name], name))
            if name == "body":
                self.body_depth -= 1
            return [node]
        raise ValueError(expression)


def flatten(parts, out):
    for part in parts:
        if isinstance(part, str):
            out.append(part)
        elif isinstance(part, Lit):
            out.append(part.text)
        else:
            flatten(part.parts, out)
    return out


def text_of(parts):
    return "".join(flatten(parts, []))


# --- Broken variants ----------------------------------------------------------------------

def find(parts, predicate, path=(), found=None):
    """Every (container, index) of a part for which predicate(part, container) holds."""
    if found is None:
        found = []
    for index, part in enumerate(parts):
        if predicate(part):
            found.append((parts, index))
        if isinstance(part, Node):
            find(part.parts, predicate, path, found)
    return found


def case_variant(document, rng):
    places = find(document, lambda p: isinstance(p, Lit) and p.text in BLOCK_KEYWORDS)
    parts, index = rng.choice(places)
    old = parts[index]
    parts[index] = Lit(old.text.lower(), old.rule)
    text = text_of(document)
    parts[index] = old
    return text


def brace_variant(document, rng):
    places = find(document, lambda p: isinstance(p, Lit) and p.text == "}")
    parts, index = rng.choice(places)
    old = parts[index]
    parts[index] = ""
    text = text_of(document)
    parts[index] = old
    return text


def swap_variant(document, rng):
    units = find(document, lambda p: isinstance(p, Node) and p.rule == "unit_commands")
    parts = units[0][0][units[0][1]].parts
    present = [i for i, p in enumerate(parts) if isinstance(p, Node) and p.rule in UNIT_ORDERED]
    if len(present) < 2:
        return None
    a, b = sorted(rng.sample(present, 2))
    swapped = list(parts)
    swapped[a], swapped[b] = parts[b], parts[a]
    units[0][0][units[0][1]].parts = swapped
    text = text_of(document)
    units[0][0][units[0][1]].parts = parts
    return text


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


def big_document(rules, rng, size):
    """A valid document of at least size bytes: one unit of many entities."""
    deriver = Deriver(rules, rng, max_body_depth=3, max_repeat=3)
    head = "Version 0.93\nBackground 1, 2, 3\nQueue \"big\" {\n Unit \"u\" {\n  Frames 100\n"
    tail = " }\n}\n"
    chunks = [head]
    total = len(head)
    # A pool of entities drawn again and again keeps large sizes quick to make.
    pool = [text_of(deriver.derive(("name", "entity"), "unit_commands")) for _ in range(400)]
    while total < size:
        entity = rng.choice(pool)
        chunks.append(entity)
        total += len(entity)
    chunks.append(tail)
    return "".join(chunks)


def main():
    args = sys.argv[1:]
    size = None
    if "--size" in args:
        at = args.index("--size")
        size = int(args[at + 1])
        del args[at:at + 2]
    grammar, outdir, count, seed = args[0], args[1], int(args[2]), int(args[3])
    rules, order = read_grammar(grammar)
    assert order[0] == "xfr"
    rng = random.Random(seed)
    if size is not None:
        write(f"{outdir}/big.xfr", big_document(rules, rng, size))
        return
    for n in range(count):
        deriver = Deriver(rules, rng, max_body_depth=rng.randint(0, 4), max_repeat=rng.randint(1, 3),
                          force_unit=(n % 2 == 0))
        document = deriver.derive(("name", "xfr"), "")
        write(f"{outdir}/valid_{n}.xfr", text_of(document))
        write(f"{outdir}/case_{n}.xfr", case_variant(document, rng))
        write(f"{outdir}/brace_{n}.xfr", brace_variant(document, rng))
        swapped = swap_variant(document, rng)
        if swapped is not None:
            write(f"{outdir}/swap_{n}.xfr", swapped)


if __name__ == "__main__":
    main()
