#!/usr/bin/env python3
"""Groups a test program's files into compilation units of up to eight (CMake's unity build).

Files of one unit share one translation unit: what one file declares at namespace scope (in its
anonymous namespace too, which the unit reopens), what the headers it includes declare, its macros
and its using directives are seen by the files after it. That can break the build (a name defined
twice) or, worse, compile and bind a name of one file to another file's declaration (a constant of
the same name hiding the one a header gives). So two files share a unit only when neither declares
a name that the other declares otherwise or uses, and both have the same using directives.

  unity_groups.py OUT SOURCE...   writes OUT, a CMake file setting each grouped file's group and
                                  `unity_inputs`, the files read (the sources and test headers)
"""
import functools
import os
import re
import sys

BATCH = 8
# Statements that the test framework's macros open: their names are made from the test's names.
FRAMEWORK = re.compile(r'(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|TYPED_TEST_SUITE|'
                       r'INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|'
                       r'REGISTER_TYPED_TEST_SUITE_P|MATCHER|MATCHER_P\d?|ACTION|ACTION_P\d?|'
                       r'GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST)$')
TOKEN = re.compile(r'[A-Za-z_]\w*|::|\S')
KEYWORDS = {'const', 'constexpr', 'static', 'inline', 'extern', 'unsigned', 'signed', 'int',
            'long', 'short', 'char', 'bool', 'void', 'double', 'float', 'auto', 'struct', 'class',
            'enum', 'union', 'typename', 'template', 'operator', 'volatile', 'thread_local',
            'using', 'typedef', 'return', 'final', 'override', 'noexcept', 'decltype', 'sizeof',
            'alignas', 'mutable', 'explicit', 'virtual', 'friend', 'consteval', 'constinit'}


LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(\s"]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"'
                     r"|(?<![0-9A-Za-z_])(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*'", re.S)


def strip(text):
    """The code without comments, string and character literals (not the digit separator of
    400'000)."""
    return LITERAL.sub(lambda m: ' ' if m.group(0)[0] == '/' else '""', text)


def names(path):
    """(declared, used): the names a file declares at namespace scope or as macros, each with what it
    names where it is an alias (None otherwise), and every name it uses. What the test headers it
    includes declare counts too, as the header's own: two files including one header agree on it."""
    declared, used = own_names(path)
    for header in test_headers(path):
        for name, what in own_names(header)[0].items():
            declared.setdefault(name, what if what is not None else header)
    return declared, used


@functools.lru_cache(maxsize=None)
def test_headers(path):
    return tuple(headers(path, set()))


def headers(path, seen):
    """The headers of the test folders that `path` includes, and those they include."""
    found = []
    text = open(path, encoding='utf-8', errors='replace').read()
    for include in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
        folder = os.path.dirname(os.path.abspath(path))
        while os.path.basename(folder) and os.path.basename(folder) != 'tests':
            candidate = os.path.normpath(os.path.join(folder, include))
            if os.path.isfile(candidate):
                if candidate not in seen:
                    seen.add(candidate)
                    found += [candidate] + headers(candidate, seen)
                break
            folder = os.path.dirname(folder)
    return found


def own_names(path):
    """(declared, used) of the file itself, its includes not followed."""
    declared, used = parse(path)
    return dict(declared), set(used)


@functools.lru_cache(maxsize=None)
def parse(path):
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    declared = {m: None for m in re.findall(r'^\s*#\s*define\s+(\w+)', text, re.M)}
    code = re.sub(r'^\s*#.*$', ' ', text, flags=re.M)
    tokens = TOKEN.findall(code)
    used = {t for t in tokens if t[0].isalpha() or t[0] == '_'}
    scopes = []        # per open brace: whether it opens a namespace
    blocks = 0         # open braces that are not a namespace's
    statement = []     # tokens of the namespace-scope statement so far
    for t in tokens:
        at_namespace_scope = blocks == 0
        if t == '{':
            opens_namespace = at_namespace_scope and (
                (statement and statement[0] == 'namespace') or statement[:2] == ['extern', '""'])
            if at_namespace_scope and not opens_namespace:
                declared.update(declaration(statement))
            scopes.append(opens_namespace)
            blocks += not opens_namespace
            statement = []
        elif t == '}':
            if scopes:
                blocks -= not scopes.pop()
            statement = []
        elif t == ';':
            if at_namespace_scope:
                declared.update(declaration(statement))
            statement = []
        elif at_namespace_scope:
            statement.append(t)
    return declared, used


def declaration(statement):
    """The names a namespace-scope statement declares (none for a framework macro, a using
    directive or an out-of-class definition): an alias (`using A = ...`, `namespace a = ...`,
    `typedef`) with what it names, which may be declared again alike."""
    if not statement or FRAMEWORK.match(statement[0]):
        return {}
    if statement[0] in ('using', 'namespace') and len(statement) > 2 and statement[2] == '=':
        return {statement[1]: ' '.join(statement[3:])}
    if statement[0] == 'typedef' and len(statement) > 2:
        return {statement[-1]: ' '.join(statement[1:-1])}
    if statement[:2] == ['using', 'namespace']:  # a directive, under a key no name can have
        return {'namespace ' + ''.join(statement[2:]): 'directive'}
    if statement[0] == 'using':  # `using a::b;` declares b as an alias of a::b
        return {statement[-1]: ''.join(statement[1:])}
    head = statement
    if head[0] == 'template':  # the template's parameters declare nothing outside it
        depth = 0
        for k, t in enumerate(head):
            depth += (t == '<') - (t == '>')
            if t == '>' and depth == 0:
                head = head[k + 1:]
                break
    if head and head[0] in ('struct', 'class', 'union', 'enum'):
        rest = [t for t in head[1:] if t not in ('class', 'struct')]
        if rest and re.match(r'[A-Za-z_]\w*$', rest[0]) and rest[0] not in KEYWORDS:
            return {rest[0]: None}
        return {}
    depth = 0
    for i, t in enumerate(head):
        ends = depth == 0 and t in ('(', '=', '[', ',')
        if ends or i == len(head) - 1:
            j = i - 1 if ends else i
            if j >= 0 and re.match(r'[A-Za-z_]\w*$', head[j]) and head[j] not in KEYWORDS \
                    and (j == 0 or head[j - 1] != '::'):
                return {head[j]: None}
            if ends and t != ',':
                return {}
        depth += (t in '<([') - (t in '>)]')
    return {}


def meet(a, b):
    """Whether one of two files declares a name that the other declares otherwise or uses, or they
    differ in the namespaces whose names their using directives bring in."""
    (declared_a, used_a), (declared_b, used_b) = a, b
    if directives(declared_a) != directives(declared_b):
        return True
    for name in declared_a.keys() & declared_b.keys():
        if declared_a[name] is None or declared_a[name] != declared_b[name]:
            return True
    return bool(declared_a.keys() & (used_b - declared_b.keys()) or
                declared_b.keys() & (used_a - declared_a.keys()))


def directives(declared):
    return {name for name, what in declared.items() if what == 'directive'}


def groups(sources):
    """Units of up to BATCH files, in order, none holding two files whose names meet."""
    info = {s: names(s) for s in sources}
    units = []
    for s in sources:
        for unit in units:
            if len(unit) < BATCH and not any(meet(info[s], info[o]) for o in unit):
                unit.append(s)
                break
        else:
            units.append([s])
    return units


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    inputs = sources + sorted({h for s in sources for h in test_headers(s)})
    lines = ['set(unity_inputs %s)\n' % ' '.join('"%s"' % f for f in inputs)]
    for n, unit in enumerate(groups(sources)):
        if len(unit) > 1:
            lines.append('set_source_files_properties(%s PROPERTIES UNITY_GROUP u%d)\n'
                         % (' '.join('"%s"' % s for s in unit), n))
    text = ''.join(lines)
    try:
        if open(out).read() == text:
            return
    except OSError:
        pass
    open(out, 'w').write(text)


if __name__ == '__main__':
    main()
