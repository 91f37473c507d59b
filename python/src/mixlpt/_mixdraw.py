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

# An input not given at all (Octave's shorter argument list), unlike None,
# which stands for Octave's [] (a 0 x 0 array). The compiled module reads the
# inputs by this table (python/binding/mixdraw_binding.cpp).
ABSENT = object()
