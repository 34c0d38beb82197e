#!/usr/bin/env python3
"""Fails when a package locked in web/package-lock.json asks for a newer Node.js than Debian 12's.

A fresh Debian 12 machine gets its node from Debian (18.19 and later), and the interface's tools
must build and test there. npm only warns about a package whose `engines.node` range leaves that
node out, and the tool then breaks half-way through the build; this check names the package first.
It reads the range forms of npm's semver: alternatives joined by ||, comparators joined by spaces,
the operators <, <=, >, >=, =, ~ and ^, partial and x-versions (1, 1.2, 1.x, *) and hyphen ranges.
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOCK = ROOT / "web" / "package-lock.json"
DEBIAN_NODE = "18.19.0"

PARTIAL = re.compile(
    r"^v?(?P<major>[xX*]|\d+)(?:\.(?P<minor>[xX*]|\d+)(?:\.(?P<patch>[xX*]|\d+)"
    r"(?:-(?P<pre>[0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?)?)?$"
)
COMPARATOR = re.compile(r"^(?P<op><=|>=|<|>|=|~>|~|\^)?\s*(?P<version>\S+)$")

# A bound is (operator, version key); a version key sorts a release after its prereleases.
LOWEST = (0, 0, 0, 0, ())


def version_key(major, minor, patch, pre=None):
    return (major, minor, patch, 0, tuple(pre.split("."))) if pre else (major, minor, patch, 1, ())


def parse_partial(text):
    """The numbers given (None from the first x or missing part on) and the prerelease."""
    match = PARTIAL.match(text)
    if not match:
        raise ValueError(f"cannot read the version {text!r}")
    numbers = []
    for name in ("major", "minor", "patch"):
        part = match.group(name)
        if part is None or part in "xX*":
            break
        numbers.append(int(part))
    return numbers, match.group("pre")


def next_after(numbers):
    """The first version past every one the partial version covers: 1.2 -> 1.3.0, 1 -> 2.0.0."""
    bumped = numbers[:-1] + [numbers[-1] + 1]
    return version_key(*(bumped + [0, 0, 0])[:3])


def floor(numbers, pre=None):
    return version_key(*(numbers + [0, 0, 0])[:3], pre if len(numbers) == 3 else None)


def comparator_bounds(op, text):
    numbers, pre = parse_partial(text)
    exact = len(numbers) == 3
    if op in ("", "="):
        if not numbers:
            return []
        return [("=", floor(numbers, pre))] if exact else [(">=", floor(numbers)), ("<", next_after(numbers))]
    if op == ">":
        if not numbers:
            return [("<", LOWEST)]
        return [(">", floor(numbers, pre))] if exact else [(">=", next_after(numbers))]
    if op == ">=":
        return [(">=", floor(numbers, pre))] if numbers else []
    if op == "<":
        return [("<", floor(numbers, pre))] if numbers else [("<", LOWEST)]
    if op == "<=":
        if not numbers:
            return []
        return [("<=", floor(numbers, pre))] if exact else [("<", next_after(numbers))]
    if op in ("~", "~>"):
        if not numbers:
            return []
        return [(">=", floor(numbers, pre)), ("<", next_after(numbers[:2]))]
    # ^: below the next change of the first number that is not zero, or of the last one given.
    if not numbers:
        return []
    significant = next((index for index, number in enumerate(numbers) if number != 0), len(numbers) - 1)
    return [(">=", floor(numbers, pre)), ("<", next_after(numbers[: significant + 1]))]


def hyphen_bounds(low, high):
    low_numbers, low_pre = parse_partial(low)
    high_numbers, high_pre = parse_partial(high)
    bounds = [(">=", floor(low_numbers, low_pre))] if low_numbers else []
    if len(high_numbers) == 3:
        bounds.append(("<=", floor(high_numbers, high_pre)))
    elif high_numbers:
        bounds.append(("<", next_after(high_numbers)))
    return bounds


def range_bounds(text):
    """Each alternative of a range as its list of bounds; every bound of one must hold."""
    alternatives = []
    for alternative in text.split("||"):
        alternative = alternative.strip()
        hyphen = re.fullmatch(r"(\S+)\s+-\s+(\S+)", alternative)
        if hyphen:
            alternatives.append(hyphen_bounds(*hyphen.groups()))
            continue
        # An operator may stand apart from its version (">= 12.0.0"); join them first.
        alternative = re.sub(r"(<=|>=|<|>|=|~>|~|\^)\s+", r"\1", alternative)
        bounds = []
        for comparator in alternative.split():
            match = COMPARATOR.match(comparator)
            if not match:
                raise ValueError(f"cannot read the comparator {comparator!r}")
            bounds += comparator_bounds(match.group("op") or "", match.group("version"))
        alternatives.append(bounds)
    return alternatives


def holds(bound, key):
    op, limit = bound
    return {
        "=": key == limit,
        ">": key > limit,
        ">=": key >= limit,
        "<": key < limit,
        "<=": key <= limit,
    }[op]


def admits(range_text, version):
    numbers, pre = parse_partial(version)
    if len(numbers) != 3:
        raise ValueError(f"{version!r} is not a full version")
    key = version_key(*numbers, pre)
    return any(all(holds(bound, key) for bound in bounds) for bounds in range_bounds(range_text))


def problems(lock, version=DEBIAN_NODE):
    found = []
    for path, package in lock.get("packages", {}).items():
        name = path.rsplit("node_modules/", 1)[-1] or lock.get("name", "the root package")
        engines = package.get("engines") or {}
        if not isinstance(engines, dict):
            found.append(f"{name} {package.get('version', '')}: cannot read its engines {engines!r}")
            continue
        wanted = engines.get("node")
        if wanted is None:
            continue
        try:
            if not admits(wanted, version):
                found.append(f"{name} {package.get('version', '')} needs node {wanted}, not {version}")
        except ValueError as error:
            found.append(f"{name} {package.get('version', '')}: engines.node {wanted!r}: {error}")
    return found


def main():
    found = problems(json.loads(LOCK.read_text()))
    for line in found:
        print(f"{LOCK.relative_to(ROOT)}: {line} (Debian 12's node)", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
