"""mixlpt.mixdraw's shapes, errors and warnings, as one table each."""

import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import mixlpt

MU = np.array([[0.0, 0.0], [10.0, -10.0], [50.0, 50.0]])  # (M=3, d=2)
ABSENT_SIGMA = mixlpt._mixdraw.ABSENT  # sigma left out while p is given
SIGMA = np.stack([np.eye(2), 2 * np.eye(2), [[1.0, 0.5], [0.5, 1.0]]])  # (3, 2, 2)
P = np.array([0.2, 0.3, 0.5])

# A grid of 4 x 5 mixtures (axes before M), each of M = 3 components in d = 2.
GRID_MU = np.arange(4 * 5 * 3 * 2, dtype=float).reshape(4, 5, 3, 2)
GRID_SIGMA = np.broadcast_to(SIGMA, (4, 5, 3, 2, 2))
GRID_P = np.broadcast_to(P, (4, 5, 3))

# (name, arguments, samples' shape)
SHAPES = [
    ("no inputs", (), (1, 1)),
    ("only N", (5,), (5, 1)),
    ("N truncated toward zero", (2.9,), (2, 1)),
    ("negative N draws nothing", (-3,), (0, 1)),
    ("one mixture", (7, MU, SIGMA, P), (7, 2)),
    ("mean as a plain vector", (7, np.array([1.0, 2.0, 3.0])), (7, 3)),
    ("variances", (7, MU, np.ones((3, 1, 2)), P), (7, 2)),
    ("variances of one component as a vector", (7, np.zeros(3), np.ones(3)), (7, 3)),
    ("extra sizes repeat the draw", (7, MU, SIGMA, P, 2, 3), (3, 2, 7, 2)),
    ("grid", (6, GRID_MU, GRID_SIGMA, GRID_P), (4, 5, 6, 2)),
    ("grid with extra sizes", (6, GRID_MU, GRID_SIGMA, GRID_P, 2, 3), (3, 2, 4, 5, 6, 2)),
    ("one sigma and p for the whole grid", (6, GRID_MU, SIGMA, P), (4, 5, 6, 2)),
    ("a grid axis of 1 is kept", (6, GRID_MU[:1], GRID_SIGMA[:1], GRID_P[:1]), (1, 5, 6, 2)),
    ("None for p stands for Octave's []", (6, np.zeros(2), np.eye(2), None, 4), (4, 6, 2)),
    ("integer inputs are converted", (3, np.array([[1, 2]]), np.array([[[1, 0], [0, 1]]])), (3, 2)),
    ("an extra size of 0 draws nothing", (4, MU, SIGMA, P, 0), (0, 4, 2)),
    ("1-D mixture: mu (M,) with M weights", (5, np.zeros(3), ABSENT_SIGMA, P), (5, 1)),
    ("1-D mixture: mu (M,) with M variances and weights", (5, np.zeros(3), np.ones(3), P), (5, 1)),
    ("1-D mixture: sigma (M, 1, 1) says d = 1", (5, np.zeros(3), np.ones((3, 1, 1)), P), (5, 1)),
    ("1-D mixture: variances (M, 1) say d = 1", (5, np.zeros(3), np.ones((3, 1)), P), (5, 1)),
]


@pytest.mark.parametrize("name,arguments,shape", SHAPES, ids=[case[0] for case in SHAPES])
def test_shapes(name, arguments, shape):
    mixlpt.seed(7)
    samples, components = mixlpt.mixdraw(*arguments, components=True)
    assert samples.shape == shape
    assert components.shape == shape[:-1]
    assert samples.dtype == np.float64 and samples.flags.c_contiguous and samples.flags.owndata


def test_grid_axes_lie_before_the_samples():
    """Mixture (a, b) of the grid draws from its own means, found at samples[..., a, b, :, :]."""
    spread = np.zeros((4, 5, 1, 2))
    spread[..., 0] = np.arange(4)[:, None, None] * 1000.0
    spread[..., 1] = np.arange(5)[None, :, None] * 1000.0
    mixlpt.seed(3)
    samples = mixlpt.mixdraw(9, spread, np.broadcast_to(1e-6 * np.eye(2), (4, 5, 1, 2, 2)), np.ones((4, 5, 1)), 2)
    assert samples.shape == (2, 4, 5, 9, 2)
    np.testing.assert_allclose(samples, np.broadcast_to(spread[None], (2, 4, 5, 9, 2)), atol=0.01)


def test_components_index_the_component_drawn():
    mixlpt.seed(11)
    samples, components = mixlpt.mixdraw(2000, MU, 1e-4 * np.ones((3, 1, 2)), P, components=True)
    assert components.dtype == np.intp
    assert set(np.unique(components)) == {0, 1, 2}
    np.testing.assert_allclose(samples, MU[components], atol=0.1)


def test_a_one_dimensional_mixture_draws_as_its_octave_form():
    """mu (M,) with M weights is Octave's 1 x 1 x M: the same bits as mu given as (M, 1)."""
    means, variances = np.array([-5.0, 0.0, 5.0]), np.array([0.5, 1.0, 2.0])
    for sigma in (variances, variances.reshape(3, 1, 1)):
        mixlpt.seed(4)
        one_dimensional = mixlpt.mixdraw(40, means, sigma, P, components=True)
        mixlpt.seed(4)
        explicit = mixlpt.mixdraw(40, means.reshape(3, 1), variances.reshape(3, 1, 1), P, components=True)
        assert [a.tobytes() for a in one_dimensional] == [a.tobytes() for a in explicit]


# (name, arguments, exception class, identifier, message)
ERRORS = [
    ("mu without components", (5, np.zeros((0, 2))), ValueError, "mixdraw:muShape",
     "mu has shape (0, 2); expected (d,), (M, d) or (nl, ..., n1, M, d) with M >= 1"),
    ("sigma of another d", (5, MU, np.ones((3, 3, 3)), P), ValueError, "mixdraw:sigmaShape",
     "sigma has shape (3, 3, 3); expected (d, d), (M, d, d) or (nl, ..., n1, M, d, d) blocks, or variances "
     "(M, 1, d) or (d,), with d = 2 from mu and M blocks for every mixture (or one set for the grid)"),
    ("sigma skipped with None", (5, MU, None, P), ValueError, "mixdraw:sigmaShape",
     "sigma has shape None; expected (d, d), (M, d, d) or (nl, ..., n1, M, d, d) blocks, or variances "
     "(M, 1, d) or (d,), with d = 2 from mu and M blocks for every mixture (or one set for the grid)"),
    ("p one weight short", (5, MU, SIGMA, P[:2]), ValueError, "mixdraw:pShape",
     "p has shape (2,); expected (M,) or (nl, ..., n1, M) with M = 3 from mu, or None"),
    ("None for p with a grid", (5, GRID_MU, GRID_SIGMA, None, 2), ValueError, "mixdraw:pShape",
     "p has shape None; expected (M,) or (nl, ..., n1, M) with M = 3 from mu, or None"),
    ("1-D mixture with a d x d sigma", (5, np.zeros(3), np.eye(3), P), ValueError, "mixdraw:muShape",
     "mu of shape (3,) is ambiguous with 3 weights and sigma of shape (3, 3): give mu as (1, 3) and p as one "
     "weight for one 3-dimensional component, or sigma as (3,) variances for 3 one-dimensional components"),
    ("complex mu", (5, MU + 1j), TypeError, "mixdraw:muClass", "mu must be a real, full double array"),
    ("text sigma", (5, MU, "eye"), TypeError, "mixdraw:sigmaClass", "sigma must be a real, full double array"),
    ("boolean p", (5, MU, SIGMA, P > 0), TypeError, "mixdraw:pClass", "p must be a real, full double array"),
    ("N not a scalar", ([1, 2],), TypeError, "mixdraw:countClass", "N must be a real numeric scalar"),
    ("extra size not a number", (5, MU, SIGMA, P, "two"), TypeError, "mixdraw:extraSizeClass",
     "Extra sizes must be real numeric scalars"),
    ("more than 2^31 samples", (2 ** 31,), MemoryError, "mixdraw:tooLarge",
     "Requested sizes are too large: every array must hold fewer than 2^31 elements"),
    ("seed 0", None, ValueError, "mixdraw:zeroSeed", None),
]


@pytest.mark.parametrize("name,arguments,kind,identifier,message", ERRORS, ids=[case[0] for case in ERRORS])
def test_errors(name, arguments, kind, identifier, message):
    with pytest.raises(kind) as raised:
        if arguments is None:
            mixlpt.seed(0)
        else:
            mixlpt.mixdraw(*arguments)
    assert isinstance(raised.value, mixlpt.MixlptError)
    assert raised.value.identifier == identifier
    if message is not None:
        assert str(raised.value) == message


def test_scratch_that_memory_cannot_hold_is_out_of_memory():
    # In a Python allowed 4 GiB of address space beyond what it holds: variances
    # drawn as their full blocks (a variance before the last is 0) take
    # d + d^2 doubles of factors, 7.2 GB for d = 30000.
    script = """
        import resource
        import numpy as np
        import mixlpt
        with open("/proc/self/statm") as statm:
            limit = int(statm.read().split()[0]) * resource.getpagesize() + (4 << 30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        d = 30000
        try:
            mixlpt.mixdraw(1, np.zeros(d), np.r_[0.0, np.ones(d - 1)])
        except MemoryError as error:
            print(type(error).__name__, error.identifier, error, sep="\\n")
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines() == [
        "MixlptMemoryError", "mixdraw:outOfMemory",
        "Out of memory: a thread of the draw could not allocate its scratch memory"], done.stderr


def test_a_shape_error_is_raised_under_warnings_as_errors_with_no_warning_before():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match=r"sigma has shape \(3, 3, 3\)"):
            mixlpt.mixdraw(5, MU, np.ones((3, 3, 3)), P)


def test_a_refused_call_leaves_the_stream_where_it_was():
    mixlpt.seed(5)
    with pytest.raises(ValueError):
        mixlpt.mixdraw(5, MU, SIGMA, P[:2])
    after_refusal = mixlpt.mixdraw(5, MU, SIGMA, P)
    mixlpt.seed(5)
    assert after_refusal.tobytes() == mixlpt.mixdraw(5, MU, SIGMA, P).tobytes()


# (name, arguments, identifier, start of the text)
WARNINGS = [
    ("NaN mean", (3, np.array([[np.nan, 0.0]])), "mixdraw:nonFiniteMean",
     "the mean of component 1 of mixture 1 holds NaN or Inf"),
    ("indefinite sigma", (3, np.zeros(2), -np.eye(2)), "mixdraw:notPositiveDefinite",
     "sigma of component 1 of mixture 1 is not positive definite"),
    ("weights not normalised", (3, MU, SIGMA, 1.5 * P), "mixdraw:weightsNotNormalised",
     "the weights of mixture 1 sum to 1.5, not 1"),
    ("negative weight", (3, MU, SIGMA, np.array([-0.1, 0.6, 0.5])), "mixdraw:invalidWeight",
     "weight 1 of mixture 1 is NaN or negative"),
    ("asymmetric sigma", (3, np.zeros(2), np.array([[1.0, 0.0], [0.5, 1.0]])), "mixdraw:asymmetricSigma",
     "the covariance of component 1 of mixture 1 is not symmetric"),
]


@pytest.mark.parametrize("name,arguments,identifier,text", WARNINGS, ids=[case[0] for case in WARNINGS])
def test_warnings(name, arguments, identifier, text):
    mixlpt.seed(9)
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        mixlpt.mixdraw(*arguments)
    ours = [w for w in given if issubclass(w.category, mixlpt.MixlptWarning)]
    assert [w.category.identifier for w in ours] == [identifier]
    assert str(ours[0].message).startswith(text)
    assert ours[0].category is mixlpt.warning_category(identifier)
    assert ours[0].filename == __file__  # given at the caller's line


def test_a_warning_category_can_be_made_an_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error", mixlpt.MixdrawNonFiniteMean)
        with pytest.raises(mixlpt.MixdrawNonFiniteMean):
            mixlpt.mixdraw(3, np.array([[np.nan, 0.0]]))
