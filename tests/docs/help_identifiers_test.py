"""Each module's help lists exactly the error and warning identifiers its code raises.

The code's identifiers are read from its sources: whole literals
("mixdraw:muShape", "lptStrobe:lateWrite") anywhere in the module's folder,
and, for the port modules, the ":reason" literals of the sources each module
is built from (port/CMakeLists.txt), which the binding joins to the module's
name. An input's conversion warning (":durationConverted") belongs only to a
module whose help's usage line takes that input.
"""

import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
IDENTIFIER = r"[a-z][A-Za-z]+"


def read(*path):
    with open(os.path.join(ROOT, *path), encoding="utf-8") as text:
        return text.read()


def help_text(path):
    return "\n".join(line for line in read(path).splitlines() if line.startswith("%") and not line.startswith("%!"))


def listed(module, path):
    return set(re.findall(rf"\b{module}:({IDENTIFIER})", help_text(path)))


def literals(folder, module):
    found = set()
    for name in os.listdir(os.path.join(ROOT, folder)):
        if name.endswith((".cpp", ".h")):
            found |= set(re.findall(rf'"{module}:({IDENTIFIER})"', read(folder, name)))
    return found


def module_sources(module):
    build = read("port", "CMakeLists.txt")
    sources = re.search(rf"add_host_module\({module} SOURCES (.*?) (?:HELP|LIBRARIES)", build, re.S).group(1)
    return [name for name in sources.split() if name.endswith(".cpp")]


def library_identifiers():
    """The binding's errors and warnings about the driver library: raised only through its bind_ functions."""
    binding = read("port", "binding.cpp")
    named = set(re.findall(rf'constexpr char \w+_id\[\] = "[:]({IDENTIFIER})"', binding))
    return named | set(re.findall(rf'module_identifier\(module_name, "[:]({IDENTIFIER})"\)', binding))


def port_module_raises(module, usage_inputs):
    raised = literals("port", module)
    sources = module_sources(module)
    for source in sources:
        for name in (source, source[:-4] + ".h"):
            if os.path.exists(os.path.join(ROOT, "port", name)):
                raised |= set(re.findall(rf'"[:]({IDENTIFIER})"', read("port", name)))
    # A module that reports the library's state as its result (lptCheck)
    # never binds it through the binding, and raises none of its errors.
    if not any(re.search(r"\bbind_(port_library|then_refuse)\(", read("port", source))
               for source in sources if source != "binding.cpp"):
        raised -= library_identifiers()
    conversion = re.compile(r"([a-z]+)Converted$")
    return {r for r in raised if not conversion.match(r) or conversion.match(r).group(1) in usage_inputs}


def usage_inputs(module, path):
    usages = re.findall(rf"^%\s+(?:\w+ = )?{module}\(([^)]*)\)", help_text(path), re.M)
    return {name.strip().lower() for usage in usages for name in usage.split(",") if name.strip()}


def main():
    problems = []
    cases = [("mixdraw", "sampler/mixdraw.m", literals("sampler", "mixdraw"))]
    for module in ("lptStrobe", "lptSense", "lptHold", "lptClock", "lptCheck"):
        path = f"port/{module}.m"
        cases.append((module, path, port_module_raises(module, usage_inputs(module, path))))
    for module, path, raised in cases:
        documented = listed(module, path)
        for missing in sorted(raised - documented):
            problems.append(f"{path} does not list {module}:{missing}, which the code raises")
        for stale in sorted(documented - raised):
            problems.append(f"{path} lists {module}:{stale}, which the code does not raise")
        print(f"{module}: {len(raised)} identifiers raised, {len(documented)} listed")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
