"""mixlpt: Gaussian mixture draws, bit for bit as in Octave, and I/O port triggers.

The same C++ cores as the Octave modules (no second implementation):

* ``mixdraw(n, mu, sigma, p, *extra_sizes)`` draws from the module's stream,
  which carries across calls as Octave's does; ``seed``, ``state``,
  ``laststate``, ``generator`` and ``threads`` control it. ``Stream`` objects
  each hold a stream of their own. From the same state, generator and
  inputs, the samples are Octave's, byte for byte.
* Inputs and outputs are numpy arrays in the bytes of Octave's: every shape is
  Octave's reversed, samples along the first axis of each mixture's (N, d)
  block, grid axes before it (the table is in ``mixlpt._mixdraw``'s help and
  the README).
* ``lpt_strobe``, ``lpt_hold`` and ``lpt_sense`` run the same port driver
  library and pulse writer as Octave's lptStrobe, lptHold and lptSense, with
  the same last-written rule, real-time workers and timing record
  (``timing_report``); pending pulses end, bounded, when Python exits.
  ``lpt_strobe`` returns the pulse's number and time on ``clock()``, the
  monotonic clock of the record (``time.monotonic()`` on Linux).
  ``ParallelPort`` offers them under the usual setData/readData names;
  ``simulated_ports`` runs them on a file standing for the port space.
  ``check`` is Octave's ``lptCheck``: a preflight of this PC's triggers and a
  wiring self-test through a loopback plug.
* Errors are exceptions (ValueError, TypeError, MemoryError subclasses) with
  Octave's texts and the identifier as ``.identifier``; warnings are Python
  warnings whose categories are named after the identifiers.
"""

from ._check import CheckReport, check
from ._messages import (MixlptError, MixlptMemoryError, MixlptOSError, MixlptTypeError, MixlptValueError,
                        MixlptWarning, warning_category)
from ._mixdraw import __doc__ as shapes  # noqa: F401  (the shape table)
from ._port import (ParallelPort, Pulse, TimingReport, clock, driver_library, io_lib, lpt_hold, lpt_sense,
                    lpt_strobe, set_io_lib, set_late_threshold, simulated_ports, timing_report)
from ._stream import Stream, module_stream

mixdraw = module_stream.mixdraw
seed = module_stream.seed


def state(saved=None):
    """``state()`` gives the module stream's state (Octave's ``mixdraw('state')``);
    ``state(saved)`` restores one (a dict or its JSON text)."""
    if saved is None:
        return module_stream.state
    module_stream.state = saved
    return None


def laststate():
    """The state the module stream's latest draw started from (``mixdraw('laststate')``)."""
    return module_stream.laststate


def generator(name=None):
    """``generator()`` names the module stream's generator; ``generator("philox")`` chooses one."""
    if name is None:
        return module_stream.generator
    module_stream.generator = name
    return None


def threads(count=None):
    """``threads()`` gives the threads of large Philox draws; ``threads(n)`` sets them."""
    if count is None:
        return module_stream.threads
    module_stream.threads = count
    return None


def __getattr__(name):
    # Warning categories by their names, e.g. mixlpt.MixdrawStreamRepeats.
    from ._messages import _categories
    for category in _categories.values():
        if category.__name__ == name:
            return category
    raise AttributeError(f"module 'mixlpt' has no attribute {name!r}")
