"""Streams: the module's own across calls, and Stream objects each with a state of its own."""

import json
import threading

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
    stream = mixlpt.Stream(seed=4)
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
