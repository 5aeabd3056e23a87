#!/usr/bin/env python3
"""The native folders' layers, read from the code itself.

  check_layers.py SOURCE_DIR [TEST_LINKS]   checks the tree; exit 1 with one line per fault
  check_layers.py --self-test               runs the check over small fixture trees with known faults

Rules: a folder includes (#include "folder/...") exactly the folders its CMakeLists.txt names as DEPS of
tolv_library, and links no other folder; the DEPS have no cycle; the root CMakeLists' TOLV_FOLDERS lists each
folder after its DEPS. TEST_LINKS (written by tests/CMakeLists.txt: program, sources, link libraries) adds: a
test program's sources, and the tests/ headers they include, include only folders the program links or those
folders use; every folder the program links is one its sources include; and only programs under tests/<top>/
(the last of TOLV_FOLDERS, the app) link the top folder.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"(([A-Za-z0-9_]+)/[^"]*)"')
SOURCE_ENDINGS = ('.cpp', '.cc', '.c', '.h', '.hpp', '.inc')


def cmake_text(path):
    with open(path, encoding='utf-8') as f:
        return re.sub(r'#[^\n]*', '', f.read())


def root_folders(root):
    m = re.search(r'set\(\s*TOLV_FOLDERS\s+([^)]*)\)', cmake_text(os.path.join(root, 'CMakeLists.txt')))
    return m.group(1).split() if m else []


def declared_deps(root, folder, faults):
    """The folder's DEPS, or None when its CMakeLists declares no library."""
    path = os.path.join(folder, 'CMakeLists.txt')
    text = cmake_text(os.path.join(root, path))
    m = re.search(r'tolv_library\(\s*' + folder + r'\b([^)]*)\)', text)
    if not m:
        return None
    deps, section = [], None
    for word in m.group(1).split():
        if word in ('SOURCES', 'DEPS', 'PKG'):
            section = word
        elif section == 'DEPS':
            if not word.startswith('tolv_'):
                faults.append(f'{path}: DEPS of {folder} names {word}, which is not a folder\'s library')
            deps.append(word[len('tolv_'):])
    for m in re.finditer(r'target_link_libraries\(\s*tolv_' + folder + r'\b([^)]*)\)', text):
        for word in m.group(1).split():
            if word.startswith('tolv_'):
                faults.append(f'{path}: tolv_{folder} links {word} outside its DEPS; list it in DEPS')
    return deps


def includes_of(path):
    """(line number, folder, included path) for each #include "folder/..." of the file."""
    found = []
    with open(path, encoding='utf-8', errors='replace') as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                found.append((n, m.group(2), m.group(1)))
    return found


def folder_sources(root, folder):
    for dirpath, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if d != 'node_modules')
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(dirpath, name)


def find_cycle(deps):
    state, stack = {}, []

    def visit(f):
        state[f] = 'open'
        stack.append(f)
        for d in deps.get(f, []):
            if state.get(d) == 'open':
                return stack[stack.index(d):] + [d]
            if d not in state:
                cycle = visit(d)
                if cycle:
                    return cycle
        stack.pop()
        state[f] = 'done'
        return None

    for f in sorted(deps):
        if f not in state:
            cycle = visit(f)
            if cycle:
                return cycle
    return None


def closure(libs, deps):
    seen, todo = set(), list(libs)
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(deps.get(f, []))
    return seen


def check_tests(root, links_path, deps, top, faults):
    with open(links_path, encoding='utf-8') as f:
        rows = [line.rstrip('\n').split('\t') for line in f if line.strip()]
    top_tests = os.path.join(os.path.abspath(root), 'tests', top or '') + os.sep
    for program, sources, libs in rows:
        linked = sorted({lib[len('tolv_'):] for lib in libs.split(';') if lib.startswith('tolv_')} - {'testsupport'})
        # The top folder links every other: only the tests of the command table, under tests/<top>/, need it.
        outside = [s for s in sources.split(';') if s and not os.path.abspath(s).startswith(top_tests)]
        if top in linked and outside:
            faults.append(f'{os.path.relpath(outside[0], root)}: test program {program} links tolv_{top}, which only '
                          f'tests/{top}/ may link; a test of one folder links that folder')
        reach = closure(linked, deps)
        files, seen, used = [s for s in sources.split(';') if s.endswith(SOURCE_ENDINGS)], set(), set()
        while files:
            path = files.pop()
            if path in seen or not os.path.isfile(path):
                continue
            seen.add(path)
            rel = os.path.relpath(path, root)
            for n, folder, included in includes_of(path):
                if folder == 'tests':
                    files.append(os.path.join(root, included))
                elif folder in deps:
                    used.add(folder)
                    if folder not in reach:
                        faults.append(f'{rel}:{n}: test program {program} includes {folder}/ but links only '
                                      f'{", ".join("tolv_" + l for l in linked) or "no folder"} (and what they use)')
        for lib in linked:
            if lib in deps and lib not in used:
                faults.append(f'test program {program} links tolv_{lib} but none of its sources includes {lib}/')


def check(root, links_path=None):
    faults = []
    order = root_folders(root)
    deps = {}
    for folder in order:
        if os.path.isfile(os.path.join(root, folder, 'CMakeLists.txt')):
            d = declared_deps(root, folder, faults)
            if d is not None:
                deps[folder] = d
    for name in sorted(os.listdir(root)):
        cm = os.path.join(root, name, 'CMakeLists.txt')
        if name not in order and os.path.isfile(cm) and re.search(r'tolv_library\(', cmake_text(cm)):
            faults.append(f'{name}/CMakeLists.txt: {name} is a library but not in TOLV_FOLDERS (CMakeLists.txt)')

    for folder, ds in deps.items():
        included = set()
        for path in folder_sources(root, folder):
            rel = os.path.relpath(path, root)
            for n, other, _ in includes_of(path):
                if other == folder or other not in deps:
                    continue
                included.add(other)
                if other not in ds:
                    faults.append(f'{rel}:{n}: {folder}/ includes {other}/, which is not in its DEPS '
                                  f'({folder}/CMakeLists.txt)')
        for d in ds:
            if d in deps and d not in included:
                faults.append(f'{folder}/CMakeLists.txt: DEPS of {folder} lists tolv_{d}, but no source of '
                              f'{folder}/ includes {d}/')
            elif d not in deps:
                faults.append(f'{folder}/CMakeLists.txt: DEPS of {folder} lists tolv_{d}, which is no folder\'s library')

    cycle = find_cycle(deps)
    if cycle:
        faults.append('cycle among the folders\' DEPS: ' + ' -> '.join(cycle))
    else:
        place = {f: i for i, f in enumerate(order)}
        for folder, ds in deps.items():
            for d in ds:
                if d in place and place[d] > place[folder]:
                    faults.append(f'CMakeLists.txt: TOLV_FOLDERS lists {folder} before {d}, which it uses')

    if links_path:
        check_tests(root, links_path, deps, order[-1] if order else None, faults)
    return faults


# ---- self-test: small trees, each with one known fault (or none) ----

def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def base_tree(order='low high', high_deps='tolv_low', high_include='#include "low/low.h"\n'):
    return {
        'CMakeLists.txt': f'set(TOLV_FOLDERS {order})\n',
        'low/CMakeLists.txt': 'tolv_library(low SOURCES ${srcs} PKG glib-2.0)\n',
        'low/low.h': '#pragma once\n',
        'low/low.cpp': '#include "low/low.h"\n',
        'high/CMakeLists.txt': f'tolv_library(high SOURCES ${{srcs}} DEPS {high_deps} PKG sqlite3)\n',
        'high/high.cpp': '#include <vector>\n' + high_include,
        'tests/low/low_test.cpp': '#include "low/low.h"\n#include "tests/low/helper.h"\n',
        'tests/low/helper.h': '#pragma once\n',
    }


CASES = [
    # (what, tree changes, test link rows, expected texts; none means the tree passes)
    ('a clean tree', {}, [('low_test', 'tests/low/low_test.cpp', 'tolv_testsupport;tolv_low')], []),
    ('an include outside the DEPS', {'low/low.cpp': '#include "low/low.h"\n\n#include "high/high.h"\n'}, [],
     ['low/low.cpp:3: low/ includes high/, which is not in its DEPS (low/CMakeLists.txt)']),
    ('a DEP nothing includes', {'high/high.cpp': '#include <vector>\n'}, [],
     ['DEPS of high lists tolv_low, but no source of high/ includes low/']),
    ('a cycle', {'low/CMakeLists.txt': 'tolv_library(low SOURCES x DEPS tolv_high)\n',
                 'low/low.cpp': '#include "high/high.h"\n'}, [],
     ['cycle among the folders\' DEPS: high -> low -> high']),
    ('folders out of order', {'CMakeLists.txt': 'set(TOLV_FOLDERS high low)\n'}, [],
     ['TOLV_FOLDERS lists high before low, which it uses']),
    ('a link outside the DEPS', {'high/CMakeLists.txt': 'tolv_library(high SOURCES x DEPS tolv_low)\n'
                                                         'target_link_libraries(tolv_high PUBLIC tolv_other)\n'}, [],
     ['tolv_high links tolv_other outside its DEPS']),
    ('a library left out of the order', {'CMakeLists.txt': 'set(TOLV_FOLDERS low)\n'}, [],
     ['high is a library but not in TOLV_FOLDERS']),
    ('a test including a folder it does not link',
     {'tests/low/helper.h': '#pragma once\n#include "high/high.h"\n'},
     [('low_test', 'tests/low/low_test.cpp', 'tolv_testsupport;tolv_low')],
     ['tests/low/helper.h:2: test program low_test includes high/ but links only tolv_low (and what they use)']),
    ('a test of the top folder linking it', {'tests/high/high_test.cpp': '#include "high/high.h"\n'},
     [('high_test', 'tests/high/high_test.cpp', 'tolv_testsupport;tolv_high')], []),
    ('a test outside the top folder\'s tests linking it',
     {'tests/low/low_test.cpp': '#include "low/low.h"\n#include "high/high.h"\n'},
     [('low_test', 'tests/low/low_test.cpp', 'tolv_testsupport;tolv_high')],
     ['tests/low/low_test.cpp: test program low_test links tolv_high, which only tests/high/ may link']),
    ('a test linking a folder it does not use', {'tests/low/low_test.cpp': '#include "tests/low/helper.h"\n'},
     [('low_test', 'tests/low/low_test.cpp', 'tolv_testsupport;tolv_low')],
     ['test program low_test links tolv_low but none of its sources includes low/']),
]


def self_test():
    failed = 0
    for what, changes, links, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            files = base_tree()
            files.update(changes)
            write_tree(root, files)
            links_path = None
            if links:
                links_path = os.path.join(root, 'links.txt')
                with open(links_path, 'w', encoding='utf-8') as f:
                    for program, sources, libs in links:
                        f.write(f'{program}\t{os.path.join(root, sources)}\t{libs}\n')
            faults = check(root, links_path)
            ok = all(any(e in fault for fault in faults) for e in expected) and (expected or not faults)
            if expected and len(faults) != len(expected):
                ok = False
            print(('ok    ' if ok else 'FAIL  ') + what)
            if not ok:
                failed += 1
                print('      expected: ' + repr(expected) + '\n      got:      ' + repr(faults))
    return failed


def main(argv):
    if argv[1:] == ['--self-test']:
        return 1 if self_test() else 0
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    faults = check(argv[1], argv[2] if len(argv) == 3 else None)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} layer fault(s): fix the include, or the folder\'s DEPS and TOLV_FOLDERS order')
        return 1
    print('layers: every include is within its folder\'s DEPS, and the DEPS are in order')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
