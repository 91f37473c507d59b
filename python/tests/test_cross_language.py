"""Octave draws and saves; Python draws from the same state and inputs and compares the bytes.

Inputs are made here and handed to Octave as raw doubles, which Octave
reshapes to the Octave shape each case states: so the cases also check the
documented shape correspondence (Python's shape is Octave's reversed, with
Octave's singleton axes of mu and p dropped) and not only the draw.
"""

import json

import numpy as np
import pytest

import mixlpt
from octave import needs_octave, run_octave

pytestmark = needs_octave

rng = np.random.default_rng(20240601)


def spd_blocks(count, d):
    a = rng.normal(size=(count, d, d))
    return a @ a.transpose(0, 2, 1) + d * np.eye(d)


def weights(*shape):
    w = rng.uniform(0.1, 1.0, size=shape)
    return w / w.sum(axis=-1, keepdims=True)


# (name, generator, seed, substream, N, [(Python array, Octave shape)] for mu, sigma, p, extra sizes, threads)
CASES = [
    ("xorshift d=1, p as Octave's plain vector", "xorshift", 11, None, 1000,
     [(rng.normal(size=(3, 1)), [1, 1, 3]), (rng.uniform(0.5, 2, size=(3, 1, 1)), [1, 1, 3]),
      (weights(3), [1, 3])], [], 1),
    ("philox d=2, a 4 x 5 grid with extra sizes 2 and 3", "philox", 12, None, 50,
     [(rng.normal(size=(5, 4, 3, 2)), [2, 1, 3, 4, 5]), (spd_blocks(60, 2).reshape(5, 4, 3, 2, 2), [2, 2, 3, 4, 5]),
      (weights(5, 4, 3), [1, 1, 3, 4, 5])], [2, 3], 1),
    ("xorshift d=9 with extra sizes", "xorshift", 13, None, 300,
     [(rng.normal(size=(2, 9)), [9, 1, 2]), (spd_blocks(2, 9), [9, 9, 2]), (weights(2), [1, 1, 2])], [2], 1),
    ("philox d=9, substream 3, on 2 threads", "philox", 14, 3, 40000,
     [(rng.normal(size=(2, 9)), [9, 1, 2]), (spd_blocks(2, 9), [9, 9, 2]), (weights(2), [1, 1, 2])], [], 2),
    ("philox substream 5 of a 64-bit seed, variances and weights shared by a grid", "philox", [15, 7], 5, 2000,
     [(rng.normal(size=(3, 2, 2)), [2, 1, 2, 3]), (rng.uniform(0.5, 2, size=(2, 1, 2)), [2, 1, 2]),
      (weights(2), [1, 1, 2])], [], 1),
    ("xorshift d=2 without weights", "xorshift", 16, None, 500,
     [(rng.normal(size=(2,)), [2, 1]), (spd_blocks(1, 2)[0], [2, 2])], [], 1),
]


def octave_list(values):
    return "[" + " ".join(str(v) for v in values) + "]"


@pytest.mark.parametrize("name,generator,seed,substream,n,inputs,extra,threads", CASES,
                         ids=[case[0] for case in CASES])
def test_python_draws_octaves_bits(tmp_path, name, generator, seed, substream, n, inputs, extra, threads):
    reads = []
    for k, (array, octave_shape) in enumerate(inputs):
        np.ascontiguousarray(array, dtype=np.float64).tofile(tmp_path / f"in{k}.bin")
        reads.append(f"in{{{k + 1}}} = reshape(fread(fopen('in{k}.bin'), Inf, 'double'), {octave_list(octave_shape)});")
    octave_seed = octave_list(seed) if isinstance(seed, list) else seed
    seeding = (f"mixdraw('seed', {octave_seed}, 'substream', {substream});" if substream is not None
               else f"mixdraw('seed', {octave_seed});")
    extra_args = "".join(f", {e}" for e in extra)
    run_octave("\n".join(reads) + f"""
mixdraw('generator', '{generator}'); mixdraw('threads', {threads});
{seeding}
[x, k] = mixdraw({n}, in{{:}}{extra_args});
fwrite(fopen('x.bin', 'w'), x, 'double'); fwrite(fopen('k.bin', 'w'), k, 'double');
fid = fopen('size.txt', 'w'); fprintf(fid, '%d ', size(x)); fclose('all');
""", tmp_path)

    stream = mixlpt.Stream(seed=seed, generator=generator, substream=substream, threads=threads)
    samples, components = stream.mixdraw(n, *(array for array, _ in inputs), *extra, components=True)
    assert samples.tobytes() == (tmp_path / "x.bin").read_bytes()
    # Octave's component k is numpy's index k - 1.
    assert components.dtype == np.intp
    assert (components + 1).astype(np.float64).tobytes() == (tmp_path / "k.bin").read_bytes()
    octave_size = [int(v) for v in (tmp_path / "size.txt").read_text().split()]
    assert [s for s in reversed(samples.shape) if s != 1] == [s for s in octave_size if s != 1]


@pytest.mark.parametrize("generator", ["xorshift", "philox"])
def test_states_restore_across_languages(tmp_path, generator):
    mu, sigma, p = rng.normal(size=(3, 2)), spd_blocks(3, 2), weights(3)
    for k, array in enumerate((mu, sigma, p)):
        array.tofile(tmp_path / f"in{k}.bin")
    # Octave saves its state mid-stream and draws on; Python restores that state.
    # Python saves its own state after a draw; Octave restores that.
    mixlpt.generator(generator)
    mixlpt.seed(21)
    mixlpt.mixdraw(77, mu, sigma, p)
    (tmp_path / "python_state.json").write_text(json.dumps(mixlpt.state()))
    from_python_state = mixlpt.mixdraw(500, mu, sigma, p)
    run_octave(f"""
mu = reshape(fread(fopen('in0.bin'), Inf, 'double'), [2 1 3]);
sigma = reshape(fread(fopen('in1.bin'), Inf, 'double'), [2 2 3]);
p = reshape(fread(fopen('in2.bin'), Inf, 'double'), [1 1 3]);
mixdraw('generator', '{generator}'); mixdraw('seed', 22);
mixdraw(123, mu, sigma, p);
fid = fopen('octave_state.json', 'w'); fputs(fid, jsonencode(mixdraw('state'))); fclose(fid);
x = mixdraw(500, mu, sigma, p);
fwrite(fopen('x.bin', 'w'), x, 'double');
fid = fopen('octave_laststate.json', 'w'); fputs(fid, jsonencode(mixdraw('laststate'))); fclose(fid);
mixdraw('seed', jsondecode(fileread('python_state.json')));
y = mixdraw(500, mu, sigma, p);
fwrite(fopen('y.bin', 'w'), y, 'double'); fclose('all');
""", tmp_path)
    octave_draw = (tmp_path / "x.bin").read_bytes()
    for saved in ("octave_state.json", "octave_laststate.json"):
        restored = mixlpt.Stream(state=(tmp_path / saved).read_text())
        assert restored.generator == generator
        assert restored.mixdraw(500, mu, sigma, p).tobytes() == octave_draw
    assert (tmp_path / "y.bin").read_bytes() == from_python_state.tobytes()
    mixlpt.generator("xorshift")
