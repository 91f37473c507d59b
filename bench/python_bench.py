"""mixlpt from Python against numpy on the same mixtures; per-call costs.

Prints figures and asserts nothing. Run with the venv's Python, after
scripts/test_python.sh has installed the package:
    build/python/venv/bin/python bench/python_bench.py [--quick]
Every method runs interleaved with the others in each round, so that a
machine's changing load touches them alike; each figure is the median of the
rounds. numpy draws other random numbers than mixdraw, of the same law.
Where OPENBLAS_CORETYPE is set (see the README), numpy's matrix products run
on the kernel it names.
"""

import os
import statistics
import sys
import threading
import time

import numpy as np

import mixlpt

QUICK = "--quick" in sys.argv
ROUNDS = 3 if QUICK else 7
SIZES = [2 ** 18] if QUICK else [2 ** 18, 2_000_000]
SHAPES = [(2, 3), (3, 4), (8, 4)]


def mixture(d, m, rng):
    mu = rng.normal(size=(m, d)) * 3
    a = rng.normal(size=(m, d, d))
    sigma = a @ a.transpose(0, 2, 1) + d * np.eye(d)
    p = rng.uniform(0.5, 1.5, size=m)
    return mu, sigma, p / p.sum()


def numpy_by_component(rng, n, mu, sigma, p):
    """Component choice against the cumulative weights, then standard_normal @ chol.T + mu per component."""
    chol = np.linalg.cholesky(sigma)
    component = np.searchsorted(np.cumsum(p)[:-1], rng.random(n), side="right")
    out = np.empty((n, mu.shape[1]))
    for m in range(len(p)):
        chosen = component == m
        out[chosen] = rng.standard_normal((int(chosen.sum()), mu.shape[1])) @ chol[m].T + mu[m]
    return out


def numpy_multivariate_normal(rng, n, mu, sigma, p):
    """The same choice, then Generator.multivariate_normal per component."""
    component = np.searchsorted(np.cumsum(p)[:-1], rng.random(n), side="right")
    out = np.empty((n, mu.shape[1]))
    for m in range(len(p)):
        chosen = component == m
        out[chosen] = rng.multivariate_normal(mu[m], sigma[m], size=int(chosen.sum()), method="cholesky")
    return out


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def draws():
    rng = np.random.default_rng(1)
    streams = {
        # Unseeded, as a study's throughput run would be: no stream counting.
        "mixdraw xorshift": mixlpt.Stream(generator="xorshift"),
        "mixdraw philox, 1 thread": mixlpt.Stream(generator="philox", threads=1),
        "mixdraw philox, 2 threads": mixlpt.Stream(generator="philox", threads=2),
    }
    print(f"Draws: median of {ROUNDS} interleaved rounds, ms per call; ratio = numpy's best / this")
    for n in SIZES:
        for d, m in SHAPES:
            mu, sigma, p = mixture(d, m, rng)
            methods = {name: (lambda s=s: s.mixdraw(n, mu, sigma, p)) for name, s in streams.items()}
            methods["numpy by component"] = lambda: numpy_by_component(rng, n, mu, sigma, p)
            methods["numpy multivariate_normal"] = lambda: numpy_multivariate_normal(rng, n, mu, sigma, p)
            times = {name: [] for name in methods}
            for _ in range(ROUNDS):
                for name, call in methods.items():
                    times[name].append(seconds(call))
            median = {name: statistics.median(t) for name, t in times.items()}
            best_numpy = min(median["numpy by component"], median["numpy multivariate_normal"])
            print(f"  N = {n}, d = {d}, M = {m}")
            for name, t in median.items():
                print(f"    {name:28s} {1e3 * t:9.2f} ms   ratio {best_numpy / t:6.2f}")


def two_streams_on_two_threads():
    """Two Streams drawing at once on two threads against the same two draws one after the other."""
    n, (d, m) = 2_000_000, (2, 3)
    mu, sigma, p = mixture(d, m, np.random.default_rng(2))
    # Unseeded: no step counting, and no warning of a seed's segment passed.
    streams = [mixlpt.Stream(generator="xorshift") for _ in range(2)]

    def side_by_side():
        threads = [threading.Thread(target=s.mixdraw, args=(n, mu, sigma, p)) for s in streams]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def one_after_the_other():
        for s in streams:
            s.mixdraw(n, mu, sigma, p)

    one_after_the_other()  # the first touch of the C library's fresh memory, outside the rounds
    times = {"side by side": [], "one after the other": []}
    for _ in range(ROUNDS):
        times["side by side"].append(seconds(side_by_side))
        times["one after the other"].append(seconds(one_after_the_other))
    median = {name: statistics.median(t) for name, t in times.items()}
    print(f"Two Streams, N = {n}, d = {d}, M = {m}: median of {ROUNDS} rounds, {os.cpu_count()} cores")
    for name, t in median.items():
        print(f"    {name:28s} {1e3 * t:9.2f} ms")
    print(f"    ratio side by side / one after the other: {median['side by side'] / median['one after the other']:.2f}")


def forked_child_draws():
    """Seconds from a fork, made while another thread draws from the same Stream, to the child's first draw."""
    if not hasattr(os, "fork"):
        return
    stream = mixlpt.Stream(seed=3, threads=1)
    stop = threading.Event()

    def keep_drawing():
        while not stop.is_set():
            stream.mixdraw(500_000)

    drawer = threading.Thread(target=keep_drawing)
    drawer.start()
    waits = []
    try:
        for _ in range(ROUNDS):
            time.sleep(0.01)
            read, write = os.pipe()
            start = time.perf_counter()
            child = os.fork()
            if child == 0:
                stream.mixdraw(1)
                os.write(write, b"x")
                os._exit(0)
            os.read(read, 1)
            waits.append(time.perf_counter() - start)
            os.waitpid(child, 0)
            os.close(read)
            os.close(write)
    finally:
        stop.set()
        drawer.join()
    print(f"Forked child's first draw, its parent's thread drawing: median {1e3 * statistics.median(waits):.2f} ms, "
          f"longest {1e3 * max(waits):.2f} ms of {ROUNDS}")


def per_call():
    """Per-call cost: a tiny draw and lpt_hold (on simulated ports) against a no-op extension call, and a
    one-sample draw at (d, M) = (2, 3) against numpy's scalar draw."""
    calls = 2000 if QUICK else 20000
    noop = mixlpt._core.Stream.generator  # a pybind11 call that does little else
    noop_stream = mixlpt._core.Stream()
    stream = mixlpt.Stream(seed=2)
    mu, sigma, p = mixture(2, 3, np.random.default_rng(3))
    rng = np.random.default_rng(4)
    with mixlpt.simulated_ports():
        methods = {
            "no-op extension call": lambda: noop(noop_stream),
            "numpy standard_normal()": rng.standard_normal,
            "mixdraw(1) on a Stream": lambda: stream.mixdraw(1),
            "mixdraw(1, mu, sigma, p)": lambda: stream.mixdraw(1, mu, sigma, p),
            "mixlpt.mixdraw(1)": lambda: mixlpt.mixdraw(1),
            "lpt_hold(888, 1)": lambda: mixlpt.lpt_hold(888, 1),
        }
        times = {name: [] for name in methods}
        for _ in range(ROUNDS):
            for name, call in methods.items():
                start = time.perf_counter()
                for _ in range(calls):
                    call()
                times[name].append((time.perf_counter() - start) / calls)
    print(f"Per call: median of {ROUNDS} rounds of {calls} calls")
    floor = statistics.median(times["no-op extension call"])
    for name, t in times.items():
        t = statistics.median(t)
        print(f"    {name:28s} {1e6 * t:8.2f} us   {t / floor:6.1f} x the no-op call")


if __name__ == "__main__":
    draws()
    two_streams_on_two_threads()
    forked_child_draws()
    per_call()
