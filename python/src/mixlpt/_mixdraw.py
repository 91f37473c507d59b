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

Component numbers are np.intp indices counted from 0, as numpy indexes:
Octave's component k is Python's k - 1, so ``mu[components]`` gives each
sample's mean.

A covariance block's element sigma[..., i, j] is Octave's sigma(j+1, i+1):
blocks are symmetric, and of an asymmetric one the draw reads Octave's upper
triangle, which is numpy's lower. One set of sigma or p for every mixture of
a grid is given without the grid axes, as in Octave.

One-dimensional mixtures: mu of shape (M,), M >= 2, is read as M components
of d = 1 (as (M, 1)) when sigma says d = 1, with shape (M, 1, 1) or (M, 1),
or when p gives M weights and sigma is left out or holds M variances, shape
(M,); sigma of shape (M,) then reads as (M, 1, 1), and left out (p given
by keyword) as unit variances. Otherwise mu of shape (d,)
is one d-dimensional mean, as before (so mu and sigma of shape (d,) without
p are one component with its variances). mu of shape (M,) with M weights and
sigma of shape (M, M) is refused as ambiguous.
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


def _shape(value):
    array = None if value is ABSENT or value is None else _real(value)
    return None if array is None else array.shape


def _raise_shape(identifier, message):
    from ._messages import raise_error
    raise_error(identifier, message)


def _one_dimensional(mu, sigma, p):
    """mu, sigma as the 1-D mixture rule of the shape table reads them."""
    mu_shape, sigma_shape, p_shape = _shape(mu), _shape(sigma), _shape(p)
    if mu_shape is None or len(mu_shape) != 1 or mu_shape[0] < 2:
        return mu, sigma
    m = mu_shape[0]
    weights_for_each = p_shape == (m,)
    says_d_is_1 = sigma_shape in ((m, 1, 1), (m, 1))
    if weights_for_each and sigma_shape == (m, m):
        _raise_shape("mixdraw:muShape",
                     f"mu of shape ({m},) is ambiguous with {m} weights and sigma of shape ({m}, {m}): give mu as "
                     f"(1, {m}) and p as one weight for one {m}-dimensional component, or sigma as ({m},) "
                     f"variances for {m} one-dimensional components")
    if not (says_d_is_1 or (weights_for_each and (sigma is ABSENT or sigma_shape == (m,)))):
        return mu, sigma
    mu = np.asarray(mu).reshape(m, 1)
    # Left out, sigma is the identity of d = 1 for each component (p given
    # without sigma has no Octave form).
    sigma = np.ones((m, 1, 1)) if sigma is ABSENT else np.asarray(sigma).reshape(m, 1, 1)
    return mu, sigma


_EXPECTED = {
    "mixdraw:muShape": ("mu", "(d,), (M, d) or (nl, ..., n1, M, d) with M >= 1"),
    "mixdraw:sigmaShape": ("sigma", "(d, d), (M, d, d) or (nl, ..., n1, M, d, d) blocks, or variances (M, 1, d) "
                                    "or (d,), with d = {d} from mu and M blocks for every mixture (or one set for "
                                    "the grid)"),
    "mixdraw:pShape": ("p", "(M,) or (nl, ..., n1, M) with M = {m} from mu, or None"),
}


def shape_error_message(identifier, mu, sigma, p):
    """A shape error in numpy's terms: the shape received and the shapes expected, None for other errors."""
    if identifier not in _EXPECTED:
        return None
    name, expected = _EXPECTED[identifier]
    mu_shape = _shape(mu) or (1,)
    d = mu_shape[-1]
    m = mu_shape[-2] if len(mu_shape) >= 2 else 1
    received = _shape({"mu": mu, "sigma": sigma, "p": p}[name])
    given = "None" if received is None else str(received)
    return f"{name} has shape {given}; expected {expected.format(d=d, m=m)}"


def arguments(n, mu, sigma, p, extra_sizes):
    """The core's description of one call's inputs, and the grid axes of the samples."""
    mu, sigma = _one_dimensional(mu, sigma, p)
    given = [n, mu, sigma, p, *extra_sizes]
    while given and given[-1] is ABSENT:
        given.pop()
    described = [_describe(_KINDS[k] if k < 4 else "n", None if value is ABSENT else value)
                 for k, value in enumerate(given)]
    mu_array = _real(mu) if mu is not ABSENT and mu is not None else None
    grid = list(mu_array.shape[:-2]) if mu_array is not None and mu_array.ndim > 2 else []
    return described, grid, mu, sigma

