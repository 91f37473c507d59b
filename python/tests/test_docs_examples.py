"""The documented Python examples run as a user would copy them.

Every ```python block of the README and of docs/*.md, page by page, in one
namespace per page (later blocks use earlier names), with every warning an
error, but for the timing warnings of the triggers, which tell how loaded the
machine running the tests is rather than anything about the example. A block
right after a line "<!-- not run: WHY -->" is left out.
"""

import glob
import os
import re
import warnings

import pytest

import mixlpt
from octave import SOURCE

pytestmark = pytest.mark.skipif(not SOURCE, reason="MIXLPT_SOURCE (the source tree) not given")

MACHINE_TIMING = ("lptStrobe:lateWrite", "lptStrobe:resetSuppressed", "lptStrobe:notRealtime")
BLOCK = re.compile(r"(<!-- not run:[^\n]*-->\n)?```python\n(.*?)```", re.S)


def pages():
    return [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def runnable_blocks(page):
    with open(page, encoding="utf-8") as text:
        return [code for note, code in BLOCK.findall(text.read()) if not note]


def test_the_documentation_has_python_examples():
    assert sum(len(runnable_blocks(page)) for page in pages()) >= 3


@pytest.mark.parametrize("page", pages(), ids=os.path.basename)
def test_page_examples_run_without_warnings(page):
    namespace = {"__name__": "docs_example"}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for identifier in MACHINE_TIMING:
            warnings.simplefilter("ignore", mixlpt.warning_category(identifier))
        for number, code in enumerate(runnable_blocks(page), 1):
            try:
                exec(compile(code, f"{os.path.basename(page)} block {number}", "exec"), namespace)
            except Exception as failure:
                raise AssertionError(f"{os.path.basename(page)} block {number} failed: {failure!r}\n{code}") from failure
