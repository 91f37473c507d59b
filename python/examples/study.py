"""A seeded study: replicate r of a mixture estimate drawn from Philox
substream r, so any process split gives the same bits; checked against the
replicates an Octave run wrote (study_octave.m).

    python study.py [OCTAVE_FILE]

Without OCTAVE_FILE the study runs alone and prints its estimates. With it,
each replicate's samples are compared byte for byte with Octave's.
"""

import sys

import numpy as np

import mixlpt

SEED, REPLICATES, N = 2024, 8, 5000
# A two-component mixture in d = 2, shapes as in Octave reversed: mu (M, d),
# sigma (M, d, d), p (M,).
MU = np.array([[0.0, 0.0], [3.0, 1.0]])
SIGMA = np.array([[[1.0, 0.3], [0.3, 1.0]], [[0.5, 0.0], [0.0, 2.0]]])
P = np.array([0.7, 0.3])


def replicate(r):
    """Replicate r alone: the same bits whichever process or order draws it."""
    return mixlpt.Stream(seed=SEED, generator="philox", substream=r).mixdraw(N, MU, SIGMA, P)


def main(octave_file=None):
    samples = [replicate(r) for r in range(REPLICATES)]
    means = np.array([x.mean(axis=0) for x in samples])
    print(f"mean over {REPLICATES} replicates: {means.mean(axis=0)}, spread {means.std(axis=0)}")
    print(f"mixture mean: {P @ MU}")
    if octave_file:
        # Octave wrote the replicates one after another, each d x N column-major:
        # the bytes of Python's (N, d) arrays.
        octave = np.fromfile(octave_file).reshape(REPLICATES, N, 2)
        same = [octave[r].tobytes() == samples[r].tobytes() for r in range(REPLICATES)]
        print(f"replicates identical to Octave's: {sum(same)} of {REPLICATES}")
        return all(same)
    return True


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv[1] if len(sys.argv) > 1 else None) else 1)
