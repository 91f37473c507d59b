"""mixdraw's inputs and outputs as numpy arrays, in the bytes of Octave's.

An Octave array of dimensions D1 x D2 x ... x Dk (column-major) holds the
same bytes as a C-order numpy array of shape (Dk, ..., D2, D1). Every input
and output here takes that reversed shape, with the singleton axes Octave
needs and numpy does not dropped:

    ============  ===================================  ==========================
    what          Octave (column-major)                 Python (C order)
    ============  ===================================  ==========================
    mu            d x 1 x M x n1 x ... x nl            (nl, ..., n1, M, d), or (d,)
    sigma         d x d x M x n1 x ... x nl            (nl, ..., n1, M, d, d)
    variances     d x 1 x M x n1 x ... x nl            (nl, ..., n1, M, 1, d), or (d,)
    p             1 x 1 x M x n1 x ... x nl            (nl, ..., n1, M)
    samples       d x N x n1 x ... x nl x e1 x ... ek  (ek, ..., e1, nl, ..., n1, N, d)
    components    1 x N x n1 x ... x nl x e1 x ... ek  (ek, ..., e1, nl, ..., n1, N)
    ============  ===================================  ==========================

A covariance block's element sigma[..., i, j] is Octave's sigma(j+1, i+1):
blocks are symmetric, and of an asymmetric one the draw reads Octave's upper
triangle, which is numpy's lower. One set of sigma or p for every mixture of
a grid is given without the grid axes, as in Octave.
"""

import numpy as np


# An input not given at all (Octave's shorter argument list), unlike None,
# which stands for Octave's [] (a 0 x 0 array).
ABSENT = object()


def _octave_dims(kind, shape):
    """The column-major dimensions, as Octave would hold them, of an input of this numpy shape."""
    if len(shape) == 0:
        dims = [1, 1]
    elif kind == "mu":
        dims = [shape[-1], 1] + ([] if len(shape) == 1 else [shape[-2]] + list(reversed(shape[:-2])))
    elif kind == "p":
        dims = [1, 1] + list(reversed(shape))
    else:
        dims = list(reversed(shape)) + ([1] if len(shape) == 1 else [])
    # Octave drops trailing singleton dimensions beyond the second.
    while len(dims) > 2 and dims[-1] == 1:
        dims.pop()
    return dims


def _real(value):
    """The input as a numpy array of a real numeric type, or None if it is none."""
    try:
        array = np.asarray(value)
    except (ValueError, TypeError):
        return None
    return array if array.dtype.kind in "iuf" else None


def _describe(kind, value):
    """(real array, real scalar, its value, float64 data, Octave dimensions) for the core's checks."""
    if value is None:
        return (True, False, 0.0, np.empty(0), [0, 0])
    array = _real(value)
    if array is None:
        return (False, False, 0.0, None, [1, 1])
    scalar = array.size == 1
    data = np.ascontiguousarray(array, dtype=np.float64)
    return (True, scalar, float(data.reshape(-1)[0]) if scalar else 0.0, data,
            _octave_dims(kind, array.shape))


_KINDS = ("n", "mu", "sigma", "p")


def arguments(n, mu, sigma, p, extra_sizes):
    """The core's description of one call's inputs, and the grid axes of the samples."""
    given = [n, mu, sigma, p, *extra_sizes]
    while given and given[-1] is ABSENT:
        given.pop()
    described = [_describe(_KINDS[k] if k < 4 else "n", None if value is ABSENT else value)
                 for k, value in enumerate(given)]
    mu_array = _real(mu) if mu is not ABSENT and mu is not None else None
    grid = list(mu_array.shape[:-2]) if mu_array is not None and mu_array.ndim > 2 else []
    return described, grid

