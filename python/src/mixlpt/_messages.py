"""Errors and warnings of the compiled cores as Python exceptions and warnings.

The cores name every error and warning by an identifier, "module:reason", as
in Octave. An error becomes an exception whose class derives from the
built-in class that fits it (TypeError for a wrong kind of input, MemoryError
for sizes too large or memory run out, OSError for a port driver library
that cannot serve, ValueError otherwise), with the core's text as its
message and the identifier as its ``identifier`` attribute. A warning becomes
a Python warning whose category is named after its identifier:
``mixdraw:nonFiniteMean`` gives ``MixdrawNonFiniteMean``, a subclass of
:class:`MixlptWarning`, so ``warnings.simplefilter("error",
mixlpt.MixdrawNonFiniteMean)`` works as ``warning('error',
'mixdraw:nonFiniteMean')`` does in Octave.
"""

import os
import sys
import warnings

_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


class MixlptError(Exception):
    """Base of every error the cores raise; ``identifier`` names it."""

    identifier = ""

    def __init__(self, message, identifier=""):
        super().__init__(message)
        self.identifier = identifier


class MixlptValueError(MixlptError, ValueError):
    pass


class MixlptTypeError(MixlptError, TypeError):
    pass


class MixlptMemoryError(MixlptError, MemoryError):
    pass


class MixlptOSError(MixlptError, OSError):
    """The port driver library could not be loaded or does not reach its port."""


# By the identifier's reason: a wrong kind of input, sizes beyond what an
# array may hold or memory that ran out, a driver library that cannot serve;
# everything else is a wrong value.
_TYPE_REASONS = ("inputNotNumeric", "ioLibNotText")
_MEMORY_REASONS = ("tooLarge", "outOfMemory")
_OS_REASONS = ("ioLibMissing", "libraryNotLoaded", "entryPointMissing", "driverClosed", "noWorker", "writerClosed")


def error_class(identifier):
    reason = identifier.partition(":")[2]
    if reason.endswith("Class") or reason in _TYPE_REASONS:
        return MixlptTypeError
    if reason in _MEMORY_REASONS:
        return MixlptMemoryError
    if reason in _OS_REASONS:
        return MixlptOSError
    return MixlptValueError


def raise_error(identifier, message):
    raise error_class(identifier)(message, identifier) from None


class MixlptWarning(UserWarning):
    """Base of every warning the cores give; ``identifier`` names it."""

    identifier = ""


_categories = {}


def category_name(identifier):
    module, _, reason = identifier.partition(":")
    return module[:1].upper() + module[1:] + reason[:1].upper() + reason[1:]


def warning_category(identifier):
    """The warning category for a core identifier such as ``mixdraw:streamRepeats``."""
    category = _categories.get(identifier)
    if category is None:
        category = type(category_name(identifier), (MixlptWarning,), {"identifier": identifier,
                                                                      "__module__": "mixlpt"})
        _categories[identifier] = category
    return category


def _outside_package():
    """The stack level, for warnings.warn called from this module, of the first caller outside the package."""
    frame, level = sys._getframe(2), 2
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE):
        frame, level = frame.f_back, level + 1
    return level


def give_warnings(given):
    """Gives the (identifier, text) pairs a core call collected, in order, at the user's line."""
    for identifier, text in given:
        warnings.warn(text, warning_category(identifier), stacklevel=_outside_package())


# The warnings the cores give today, so that filters can name them before the
# first is given.
KNOWN_WARNINGS = (
    "mixdraw:streamRepeats", "mixdraw:streamOverlap", "mixdraw:seedNotDisjoint", "mixdraw:shapeReceived",
    "mixdraw:nonFiniteMean", "mixdraw:asymmetricSigma", "mixdraw:notPositiveDefinite", "mixdraw:weightsOmitted",
    "mixdraw:invalidWeight", "mixdraw:weightsNotNormalised", "mixdraw:unreachableComponent", "mixdraw:extraBlocks",
) + tuple(f"{module}:{reason}" for module in ("lptStrobe", "lptHold", "lptSense")
          for reason in ("notScalar", "addressConverted", "valueConverted", "libraryNotLoaded", "driverClosed",
                         "entryPointMissing", "driverNotice")) + tuple(
    f"lptStrobe:{reason}" for reason in ("durationConverted", "delayConverted", "lateWrite", "resetSuppressed",
                                         "writeLost", "notRealtime", "pulseEndedEarly", "sameValuePending"))
for _identifier in KNOWN_WARNINGS:
    warning_category(_identifier)
