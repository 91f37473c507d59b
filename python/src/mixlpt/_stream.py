"""Random streams: the module's own, which carries across calls as in Octave,
and Stream objects, each with a state of its own."""

import json

from . import _core
from ._messages import give_warnings
from ._mixdraw import ABSENT, arguments


class Stream:
    """A mixdraw stream of its own, in the same states as Octave's.

    ``Stream(seed=42, generator="philox", substream=3)`` stands where Octave's
    ``mixdraw('generator', 'philox'); mixdraw('seed', 42, 'substream', 3)``
    leaves the module's stream; ``Stream(state=saved)`` where
    ``mixdraw('seed', saved)`` does. Without a seed or state the stream mixes
    the clock in at every draw, as Octave's does until seeded.

    Its ``mixdraw`` draws what Octave's mixdraw draws from the same state.
    ``state`` (settable) and ``laststate`` are dicts with the fields of
    Octave's saved-state struct, JSON-ready (``json.dumps(stream.state)``;
    in Octave ``mixdraw('seed', jsondecode(text))`` restores it).

    Draws of one Stream are serialised; different Streams draw in parallel
    from several Python threads, each with the GIL released.
    """

    def __init__(self, seed=None, generator=None, substream=None, state=None, threads=None, *, _handle=None):
        self._handle = _handle if _handle is not None else _core.Stream()
        if generator is not None:
            self.generator = generator
        if threads is not None:
            self.threads = threads
        if state is not None:
            self.state = state
        elif seed is not None:
            self.seed(seed, substream)
        elif substream is not None:
            raise TypeError("a substream needs a seed")

    def mixdraw(self, n=ABSENT, mu=ABSENT, sigma=ABSENT, p=ABSENT, *extra_sizes, components=False):
        """Draws as Octave's ``[X, K] = mixdraw(N, MU, SIGMA, P, E1, ...)``; see :mod:`mixlpt` for the shapes.

        Returns the samples, or (samples, component numbers) with ``components=True``.
        """
        described, grid = arguments(n, mu, sigma, p, extra_sizes)
        samples, numbers, given = self._handle.mixdraw(described, grid, components)
        give_warnings(given)
        return (samples, numbers) if components else samples

    def seed(self, seed, substream=None):
        """Seeds as ``mixdraw('seed', seed)``: an integer from 1 to 2^32 - 1, a
        64-bit key as two words ``[low, high]``, ``"shuffle"`` or a saved state;
        ``substream=j`` as ``mixdraw('seed', seed, 'substream', j)``."""
        if isinstance(seed, dict):
            if substream is not None:
                raise TypeError("a saved state has no substream")
            self.state = seed
            return
        self._call(self._handle.seed, seed, substream)

    @property
    def state(self):
        """Where the stream stands, as a dict: Octave's ``mixdraw('state')``."""
        return self._handle.state()

    @state.setter
    def state(self, saved):
        if isinstance(saved, str):
            saved = json.loads(saved)
        self._call(self._handle.restore, dict(saved))

    @property
    def laststate(self):
        """The state the latest draw started from, clock off: ``mixdraw('laststate')``."""
        return self._handle.laststate()

    @property
    def generator(self):
        return self._handle.generator()

    @generator.setter
    def generator(self, name):
        self._call(self._handle.choose_generator, name)

    @property
    def threads(self):
        """Threads for large Philox draws: ``mixdraw('threads')``."""
        return self._handle.threads()

    @threads.setter
    def threads(self, count):
        self._call(self._handle.choose_threads, count)

    def _call(self, control, *values):
        given = control(*values)
        give_warnings(given)

    def __repr__(self):
        return f"mixlpt.Stream(state={self.state!r})"


# The module's stream: the one the module-level functions use, as Octave's
# mixdraw has one per session.
module_stream = Stream(_handle=_core.module_stream())
