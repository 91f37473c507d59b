"""Streams: the module's own across calls, and Stream objects each with a state of its own."""

import json
import multiprocessing
import pickle
import threading
import warnings

import numpy as np
import pytest

import mixlpt

MU, SIGMA, P = np.array([[0.0, 1.0], [4.0, -2.0]]), np.stack([np.eye(2), [[2.0, 0.3], [0.3, 1.0]]]), [0.4, 0.6]


def draws(stream, count, n=300):
    return [stream.mixdraw(n, MU, SIGMA, P).tobytes() for _ in range(count)]


@pytest.mark.parametrize("generator", ["xorshift", "philox"])
def test_interleaved_streams_each_draw_what_they_draw_alone(generator):
    alone = [draws(mixlpt.Stream(seed=s, generator=generator), 3) for s in (1, 2)]
    a, b = mixlpt.Stream(seed=1, generator=generator), mixlpt.Stream(seed=2, generator=generator)
    mixlpt.seed(3)
    module_alone = mixlpt.mixdraw(100).tobytes()
    mixlpt.seed(3)
    interleaved = [[], []]
    for _ in range(3):
        interleaved[0] += draws(a, 1)
        interleaved[1] += draws(b, 1)
    assert interleaved == alone
    # The module's stream went on untouched by the others.
    assert mixlpt.mixdraw(100).tobytes() == module_alone


def test_streams_on_threads_draw_what_they_draw_alone():
    seeds = range(1, 9)
    alone = {s: draws(mixlpt.Stream(seed=s, generator="philox"), 4, n=20000) for s in seeds}
    got = {}

    def work(s):
        got[s] = draws(mixlpt.Stream(seed=s, generator="philox"), 4, n=20000)

    threads = [threading.Thread(target=work, args=(s,)) for s in seeds]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert got == alone


def test_the_module_stream_carries_across_calls_and_state_replays():
    mixlpt.generator("philox")
    mixlpt.seed(5, substream=2)
    first = mixlpt.mixdraw(10)
    saved = mixlpt.state()
    second = mixlpt.mixdraw(10)
    assert first.tobytes() != second.tobytes()
    assert mixlpt.laststate() == saved
    mixlpt.state(json.dumps(saved))
    assert mixlpt.mixdraw(10).tobytes() == second.tobytes()
    assert saved["substream"] == 2 and saved["generator"] == "philox"
    mixlpt.generator("xorshift")


def test_substreams_split_a_study_alike_in_any_process():
    """Replicate r from substream r: the same bits whether drawn in order or alone."""
    in_order = [mixlpt.Stream(seed=9, generator="philox", substream=r).mixdraw(50, MU, SIGMA, P) for r in range(4)]
    assert mixlpt.Stream(seed=9, generator="philox", substream=2).mixdraw(50, MU, SIGMA, P).tobytes() == \
        in_order[2].tobytes()
    assert len({x.tobytes() for x in in_order}) == 4


# (name, call, exception class, identifier)
CONTROL_ERRORS = [
    ("seed 0", lambda s: s.seed(0), ValueError, "mixdraw:zeroSeed"),
    ("seed not an integer", lambda s: s.seed(1.5), ValueError, "mixdraw:usage"),
    ("seed as other text", lambda s: s.seed("random"), ValueError, "mixdraw:usage"),
    ("substream on xorshift", lambda s: s.seed(3, substream=1), ValueError, "mixdraw:substreamUsage"),
    ("unknown generator", lambda s: setattr(s, "generator", "mt19937"), ValueError, "mixdraw:generatorUsage"),
    ("threads 0", lambda s: setattr(s, "threads", 0), ValueError, "mixdraw:threadsUsage"),
    ("a state without its fields", lambda s: setattr(s, "state", {"clock": False}), ValueError,
     "mixdraw:savedState"),
]


@pytest.mark.parametrize("name,call,kind,identifier", CONTROL_ERRORS, ids=[c[0] for c in CONTROL_ERRORS])
def test_control_errors(name, call, kind, identifier):
    stream = mixlpt.Stream(seed=4, generator="xorshift")
    before = stream.state
    with pytest.raises(kind) as raised:
        call(stream)
    assert raised.value.identifier == identifier
    assert stream.state == before  # a refused call changes nothing


def test_unseeded_philox_streams_take_keys_of_their_own():
    """As in Octave: an unseeded Philox stream takes its key from the system's entropy (an unseeded
    xorshift stream mixes in the clock's seconds, so two made in the same second draw alike)."""
    a, b = mixlpt.Stream(generator="philox"), mixlpt.Stream(generator="philox")
    assert a.mixdraw(5).tobytes() != b.mixdraw(5).tobytes()


def test_a_new_stream_is_philox_and_xorshift_is_octaves_default_stream():
    assert mixlpt.Stream().generator == "philox"
    assert mixlpt.Stream(seed=3).generator == "philox"
    mixlpt.seed(3)
    module = mixlpt.mixdraw(50, MU, SIGMA, P).tobytes()
    assert mixlpt.Stream(seed=3, generator="xorshift").mixdraw(50, MU, SIGMA, P).tobytes() == module


# Streams in every kind of state: each must continue exactly where it stood.
PICKLED = [
    ("seeded xorshift", lambda: mixlpt.Stream(seed=8, generator="xorshift"), 1),
    ("seeded Philox at a substream", lambda: mixlpt.Stream(seed=8, substream=5, threads=3), 1),
    ("unseeded Philox that has drawn", lambda: mixlpt.Stream(), 1),
    ("unseeded Philox before its first draw", lambda: mixlpt.Stream(), 0),
    ("restored from JSON", lambda: mixlpt.Stream(state=json.dumps(mixlpt.Stream(seed=[5, 6]).state)), 1),
]


@pytest.mark.parametrize("name,make,draws_before", PICKLED, ids=[case[0] for case in PICKLED])
def test_a_pickled_stream_continues_where_the_original_stood(name, make, draws_before):
    original = make()
    for _ in range(draws_before):
        original.mixdraw(7, MU, SIGMA, P)
    copy = pickle.loads(pickle.dumps(original))
    assert copy.state == original.state and copy.threads == original.threads
    if draws_before:  # an unseeded stream that has not drawn takes a key of its own at its first draw
        if original.state["substream"] == 0:  # it may spawn: the copy's children are the original's
            assert [c.state for c in copy.spawn(2)] == [c.state for c in original.spawn(2)]
        assert draws(copy, 2) == draws(original, 2)


def substreams_of(stream):
    return stream.state["substream"]


def test_spawned_streams_share_no_counter():
    """Substream j owns the counters whose last word is 2j (main) or 2j + 1 (side), under one key: distinct
    substreams under the parent's key share no counter, whatever the positions."""
    parent = mixlpt.Stream(seed=12)
    parent_key = parent.state["philox"][:2]
    children = parent.spawn(4)
    grandchildren = [g for child in children for g in child.spawn(3)]
    later = parent.spawn(2)
    family = [parent] + children + grandchildren + later + [g for g in later[0].spawn(5)]
    assert all(s.state["philox"][:2] == parent_key and s.generator == "philox" for s in family)
    assert len({substreams_of(s) for s in family}) == len(family)
    # A child draws what a Stream seeded at its substream draws.
    child = children[2]
    twin = mixlpt.Stream(seed=parent_key, substream=substreams_of(child))
    assert draws(child, 2) == draws(twin, 2)


def test_spawn_refuses_what_it_cannot_give():
    with pytest.raises(ValueError) as raised:
        mixlpt.Stream(seed=3, substream=7).spawn(1)
    assert raised.value.identifier == "mixdraw:spawnExhausted"
    with pytest.raises(TypeError):
        mixlpt.Stream(seed=3).spawn(0)
    unseeded = mixlpt.Stream()
    children = unseeded.spawn(2)  # takes the key now: the children are seeded
    assert all(not c.state["clock"] for c in children)
    assert unseeded.state["philox"][:2] == children[0].state["philox"][:2]


def draw_in_child(queue, stream):
    queue.put(stream.mixdraw(3, MU, SIGMA, P).tobytes())


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_a_child_process_draws_at_once_while_the_parent_draws(method):
    """No lock is held across a fork: the child draws even when a parent thread was inside a draw of the
    same stream, and gets a copy of the stream (what the parent draws next), as numpy's."""
    context = multiprocessing.get_context(method)
    busy, quiet = mixlpt.Stream(seed=1, threads=1), mixlpt.Stream(seed=2)
    mixlpt.seed("shuffle")  # the module's stream unseeded, as at import: no step count to warn of
    stop = threading.Event()

    def keep_drawing():
        while not stop.is_set():
            busy.mixdraw(200000, MU, SIGMA, P)
            mixlpt.mixdraw(200000, MU, SIGMA, P)

    drawer = threading.Thread(target=keep_drawing)
    drawer.start()
    try:
        queue = context.Queue()
        children = [context.Process(target=draw_in_child, args=(queue, stream)) for stream in (busy, quiet)]
        for child in children:
            child.start()
        got = [queue.get(timeout=60) for _ in children]
        for child in children:
            child.join(timeout=60)
            assert child.exitcode == 0
    finally:
        stop.set()
        drawer.join(timeout=60)
    assert quiet.mixdraw(3, MU, SIGMA, P).tobytes() in got


def test_the_last_position_of_a_substream_is_never_passed():
    near_end = {"generator": "philox", "clock": False, "state": [3, 0, 4294967295 - 4, 4294967295],
                "substream": 1}
    stream = mixlpt.Stream(state=near_end)
    stream.mixdraw(2)  # 2 samples of d = 1: 4 words, up to the last position
    assert stream.state["philox"][2:] == [4294967295, 4294967295]
    with pytest.raises(ValueError) as raised:
        stream.mixdraw(1)
    assert raised.value.identifier == "mixdraw:streamExhausted"
    assert stream.state["philox"][2:] == [4294967295, 4294967295]
    stream.mixdraw(0)  # nothing to draw: nothing passed


@pytest.mark.parametrize("clock", [float("nan"), 2, -1, 0.5, [[1]], "1", None])
def test_a_saved_clock_must_be_0_or_1(clock):
    stream = mixlpt.Stream(seed=6, generator="xorshift")
    saved = dict(stream.state, clock=clock)
    with pytest.raises(ValueError) as raised:
        stream.state = saved
    assert raised.value.identifier == "mixdraw:savedState"
    for accepted in (0, 1, 0.0, 1.0, False, True):
        stream.state = dict(saved, clock=accepted)
        assert stream.state["clock"] == bool(accepted)


def test_seed_takes_the_json_text_state_takes():
    saved = mixlpt.Stream(seed=[9, 2], substream=4).state
    stream = mixlpt.Stream(generator="xorshift")
    stream.seed(json.dumps(saved))
    assert stream.state == saved
    mixlpt.seed(json.dumps(saved))
    assert mixlpt.state() == saved
    mixlpt.state({"state": 1, "clock": True})  # the module's stream back to xorshift, clock on


def test_a_seed_above_the_disjoint_range_warns_when_xorshift_draws_it():
    """Seeded while Philox was chosen, the xorshift stream of a seed above 1015 still warns (once a stream)."""
    stream = mixlpt.Stream(seed=5000)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        stream.mixdraw(2)  # Philox: no warning
    stream.generator = "xorshift"
    with pytest.warns(mixlpt.MixdrawSeedNotDisjoint):
        stream.mixdraw(2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        stream.mixdraw(2)


def test_version_is_the_one_version_file():
    import os
    source = os.environ.get("MIXLPT_SOURCE")
    assert mixlpt.__version__
    if source:
        with open(os.path.join(source, "VERSION")) as version:
            assert mixlpt.__version__ == version.read().split()[0]


DRAWING_AT_EXIT = """
import threading, mixlpt
stream = mixlpt.Stream(threads=1)
started = threading.Event()
def draw():
    while True:
        stream.mixdraw(100000)
        started.set()
threading.Thread(target=draw, daemon=True).start()
started.wait(60)
"""


def test_a_daemon_thread_drawing_at_exit_ends_quietly():
    """At interpreter exit, a daemon thread that takes the GIL back is ended by unwinding: never inside a
    destructor, which would abort the process."""
    import subprocess
    import sys
    for _ in range(10):
        run = subprocess.run([sys.executable, "-c", DRAWING_AT_EXIT], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        assert "terminate" not in run.stderr
