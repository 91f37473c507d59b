"""Random streams: the module's own, which carries across calls as in Octave,
and Stream objects, each with a state of its own."""

import json

from . import _core
from ._messages import error_class, give_warnings
from ._mixdraw import ABSENT

# Philox substreams of one key: 0 to 2^31 - 1.
_SUBSTREAMS = 2 ** 31


class Stream:
    """A mixdraw stream of its own, in the same states as Octave's.

    ``Stream()`` draws with Philox under a key from the system's entropy;
    ``Stream(seed=42)`` with Philox under the key of 42, at substream 0;
    ``Stream(generator="xorshift")`` is Octave's default stream, bit for bit
    (the clock mixed in at every draw until seeded). ``Stream(seed=42,
    generator="philox", substream=3)`` stands where Octave's
    ``mixdraw('generator', 'philox'); mixdraw('seed', 42, 'substream', 3)``
    leaves the module's stream; ``Stream(state=saved)`` where
    ``mixdraw('seed', saved)`` does (a dict or its JSON text).

    Its ``mixdraw`` draws what Octave's mixdraw draws from the same state.
    ``state`` (settable) and ``laststate`` are dicts with the fields of
    Octave's saved-state struct, JSON-ready (``json.dumps(stream.state)``;
    in Octave ``mixdraw('seed', jsondecode(text))`` restores it).

    ``spawn(n)`` gives n child Streams on substreams of their own, for
    workers. A Stream pickles: the copy continues exactly where the original
    stood, as does a forked child's copy, so two workers given the same
    Stream draw the same numbers; give each a spawned child instead.

    Calls on one Stream are serialised; different Streams draw at once on
    different threads, each with the GIL released and no lock shared.
    """

    def __init__(self, seed=None, generator="philox", substream=None, state=None, threads=None):
        self._handle = _core.Stream()
        self._hold(0)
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

        Returns the samples, or (samples, component indices) with ``components=True``.
        """
        given = [n, mu, sigma, p, *extra_sizes]
        while given and given[-1] is ABSENT:
            given.pop()
        # An input left out before a given one stands for Octave's [].
        given = [None if value is ABSENT else value for value in given]
        samples, numbers, warned = self._handle.mixdraw(given, sigma is ABSENT, components)
        if warned:
            give_warnings(warned)
        return (samples, numbers) if components else samples

    def seed(self, seed, substream=None):
        """Seeds as ``mixdraw('seed', seed)``: an integer from 1 to 2^32 - 1, a
        64-bit key as two words ``[low, high]``, ``"shuffle"`` or a saved state
        (a dict or its JSON text); ``substream=j`` as ``mixdraw('seed', seed,
        'substream', j)``."""
        if isinstance(seed, dict) or (isinstance(seed, str) and seed.lstrip().startswith("{")):
            if substream is not None:
                raise TypeError("a saved state has no substream")
            self.state = seed
            return
        self._call(self._handle.seed, seed, substream)
        self._hold(substream or 0)

    @property
    def state(self):
        """Where the stream stands, as a dict: Octave's ``mixdraw('state')``."""
        return self._handle.state()

    @state.setter
    def state(self, saved):
        if isinstance(saved, str):
            saved = json.loads(saved)
        self._call(self._handle.restore, dict(saved))
        self._hold(self._handle.state()["substream"])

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

    def spawn(self, n):
        """n child Streams, as ``numpy.random.SeedSequence.spawn`` gives: Philox
        under this stream's key (taken from entropy now if it is still due), each
        on a substream of its own with the clock off, at position 0.

        The children share no counter with this stream, with each other or with
        any stream spawned from either. A stream seeded at substream 0 (or
        unseeded) holds the 2^31 - 1 substreams above its own; each spawn gives
        its children equal shares of half of those still free, and each child
        holds its share for its own children. A stream seeded at another
        substream holds none. A spawn that cannot give each child a substream
        is refused (``mixdraw:spawnExhausted``).
        """
        if isinstance(n, bool) or not isinstance(n, int) or n < 1:
            raise TypeError("spawn(n) takes a positive integer n")
        first, end = self._spawnable
        free = end - first
        share = max(free // 2, min(free, n)) // n
        if share < 1:
            raise error_class("mixdraw:spawnExhausted")(
                f"this stream has {free} substreams left to give, fewer than the {n} children asked for: spawn "
                "from a stream seeded at substream 0 (or from a child with a larger share)",
                "mixdraw:spawnExhausted")
        self._handle.take_key()
        key = self._handle.state()["philox"][:2]
        children = []
        for k in range(n):
            start = first + k * share
            child = Stream(seed=key, generator="philox", substream=start, threads=self.threads)
            child._spawnable = (start + 1, start + share)
            children.append(child)
        self._spawnable = (first + n * share, end)
        return children

    def __getstate__(self):
        return {"state": self.state, "key_due": self._handle.key_due(), "threads": self.threads,
                "spawnable": self._spawnable}

    def __setstate__(self, pickled):
        self._handle = _core.Stream()
        self.threads = pickled["threads"]
        self.state = pickled["state"]
        if not pickled["key_due"]:
            self._handle.keep_key()
        self._spawnable = tuple(pickled["spawnable"])

    def _hold(self, substream):
        # The substreams this stream may give its spawned children: those from
        # 1 on for substream 0, none for a stream on a substream of its own.
        self._spawnable = (1, _SUBSTREAMS) if substream == 0 else (substream + 1, substream + 1)

    def _call(self, control, *values):
        given = control(*values)
        give_warnings(given)

    def __repr__(self):
        return f"mixlpt.Stream(state={self.state!r})"


# The module's stream: the one the module-level functions use, as Octave's
# mixdraw has one per session (xorshift, the clock mixed in until seeded).
module_stream = Stream(generator="xorshift")
